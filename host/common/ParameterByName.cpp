#include "host/common/ParameterByName.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fxhost {
namespace {

bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool parseNumber(const std::string& text, float* value) {
    char* end = nullptr;
    float parsed = std::strtof(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

std::string shortNumber(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

bool resolveParameter(const PluginDescription& description, const std::string& name, const std::string& value,
                      ParameterValue* out, std::string* error) {
    for (size_t i = 0; i < description.parameters.size(); ++i) {
        const ParameterDescription& parameter = description.parameters[i];
        if (!sameName(parameter.name, name)) continue;
        out->index = uint32_t(i);
        for (const ParameterElement& element : parameter.elements)
            if (!element.name.empty() && sameName(element.name, value)) {
                out->value = element.value;
                return true;
            }
        if (parseNumber(value, &out->value)) {
            const float clamped = std::clamp(out->value, parameter.minimum, parameter.maximum);
            if (clamped != out->value) {
                out->warning = "'" + parameter.name + "' runs from " + shortNumber(parameter.minimum) + " to " +
                               shortNumber(parameter.maximum) + ": " + value + " is clamped to " +
                               shortNumber(clamped);
                out->value = clamped;
            }
            return true;
        }
        *error = "'" + value + "' is not a value of '" + parameter.name + "'";
        if (parameter.elements.size() > 1) {
            *error += "; choose one of:";
            for (const ParameterElement& element : parameter.elements) *error += " '" + element.name + "'";
        } else {
            *error += "; give a number";
        }
        return false;
    }
    *error = "the plugin has no parameter '" + name + "'; it has:";
    for (const ParameterDescription& parameter : description.parameters) *error += " '" + parameter.name + "'";
    return false;
}

}  // namespace fxhost
