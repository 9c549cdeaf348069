#include "tests/render/ToolRun.h"

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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

ToolRun runToolOnTerminal(const std::string& arguments) {
    ToolRun run;
    const std::string command = std::string(FXRENDER) + " " + arguments;
    termios raw{};
    cfmakeraw(&raw);  // the bytes as written, without a "\r" added before each "\n"
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, &raw, nullptr);
    if (child < 0) return run;
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Read until the tool's side of the terminal closes (EIO).
    char buffer[512];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(got));
    close(terminal);
    int status = 0;
    if (waitpid(child, &status, 0) == child) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace fxtest
