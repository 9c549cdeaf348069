#include "plugin/ffgl/Calls.h"
#include "plugin/ffgl/Prototype.h"

#include <algorithm>
#include <cstring>

namespace ffgl {
namespace {

Mixed failure() { return mixedFromUint(kFailure); }

// Copies min(length, maxToWrite) bytes and no terminator.
Mixed copyToBuffer(const std::string& text, const StringBuffer& buffer) {
    if (!buffer.address || buffer.maxToWrite == 0) return failure();
    std::memcpy(buffer.address, text.data(), std::min<std::size_t>(text.size(), buffer.maxToWrite));
    return mixedFromUint(kSuccess);
}

const ParamElement* element(const ParameterTable& table, const ElementQuery* query) {
    if (!query) return nullptr;
    const ParamDef* param = table.GetParam(query->parameterNumber);
    if (!param || query->elementNumber >= param->elements.size()) return nullptr;
    return &param->elements[query->elementNumber];
}

bool prefersInstance(uint32_t code) {
    switch (code) {
    case kGetNumParameterElements:
    case kGetParameterElementName:
    case kGetParameterElementValue:
    case kGetParameterVisibility:
    case kGetParamDisplayName:
        return true;
    default:
        return false;
    }
}

}  // namespace

Mixed parameterQuery(uint32_t code, Mixed input, CFFGLPlugin* instance) {
    const ParameterTable* table = (instance && prefersInstance(code)) ? instance : prototype();
    if (!table) return failure();
    // For the codes whose input is a parameter index.
    const ParamDef* param = table->GetParam(input.uintValue);

    switch (code) {
    case kGetNumParameters:
        return mixedFromUint(table->GetNumParams());
    case kGetParameterName:
        return param ? mixedFromPointer(param->name.c_str()) : failurePointer();
    case kGetParameterDefault:
        if (!param) return failure();
        return isTextType(param->type) ? mixedFromPointer("") : mixedFromFloat(param->defaultValue);
    case kGetParameterType:
        return param ? mixedFromUint(param->type) : failure();
    case kGetParameterUsage:
        return param ? mixedFromUint(kUsageStandard) : failure();
    case kGetNumParameterElements:
        return param ? mixedFromUint(static_cast<uint32_t>(param->elements.size())) : failure();
    case kGetParameterVisibility:
        return param ? mixedFromUint(kTrue) : failure();
    case kGetNumFileParameterExtensions:
    case kGetNumOptionSeparators:
        return param ? mixedFromUint(0) : failure();
    case kGetParameterElementName: {
        const ParamElement* found = element(*table, static_cast<const ElementQuery*>(input.pointerValue));
        return found ? mixedFromPointer(found->name.c_str()) : failurePointer();
    }
    case kGetParameterElementValue: {
        const ParamElement* found = element(*table, static_cast<const ElementQuery*>(input.pointerValue));
        return found ? mixedFromFloat(found->value) : failure();
    }
    case kGetRange: {
        auto* query = static_cast<RangeQuery*>(input.pointerValue);
        const ParamDef* queried = query ? table->GetParam(query->parameterNumber) : nullptr;
        if (!queried) return failure();
        query->range = queried->range;
        return mixedFromUint(kSuccess);
    }
    case kGetParamGroup:
    case kGetParamDisplayName: {
        auto* query = static_cast<StringQuery*>(input.pointerValue);
        const ParamDef* queried = query ? table->GetParam(query->parameterNumber) : nullptr;
        if (!queried) return failure();
        return copyToBuffer(code == kGetParamGroup ? queried->group : queried->name, query->stringBuffer);
    }
    default:  // no file extensions, no option separators
        return failure();
    }
}

}  // namespace ffgl
