#pragma once
// The machine's CPU as /proc/cpuinfo names it, for the benchmarks' headers
// ("unknown" without one). Any thread.
#include <fstream>
#include <string>

namespace fxbench {

inline std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

}  // namespace fxbench
