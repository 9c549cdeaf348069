/*
 * Resolves the level inside a static initialiser, so concurrent first callers wait for one result
 * and any note is logged once.
 */
#include "plugin/NetworkIsa.h"

#include "contracts/Log.h"

#include <cstdlib>
#include <string>

namespace fx {

Isa networkIsa() {
    static const Isa isa = [] {
        std::string note;
        const Isa chosen = resolveIsa(std::getenv(kIsaVariable), cpuIsa(), &note);
        if (!note.empty()) Log("%s", note.c_str());
        return chosen;
    }();
    return isa;
}

}  // namespace fx
