#include "plugin/ffgl/Prototype.h"

#include "plugin/ffgl/PluginInfo.h"

#include <mutex>
#include <utility>

namespace ffgl {
namespace {

// Hosts may query from several threads at once, the first query making it.
std::mutex prototypeMutex;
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
    std::lock_guard<std::mutex> lock(prototypeMutex);
    if (!prototypeInstance) prototypeInstance = createInstance();
    return prototypeInstance;
}

Result deletePrototype() {
    CFFGLPlugin* deleted = nullptr;
    {
        std::lock_guard<std::mutex> lock(prototypeMutex);
        std::swap(deleted, prototypeInstance);
    }
    if (!deleted) return kFailure;
    delete deleted;
    return kSuccess;
}

}  // namespace ffgl
