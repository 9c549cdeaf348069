// The two exports a host looks up by name.
#include "contracts/Log.h"
#include "plugin/ffgl/Dispatch.h"

#include <atomic>

FFGL_EXPORT ffgl::Mixed FFGL_CALL plugMain(uint32_t code, ffgl::Mixed input, void* instance) {
    try {
        return ffgl::dispatch(code, input, instance);
    } catch (...) {
        return ffgl::mixedFromUint(ffgl::kFailure);  // nothing throws across the host interface
    }
}

namespace {

std::atomic<ffgl::HostLogFunction> hostLog{nullptr};

// The host's function takes char*; it is called through its own type, with a
// text fx::Log owns, which the host reads and does not keep.
void toHost(const char* text) {
    if (const ffgl::HostLogFunction log = hostLog.load()) log(const_cast<char*>(text));
}

}  // namespace

FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::HostLogFunction callback) {
    hostLog.store(callback);
    fx::setLogCallback(callback ? toHost : nullptr);
}
