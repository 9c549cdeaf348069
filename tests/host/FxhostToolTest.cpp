// The fxhost tool as a user runs it: the plugin's table on success, a clear
// message and a non-zero exit for anything that is not a plugin.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// An exitCode of -1 means that the tool could not be started through the pipe or did not exit
// normally.
struct ToolRun {
    int exitCode;
    std::string output;  // stdout and stderr together
};

ToolRun runFxhost(const std::string& arguments) {
    // The shell splits the arguments, so paths with spaces would need quotes. Since popen reads
    // only standard output, errors are redirected into it.
    const std::string command = std::string(FXHOST_PROGRAM) + " " + arguments + " 2>&1";
    ToolRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    // The output has been read to its end by now, so the tool cannot be stuck on a full pipe while
    // pclose waits for it.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(FxhostTool, InfoPrintsThePluginAndItsParameters) {
    const ToolRun run = runFxhost(std::string("info ") + PRODUCT_PLUGIN);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Each text is searched for on its own, so neither the order nor further output matters.
    for (const char* expected :
         {"name:        Qov FX Tesselune", "id:          Kx17", "type:        effect", "api:         2.1",
          "version:     1.0", "parameters:  11", "Streak Length", "55 %", "Down, Up, Right, Left",
          "Auto, AI Person, Input Alpha, Whole Frame", "Edge Soft        standard  Person"})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
}

TEST(FxhostTool, NotAPluginIsRefusedClearly) {
    // Exit code 1 stands for a file that cannot be used as a plugin, 2 for a wrong command line.
    const struct {
        std::string arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        {std::string("info ") + NOT_A_PLUGIN, 1, "is not an FFGL plugin: it has no plugMain"},
        {std::string("info ") + FXHOST_PROGRAM, 1, "cannot load"},
        {"info /nonexistent/plugin.so", 1, "cannot load '/nonexistent/plugin.so'"},
        {"info", 2, "usage: fxhost info <plugin file>"},
        {"render x", 2, "usage:"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runFxhost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

}  // namespace
