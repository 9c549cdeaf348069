#pragma once
// The instruction-set level a test or benchmark program runs its networks at:
// the widest this CPU runs unless FX_NN_ISA names a narrower one (scripts/test.sh
// reruns the engine and analyser tests so). Read once, at the program's edge; a
// name the CPU cannot run is noted on stderr and the widest level used.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nn/Isa.h"

namespace fxtest {

inline fx::Isa requestedIsa() {
    static const fx::Isa isa = [] {
        std::string note;
        const fx::Isa chosen = fx::resolveIsa(std::getenv(fx::kIsaVariable), fx::cpuIsa(), &note);
        if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
        return chosen;
    }();
    return isa;
}

}  // namespace fxtest
