#include "tests/render/ToolRun.h"

#include <sys/wait.h>

#include <cstdio>

namespace fxtest {

ToolRun runTool(const std::string& arguments, const std::string& folder) {
    ToolRun run;
    const std::string command =
        (folder.empty() ? "" : "cd '" + folder + "' && ") + std::string(FXRENDER) + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace fxtest
