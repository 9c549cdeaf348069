#pragma once
// The plugin's registration: identity, versions and the instance factory. One
// static CFFGLPluginInfo per plugin library registers itself when the library
// is loaded; the host's information calls are answered from it.
#include "plugin/ffgl/Abi.h"

namespace ffgl {

class CFFGLPlugin;

// Creates an instance and stores it in *instance; kSuccess or kFailure.
using FactoryFunction = Result (*)(CFFGLPlugin** instance);

class CFFGLPluginInfo {
public:
    CFFGLPluginInfo(FactoryFunction makeInstance, const char* uniqueId, const char* name, uint32_t apiMajor,
                    uint32_t apiMinor, uint32_t pluginMajor, uint32_t pluginMinor, uint32_t pluginType,
                    const char* description, const char* about);

    FactoryFunction factory() const { return instanceFactory; }
    const PluginInfo* pluginInfo() const { return &info; }
    const ExtendedInfo* extendedInfo() const { return &extended; }

private:
    FactoryFunction instanceFactory;
    PluginInfo info;
    ExtendedInfo extended;
};

// The registration of this library, or null if none was made.
const CFFGLPluginInfo* registeredPlugin();

}  // namespace ffgl
