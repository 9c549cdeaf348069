#include "plugin/ffgl/Dispatch.h"

#include "plugin/ffgl/Calls.h"

namespace ffgl {

Mixed dispatch(uint32_t code, Mixed input, void* instancePointer) {
    auto* instance = static_cast<CFFGLPlugin*>(instancePointer);
    switch (code) {
    case kGetInfo:
    case kDeinitialise:
    case kGetPluginCaps:
    case kGetExtendedInfo:
    case kGetPluginShortName:
    case kInitialiseV2:
    case kGetThumbnail:
        return pluginCall(code, input);

    case kGetNumParameters:
    case kGetParameterName:
    case kGetParameterDefault:
    case kGetParameterType:
    case kGetNumParameterElements:
    case kGetParameterUsage:
    case kGetParameterElementName:
    case kGetParameterElementValue:
    case kGetRange:
    case kGetNumFileParameterExtensions:
    case kGetFileParameterExtension:
    case kGetParameterVisibility:
    case kGetNumOptionSeparators:
    case kGetOptionSeparatorIndex:
    case kGetParamGroup:
    case kGetParamDisplayName:
        return parameterQuery(code, input, instance);

    case kInstantiateGL:
        return instantiate(input);

    case kGetParameterDisplay:
    case kSetParameter:
    case kGetParameter:
    case kGetInputStatus:
    case kProcessOpenGL:
    case kDeinstantiateGL:
    case kSetTime:
    case kConnect:
    case kDisconnect:
    case kResize:
    case kSetParameterElementValue:
    case kSetBeatInfo:
    case kSetHostInfo:
    case kSetSampleRate:
    case kEnablePluginCap:
    case kGetParameterEvents:
        return instanceCall(code, input, instance);

    default:  // retired and unknown codes
        return mixedFromUint(kFailure);
    }
}

}  // namespace ffgl
