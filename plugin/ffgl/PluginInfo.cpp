#include "plugin/ffgl/PluginInfo.h"

#include <cstring>

namespace ffgl {
namespace {

const CFFGLPluginInfo* registration = nullptr;

// Fixed-width field: at most size characters, zero-filled, no terminator needed.
void copyFixed(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text) std::memcpy(field, text, strnlen(text, size));
}

}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(FactoryFunction makeInstance, const char* uniqueId, const char* name,
                                 uint32_t apiMajor, uint32_t apiMinor, uint32_t pluginMajor, uint32_t pluginMinor,
                                 uint32_t pluginType, const char* description, const char* about)
    : instanceFactory(makeInstance) {
    info.apiMajorVersion = apiMajor;
    info.apiMinorVersion = apiMinor;
    copyFixed(info.pluginUniqueId, sizeof info.pluginUniqueId, uniqueId);
    copyFixed(info.pluginName, sizeof info.pluginName, name);
    info.pluginType = pluginType;
    extended = ExtendedInfo{pluginMajor, pluginMinor, description, about, 0, nullptr};
    registration = this;
}

const CFFGLPluginInfo* registeredPlugin() { return registration; }

}  // namespace ffgl
