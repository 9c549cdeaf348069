#include "plugin/ffgl/Prototype.h"

#include "plugin/ffgl/PluginInfo.h"

namespace ffgl {
namespace {

CFFGLPlugin* prototypeInstance = nullptr;

}  // namespace

CFFGLPlugin* createInstance() {
    const CFFGLPluginInfo* info = registeredPlugin();
    if (!info || !info->factory()) return nullptr;
    CFFGLPlugin* instance = nullptr;
    if (info->factory()(&instance) != kSuccess) {
        delete instance;
        return nullptr;
    }
    return instance;
}

CFFGLPlugin* prototype() {
    if (!prototypeInstance) prototypeInstance = createInstance();
    return prototypeInstance;
}

Result deletePrototype() {
    if (!prototypeInstance) return kFailure;
    delete prototypeInstance;
    prototypeInstance = nullptr;
    return kSuccess;
}

}  // namespace ffgl
