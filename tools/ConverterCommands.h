#pragma once
// The commands that need only the converter: `convert` (used by the build) and
// `info`. Shared by the build-time tool and fxmodel.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fxtool {

// Runs argv[1] when it is "convert" or "info" and returns the exit status;
// returns nothing for any other command. Failures are reported on `err`.
std::optional<int> runConverterCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

// The names of a comma-separated list, as --outputs takes them.
std::vector<std::string> outputNames(const std::string& list);

extern const char* const kConverterUsage;

}  // namespace fxtool
