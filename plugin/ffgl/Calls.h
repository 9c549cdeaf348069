#pragma once
// The host calls, grouped by what answers them. Each returns the mixed result
// that goes back through plugMain; bad input gives the failure value.
#include "plugin/ffgl/Plugin.h"

namespace ffgl {

// Answered from the registration and the prototype: codes 0, 2, 10, 13, 33, 34, 42.
Mixed pluginCall(uint32_t code, Mixed input);

// Parameter queries: from the prototype, or from the instance where one is given
// and the code allows it.
Mixed parameterQuery(uint32_t code, Mixed input, CFFGLPlugin* instance);

// Instantiate (18): a new instance pointer or the failure value.
Mixed instantiate(Mixed input);

// Calls on one instance; failure when instance is null.
Mixed instanceCall(uint32_t code, Mixed input, CFFGLPlugin* instance);

}  // namespace ffgl
