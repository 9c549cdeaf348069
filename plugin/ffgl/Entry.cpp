// The two exports a host looks up by name.
#include "contracts/Log.h"
#include "plugin/ffgl/Dispatch.h"

FFGL_EXPORT ffgl::Mixed FFGL_CALL plugMain(uint32_t code, ffgl::Mixed input, void* instance) {
    try {
        return ffgl::dispatch(code, input, instance);
    } catch (...) {
        return ffgl::mixedFromUint(ffgl::kFailure);  // nothing throws across the host interface
    }
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::HostLogFunction callback) {
    // The host's function takes char* and fx::Log hands it a text it must not keep.
    fx::setLogCallback(reinterpret_cast<fx::LogCallback>(callback));
}
