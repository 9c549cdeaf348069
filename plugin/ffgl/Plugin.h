#pragma once
// The base class of every plugin instance: the host-facing virtuals with their
// default behaviour, and what the host stores in an instance (viewport, tempo,
// time). Input textures are bottom row first: the top-left orientation is never
// taken.
#include "plugin/ffgl/ParameterTable.h"

#include <atomic>
#include <mutex>

namespace ffgl {

class CFFGLPlugin : public ParameterTable {
public:
    CFFGLPlugin() = default;
    ~CFFGLPlugin() override = default;

    // With the host's context current. The default stores the viewport.
    virtual Result InitGL(const Viewport* viewport);
    virtual Result DeInitGL() { return kSuccess; }
    virtual Result ProcessOpenGL(ProcessRecord* record) = 0;

    virtual Result SetFloatParameter(uint32_t index, float value);
    virtual float GetFloatParameter(uint32_t index);
    virtual Result SetTextParameter(uint32_t index, const char* text);
    virtual const char* GetTextParameter(uint32_t index);
    // Any thread. Text that stays as it is until the calling thread asks again
    // (at the earliest); null when there is none.
    virtual char* GetParameterDisplay(uint32_t index);

    virtual void SetBeatInfo(float bpm, float barPhase);
    virtual Result SetTime(double seconds);
    virtual Result Resize(const Viewport* viewport);
    // In use for every input the plugin accepts; failure past the maximum.
    virtual uint32_t GetInputStatus(uint32_t input);

protected:
    // The viewport as the host set it last, at InitGL or with Resize, which a
    // host may call from another thread while a frame renders: a frame takes it
    // once, whole.
    Viewport hostViewport() const;
    void setHostViewport(const Viewport& viewport);

    // Set by SetBeatInfo and SetTime, which a host may call from its UI thread
    // while another thread renders.
    std::atomic<float> bpm{120.0f};
    std::atomic<float> barPhase{0.0f};
    std::atomic<double> hostTime{0.0};
    std::atomic<bool> hostTimeSet{false};  // SetTime has been called

private:
    mutable std::mutex viewportLock;
    Viewport currentViewport{0, 0, 0, 0};
};

}  // namespace ffgl
