/*
 * Keeps parameter rows in registration order and finds them by their registered index, which need
 * not equal their position. SetParamInfo creates or replaces a row, so it has to come before the
 * calls that add elements or a group.
 */
#include "plugin/ffgl/ParameterTable.h"

#include <algorithm>
#include <utility>

namespace ffgl {

const ParamDef* ParameterTable::GetParam(uint32_t index) const {
    for (const ParamDef& param : params)
        if (param.index == index) return &param;
    return nullptr;
}

// The pointer may dangle once another row is added, because the vector can move its rows.
ParamDef* ParameterTable::findParam(uint32_t index) { return const_cast<ParamDef*>(GetParam(index)); }

uint32_t ParameterTable::GetNumParamElements(uint32_t index) const {
    const ParamDef* param = GetParam(index);
    return param ? static_cast<uint32_t>(param->elements.size()) : 0;
}

void ParameterTable::SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue) {
    if (type == kParamStandard) defaultValue = std::clamp(defaultValue, 0.0f, 1.0f);
    // Exactly 0.5 becomes 0.
    if (type == kParamBoolean || type == kParamEvent) defaultValue = defaultValue > 0.5f ? 1.0f : 0.0f;
    ParamDef def{index, name ? name : "", type, defaultValue, {}, Range{0.0f, 1.0f}, {}};
    // Registering an index again keeps its place but discards its former group, range and
    // elements.
    if (ParamDef* existing = findParam(index))
        *existing = std::move(def);
    else
        params.push_back(std::move(def));
}

void ParameterTable::SetOptionParamInfo(uint32_t index, const char* name, uint32_t elementCount, float defaultValue) {
    SetParamInfo(index, name, kParamOption, defaultValue);
    ParamDef* param = findParam(index);
    param->elements.resize(elementCount, ParamElement{{}, 0.0f});
    // Four elements give a range of 0 to 3; one or none gives 0 to 0.
    param->range = Range{0.0f, elementCount > 1 ? static_cast<float>(elementCount - 1) : 0.0f};
}

void ParameterTable::SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value) {
    ParamDef* param = findParam(index);
    // Elements outside the registered count are ignored, not appended.
    if (!param || element >= param->elements.size()) return;
    param->elements[element] = ParamElement{name ? name : "", value};
}

void ParameterTable::SetParamGroup(uint32_t index, const char* group) {
    if (ParamDef* param = findParam(index)) param->group = group ? group : "";
}

}  // namespace ffgl
