#pragma once
// `fxmodel run`: one embedded network on one picture.
#include <ostream>

namespace fxtool {

extern const char* const kRunUsage;

// argv[1] is "run". Returns the exit status; failures are reported on `err`.
int runNetworkCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace fxtool
