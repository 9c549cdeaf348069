#include "plugin/ffgl/Calls.h"
#include "plugin/ffgl/PluginInfo.h"
#include "plugin/ffgl/Prototype.h"

namespace ffgl {
namespace {

Mixed capability(uint32_t code) {
    CFFGLPlugin* proto = prototype();
    if (!proto) return mixedFromUint(kFailure);
    switch (code) {
    case kCapSetTime:
        return mixedFromUint(proto->GetTimeSupported() ? kTrue : kFalse);
    case kCapMinimumInputFrames:
        return mixedFromUint(static_cast<uint32_t>(proto->GetMinInputs()));
    case kCapMaximumInputFrames:
        return mixedFromUint(static_cast<uint32_t>(proto->GetMaxInputs()));
    case kCapTopLeftTextureOrientation:
        return mixedFromUint(kFalse);  // textures stay bottom row first
    default:
        return mixedFromUint(kFalse);
    }
}

}  // namespace

Mixed pluginCall(uint32_t code, Mixed input) {
    const CFFGLPluginInfo* info = registeredPlugin();
    switch (code) {
    case kGetInfo:
        return info ? mixedFromPointer(info->pluginInfo()) : failurePointer();
    case kGetExtendedInfo:
        return info ? mixedFromPointer(info->extendedInfo()) : failurePointer();
    case kInitialiseV2:
        return mixedFromUint(prototype() ? kSuccess : kFailure);
    case kDeinitialise:
        return mixedFromUint(deletePrototype());
    case kGetPluginCaps:
        return capability(input.uintValue);
    case kGetPluginShortName:
        return mixedFromPointer(nullptr);
    default:  // no thumbnail, and nothing else answered here
        return mixedFromUint(kFailure);
    }
}

}  // namespace ffgl
