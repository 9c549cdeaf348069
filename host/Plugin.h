#pragma once
// A loaded FFGL plugin library and a typed wrapper for each host call. Calls
// return the plugin's answer unchanged; check results against ffgl::kFailure.
#include "plugin/ffgl/Abi.h"

#include <memory>
#include <string>

namespace fxhost {

class Plugin {
public:
    // Loads the library and resolves plugMain (required) and SetLogCallback
    // (optional). Null, with the reason in *error, when the file is no plugin.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string* error);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Any other symbol the library exports, or null.
    void* symbol(const char* name) const;

    ffgl::Mixed call(uint32_t code, ffgl::Mixed input, void* instance = nullptr) const;
    uint32_t callUint(uint32_t code, uint32_t input, void* instance = nullptr) const;
    uint32_t callPointer(uint32_t code, const void* input, void* instance = nullptr) const;

    // Called after every call into the plugin, e.g. to check the GL state; the
    // start observer before every call, e.g. to note the host's state.
    using CallObserver = void (*)(uint32_t code);
    void setCallObserver(CallObserver observer) { callObserver = observer; }
    void setCallStartObserver(CallObserver observer) { callStartObserver = observer; }

    bool hasLogCallback() const { return setLogCallback != nullptr; }
    void installLogCallback(ffgl::HostLogFunction callback) const;

    // Plugin-wide calls.
    uint32_t initialise() const { return callUint(ffgl::kInitialiseV2, 0); }
    uint32_t deinitialise() const { return callUint(ffgl::kDeinitialise, 0); }
    const ffgl::PluginInfo* info() const;
    const ffgl::ExtendedInfo* extendedInfo() const;
    uint32_t capability(uint32_t code) const { return callUint(ffgl::kGetPluginCaps, code); }

    // Parameter queries answered by the prototype (or the instance where given).
    uint32_t parameterCount() const { return callUint(ffgl::kGetNumParameters, 0); }
    const char* parameterName(uint32_t index) const;
    uint32_t parameterType(uint32_t index) const { return callUint(ffgl::kGetParameterType, index); }
    float parameterDefault(uint32_t index) const;
    uint32_t elementCount(uint32_t index, void* instance = nullptr) const;
    const char* elementName(uint32_t index, uint32_t element, void* instance = nullptr) const;
    float elementValue(uint32_t index, uint32_t element, void* instance = nullptr) const;
    // Copies at most maxToWrite bytes, no terminator; the result code of the call.
    uint32_t parameterGroup(uint32_t index, char* buffer, uint32_t maxToWrite) const;
    std::string parameterGroup(uint32_t index) const;
    uint32_t range(uint32_t index, ffgl::Range* range) const;

    // Instance calls.
    void* instantiate(const ffgl::Viewport& viewport) const;
    uint32_t deinstantiate(void* instance) const { return callUint(ffgl::kDeinstantiateGL, 0, instance); }
    uint32_t process(void* instance, const ffgl::ProcessRecord* record) const {
        return callPointer(ffgl::kProcessOpenGL, record, instance);
    }
    uint32_t setParameter(void* instance, uint32_t index, float value) const;
    float getParameter(void* instance, uint32_t index) const;
    // Null when the plugin answers failure.
    const char* display(void* instance, uint32_t index) const;
    uint32_t setBeatInfo(void* instance, float bpm, float barPhase) const;
    uint32_t setTime(void* instance, double seconds) const { return callPointer(ffgl::kSetTime, &seconds, instance); }
    uint32_t resize(void* instance, const ffgl::Viewport& viewport) const {
        return callPointer(ffgl::kResize, &viewport, instance);
    }

private:
    Plugin() = default;

    void* library = nullptr;
    ffgl::PlugMainFunction plugMain = nullptr;
    ffgl::SetLogCallbackFunction setLogCallback = nullptr;
    CallObserver callObserver = nullptr;
    CallObserver callStartObserver = nullptr;
};

// The pointer-valued answer, or null when it is the failure value.
const void* pointerOrNull(ffgl::Mixed answer);

}  // namespace fxhost
