#pragma once
// The base class of every plugin instance: the host-facing virtuals with their
// default behaviour, and what the host stores in an instance (viewport, tempo,
// time, host information).
#include "plugin/ffgl/PluginManager.h"

#include <atomic>
#include <string>

namespace ffgl {

class CFFGLPlugin : public CFFGLPluginManager {
public:
    explicit CFFGLPlugin(bool supportTopLeftTextureOrientation);
    ~CFFGLPlugin() override = default;

    // With the host's context current. The default stores the viewport.
    virtual Result InitGL(const Viewport* viewport);
    virtual Result DeInitGL() { return kSuccess; }
    virtual Result ProcessOpenGL(ProcessRecord* record) = 0;

    virtual Result SetFloatParameter(uint32_t index, float value);
    virtual float GetFloatParameter(uint32_t index);
    virtual Result SetTextParameter(uint32_t index, const char* text);
    virtual const char* GetTextParameter(uint32_t index);
    // Text owned by the instance until the next call; null when there is none.
    virtual char* GetParameterDisplay(uint32_t index);

    virtual void SetBeatInfo(float bpm, float barPhase);
    virtual void SetHostInfo(const char* name, const char* version);
    virtual void SetSampleRate(uint32_t rate) { sampleRate = rate; }
    virtual Result SetTime(double seconds);
    virtual Result Resize(const Viewport* viewport);
    // In use for every input the plugin accepts; failure past the maximum.
    virtual uint32_t GetInputStatus(uint32_t input);

    bool supportsTopLeftTextureOrientation() const { return supportTopLeft; }
    Result EnablePluginCapability(uint32_t capability);
    // Input textures are top-left first once the host enabled that capability.
    bool topLeftTextureOrientation() const { return topLeftEnabled; }

    void Connect() { connected = true; }
    void Disconnect() { connected = false; }
    bool IsConnected() const { return connected; }

protected:
    Viewport currentViewport{0, 0, 0, 0};
    // Set by SetBeatInfo and SetTime, which a host may call from its UI thread
    // while another thread renders.
    std::atomic<float> bpm{120.0f};
    std::atomic<float> barPhase{0.0f};
    std::atomic<double> hostTime{0.0};
    std::atomic<bool> hostTimeSet{false};  // SetTime has been called
    uint32_t sampleRate = 0;
    std::string hostName;
    std::string hostVersion;

private:
    bool supportTopLeft;
    bool topLeftEnabled = false;
    bool connected = false;
};

}  // namespace ffgl
