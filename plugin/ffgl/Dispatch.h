#pragma once
// Routes one host call to what answers it.
#include "plugin/ffgl/Abi.h"

namespace ffgl {

Mixed dispatch(uint32_t code, Mixed input, void* instance);

}  // namespace ffgl
