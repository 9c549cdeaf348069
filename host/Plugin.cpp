#include "host/Plugin.h"

#include "host/DynamicLibrary.h"

namespace fxhost {

const void* pointerOrNull(ffgl::Mixed answer) {
    const auto bits = reinterpret_cast<uintptr_t>(answer.pointerValue);
    if ((bits & 0xFFFFFFFFu) == ffgl::kFailure) return nullptr;
    return answer.pointerValue;
}

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string* error) {
    void* library = openLibrary(path, error);
    if (!library) return nullptr;
    auto plugMain = reinterpret_cast<ffgl::PlugMainFunction>(findSymbol(library, "plugMain"));
    if (!plugMain) {
        if (error) *error = "'" + path + "' is not an FFGL plugin: it has no plugMain";
        closeLibrary(library);
        return nullptr;
    }
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->library = library;
    plugin->plugMain = plugMain;
    plugin->setLogCallback = reinterpret_cast<ffgl::SetLogCallbackFunction>(findSymbol(library, "SetLogCallback"));
    return plugin;
}

Plugin::~Plugin() {
    if (library) closeLibrary(library);
}

void* Plugin::symbol(const char* name) const { return findSymbol(library, name); }

ffgl::Mixed Plugin::call(uint32_t code, ffgl::Mixed input, void* instance) const {
    if (callStartObserver) callStartObserver(code);
    const ffgl::Mixed answer = plugMain(code, input, instance);
    if (callObserver) callObserver(code);
    return answer;
}

uint32_t Plugin::callUint(uint32_t code, uint32_t input, void* instance) const {
    return call(code, ffgl::mixedFromUint(input), instance).uintValue;
}

uint32_t Plugin::callPointer(uint32_t code, const void* input, void* instance) const {
    return call(code, ffgl::mixedFromPointer(input), instance).uintValue;
}

void Plugin::installLogCallback(ffgl::HostLogFunction callback) const {
    if (setLogCallback) setLogCallback(callback);
}

const ffgl::PluginInfo* Plugin::info() const {
    return static_cast<const ffgl::PluginInfo*>(pointerOrNull(call(ffgl::kGetInfo, ffgl::mixedFromUint(0))));
}

const ffgl::ExtendedInfo* Plugin::extendedInfo() const {
    return static_cast<const ffgl::ExtendedInfo*>(pointerOrNull(call(ffgl::kGetExtendedInfo, ffgl::mixedFromUint(0))));
}

const char* Plugin::parameterName(uint32_t index) const {
    return static_cast<const char*>(pointerOrNull(call(ffgl::kGetParameterName, ffgl::mixedFromUint(index))));
}

float Plugin::parameterDefault(uint32_t index) const {
    return ffgl::floatFromMixed(call(ffgl::kGetParameterDefault, ffgl::mixedFromUint(index)));
}

uint32_t Plugin::elementCount(uint32_t index, void* instance) const {
    return callUint(ffgl::kGetNumParameterElements, index, instance);
}

const char* Plugin::elementName(uint32_t index, uint32_t element, void* instance) const {
    const ffgl::ElementQuery query{index, element};
    return static_cast<const char*>(
        pointerOrNull(call(ffgl::kGetParameterElementName, ffgl::mixedFromPointer(&query), instance)));
}

float Plugin::elementValue(uint32_t index, uint32_t element, void* instance) const {
    const ffgl::ElementQuery query{index, element};
    return ffgl::floatFromMixed(call(ffgl::kGetParameterElementValue, ffgl::mixedFromPointer(&query), instance));
}

uint32_t Plugin::parameterGroup(uint32_t index, char* buffer, uint32_t maxToWrite) const {
    ffgl::StringQuery query{index, {buffer, maxToWrite}};
    return callPointer(ffgl::kGetParamGroup, &query);
}

std::string Plugin::parameterGroup(uint32_t index) const {
    char buffer[256] = {};  // the plugin writes no terminator
    if (parameterGroup(index, buffer, sizeof buffer - 1) != ffgl::kSuccess) return {};
    return buffer;
}

uint32_t Plugin::range(uint32_t index, ffgl::Range* range) const {
    ffgl::RangeQuery query{index, {0.0f, 0.0f}};
    const uint32_t result = callPointer(ffgl::kGetRange, &query);
    if (range) *range = query.range;
    return result;
}

void* Plugin::instantiate(const ffgl::Viewport& viewport) const {
    return const_cast<void*>(pointerOrNull(call(ffgl::kInstantiateGL, ffgl::mixedFromPointer(&viewport))));
}

uint32_t Plugin::setParameter(void* instance, uint32_t index, float value) const {
    const ffgl::SetParameterRecord record{index, ffgl::mixedFromFloat(value)};
    return callPointer(ffgl::kSetParameter, &record, instance);
}

float Plugin::getParameter(void* instance, uint32_t index) const {
    return ffgl::floatFromMixed(call(ffgl::kGetParameter, ffgl::mixedFromUint(index), instance));
}

const char* Plugin::display(void* instance, uint32_t index) const {
    return static_cast<const char*>(
        pointerOrNull(call(ffgl::kGetParameterDisplay, ffgl::mixedFromUint(index), instance)));
}

uint32_t Plugin::setBeatInfo(void* instance, float bpm, float barPhase) const {
    const ffgl::BeatInfo beat{bpm, barPhase};
    return callPointer(ffgl::kSetBeatInfo, &beat, instance);
}

}  // namespace fxhost
