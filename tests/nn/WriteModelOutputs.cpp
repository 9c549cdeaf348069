// Writes the embedded networks' outputs on the baseline level (nothing folded)
// to the file given, for the Windows build's tests to compare with.
#include <cstdio>

#include "tests/nn/ModelOutputs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FILE\n", argv[0]);
        return 2;
    }
    if (!fxtest::writeModelOutputs(argv[1], fxtest::embeddedModelOutputs({fx::Isa::Sse2, false, false}))) {
        std::fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
