#include "plugin/ffgl/Plugin.h"

namespace ffgl {

Result CFFGLPlugin::InitGL(const Viewport* viewport) {
    if (!viewport) return kFailure;
    setHostViewport(*viewport);
    return kSuccess;
}

Result CFFGLPlugin::SetFloatParameter(uint32_t, float) { return kFailure; }

float CFFGLPlugin::GetFloatParameter(uint32_t) { return 0.0f; }

Result CFFGLPlugin::SetTextParameter(uint32_t, const char*) { return kFailure; }

const char* CFFGLPlugin::GetTextParameter(uint32_t) { return ""; }

char* CFFGLPlugin::GetParameterDisplay(uint32_t) { return nullptr; }

void CFFGLPlugin::SetBeatInfo(float newBpm, float newBarPhase) {
    bpm.store(newBpm, std::memory_order_relaxed);
    barPhase.store(newBarPhase, std::memory_order_relaxed);
}

Result CFFGLPlugin::SetTime(double seconds) {
    hostTime.store(seconds, std::memory_order_relaxed);
    hostTimeSet.store(true, std::memory_order_relaxed);
    return kSuccess;
}

Result CFFGLPlugin::Resize(const Viewport* viewport) {
    if (!viewport) return kFailure;
    setHostViewport(*viewport);
    return kSuccess;
}

Viewport CFFGLPlugin::hostViewport() const {
    std::lock_guard<std::mutex> lock(viewportLock);
    return currentViewport;
}

void CFFGLPlugin::setHostViewport(const Viewport& viewport) {
    std::lock_guard<std::mutex> lock(viewportLock);
    currentViewport = viewport;
}

uint32_t CFFGLPlugin::GetInputStatus(uint32_t input) {
    return input < static_cast<uint32_t>(GetMaxInputs()) ? kInputInUse : kFailure;
}

}  // namespace ffgl
