// Writes the embedded networks' outputs on the baseline level (nothing folded,
// in float) to the file given, and as the process loads them by default on its
// widest level (a quantised network in integers where the CPU can) to the same
// name with ".widest" added, for the Windows build's tests to compare with.
#include <cstdio>
#include <string>

#include "tests/nn/ModelOutputs.h"
#include "tests/nn/RequestedIsa.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FILE\n", argv[0]);
        return 2;
    }
    const std::string widest = std::string(argv[1]) + ".widest";
    if (!fxtest::writeModelOutputs(argv[1], fxtest::embeddedModelOutputs({fx::Isa::Sse2, false, false, false})) ||
        !fxtest::writeModelOutputs(widest, fxtest::embeddedModelOutputs({fxtest::requestedIsa()}))) {
        std::fprintf(stderr, "%s: cannot write '%s' and '%s'\n", argv[0], argv[1], widest.c_str());
        return 1;
    }
    return 0;
}
