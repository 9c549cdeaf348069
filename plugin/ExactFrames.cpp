/*
 * Only the exact text "1" counts; an unset variable means no.
 */
#include "plugin/ExactFrames.h"

#include <cstdlib>
#include <cstring>

namespace fx {

bool exactFramesRequested() {
    const char* value = std::getenv(kExactFramesVariable);
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace fx
