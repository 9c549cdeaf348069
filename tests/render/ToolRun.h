#pragma once
// fxrender run as a user runs it: a separate process, its exit status and what it printed.
#include <string>

namespace fxtest {

struct ToolRun {
    int status = -1;     // exit status; -1 when it did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs fxrender with the arguments (a shell command line) and waits for it; in
// `folder` when one is given.
ToolRun runTool(const std::string& arguments, const std::string& folder = {});

// The same with its stdout and stderr on a terminal, as a user in a terminal runs
// it (the progress line is drawn there): the bytes it wrote, unaltered.
ToolRun runToolOnTerminal(const std::string& arguments);

}  // namespace fxtest
