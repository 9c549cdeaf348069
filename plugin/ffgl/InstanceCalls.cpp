#include "plugin/ffgl/Calls.h"
#include "plugin/ffgl/GlLoader.h"
#include "plugin/ffgl/Prototype.h"

namespace ffgl {
namespace {

Mixed result(Result value) { return mixedFromUint(value); }

bool hasTextValue(const ParameterTable& table, uint32_t index) {
    const ParamDef* param = table.GetParam(index);
    return param && isTextType(param->type);
}

// Every registered default goes through the instance's own setters.
bool applyDefaults(CFFGLPlugin& instance, const ParameterTable& registration) {
    for (const ParamDef& param : registration.GetParams()) {
        Result applied = isTextType(param.type) ? instance.SetTextParameter(param.index, "")
                                                : instance.SetFloatParameter(param.index, param.defaultValue);
        if (applied != kSuccess) return false;
    }
    return true;
}

Mixed setParameter(CFFGLPlugin& instance, const SetParameterRecord* record) {
    if (!record) return result(kFailure);
    const uint32_t index = record->parameterNumber;
    if (hasTextValue(instance, index))
        return result(
            instance.SetTextParameter(index, static_cast<const char*>(record->newParameterValue.pointerValue)));
    return result(instance.SetFloatParameter(index, floatFromMixed(record->newParameterValue)));
}

Mixed getParameter(CFFGLPlugin& instance, uint32_t index) {
    if (hasTextValue(instance, index)) return mixedFromPointer(instance.GetTextParameter(index));
    return mixedFromFloat(instance.GetFloatParameter(index));
}

Mixed deinstantiate(CFFGLPlugin* instance) {
    instance->DeInitGL();
    delete instance;
    return result(kSuccess);
}

}  // namespace

Mixed instantiate(Mixed input) {
    const auto* viewport = static_cast<const Viewport*>(input.pointerValue);
    const CFFGLPlugin* proto = prototype();
    if (!viewport || !proto) return failurePointer();

    CFFGLPlugin* instance = createInstance();
    if (!instance) return failurePointer();
    if (!applyDefaults(*instance, *proto) || !loadGlEntryPoints()) {
        delete instance;
        return failurePointer();
    }
    Result initialised = kFailure;
    try {
        initialised = instance->InitGL(viewport);
    } catch (...) {
        // Torn down below like any failed set-up, instead of leaking the instance.
    }
    if (initialised != kSuccess) {
        try {
            instance->DeInitGL();
        } catch (...) {}
        delete instance;
        return failurePointer();
    }
    return mixedFromPointer(instance);
}

Mixed instanceCall(uint32_t code, Mixed input, CFFGLPlugin* instance) {
    if (!instance) return code == kGetParameterDisplay ? failurePointer() : result(kFailure);
    void* pointer = input.pointerValue;

    switch (code) {
    case kGetParameterDisplay: {
        char* text = instance->GetParameterDisplay(input.uintValue);
        return text ? mixedFromPointer(text) : failurePointer();
    }
    case kSetParameter:
        return setParameter(*instance, static_cast<const SetParameterRecord*>(pointer));
    case kGetParameter:
        return getParameter(*instance, input.uintValue);
    case kGetInputStatus:
        return result(instance->GetInputStatus(input.uintValue));
    case kProcessOpenGL:
        if (!pointer) return result(kFailure);
        return result(instance->ProcessOpenGL(static_cast<ProcessRecord*>(pointer)));
    case kDeinstantiateGL:
        return deinstantiate(instance);
    case kSetTime:
        return result(pointer ? instance->SetTime(*static_cast<const double*>(pointer)) : kFailure);
    case kConnect:
    case kDisconnect:
        return result(kSuccess);  // nothing of the plugin depends on being connected
    case kResize:
        return result(instance->Resize(static_cast<const Viewport*>(pointer)));
    case kSetBeatInfo: {
        const auto* beat = static_cast<const BeatInfo*>(pointer);
        if (!beat) return result(kFailure);
        instance->SetBeatInfo(beat->bpm, beat->barPhase);
        return result(kSuccess);
    }
    case kSetHostInfo:
        // Taken and not kept: nothing of the plugin depends on the host's name or
        // version, nor on the sound's sample rate.
        return result(pointer ? kSuccess : kFailure);
    case kSetSampleRate:
        return result(kSuccess);
    case kEnablePluginCap:
        return result(kFailure);  // the only optional capability, top-left textures, is never taken
    case kGetParameterEvents: {
        auto* events = static_cast<ParamEventsBuffer*>(pointer);
        if (!events) return result(kFailure);
        events->numEvents = 0;  // parameters never change on their own
        return result(kSuccess);
    }
    default:  // no buffer parameters take element values
        return result(kFailure);
    }
}

}  // namespace ffgl
