#pragma once
// An instance's parameter table: what a plugin registers in its constructor and what the
// host's information queries are answered from.
#include "plugin/ffgl/Abi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ffgl {

struct ParamElement {
    std::string name;
    float value;
};

struct ParamDef {
    uint32_t index;
    std::string name;
    uint32_t type;
    float defaultValue;
    std::string group;
    Range range;
    std::vector<ParamElement> elements;  // option parameters only
};

class ParameterTable {
public:
    virtual ~ParameterTable() = default;

    void SetMinInputs(int count) { minInputs = count; }
    void SetMaxInputs(int count) { maxInputs = count; }
    // Standard floats are clamped to 0..1; boolean and event defaults become 1 or 0.
    void SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue);
    // An option parameter with elementCount elements, ranging over their indices.
    void SetOptionParamInfo(uint32_t index, const char* name, uint32_t elementCount, float defaultValue);
    // Element and group calls apply to a parameter registered before.
    void SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value);
    void SetParamGroup(uint32_t index, const char* group);

    int GetMinInputs() const { return minInputs > 0 ? minInputs : 0; }
    int GetMaxInputs() const { return maxInputs > 0 ? maxInputs : 0; }
    bool GetTimeSupported() const { return true; }
    uint32_t GetNumParams() const { return static_cast<uint32_t>(params.size()); }
    // Null when nothing was registered under index.
    const ParamDef* GetParam(uint32_t index) const;
    uint32_t GetNumParamElements(uint32_t index) const;
    // In registration order.
    const std::vector<ParamDef>& GetParams() const { return params; }

private:
    ParamDef* findParam(uint32_t index);

    int minInputs = 0;
    int maxInputs = 0;
    std::vector<ParamDef> params;
};

}  // namespace ffgl
