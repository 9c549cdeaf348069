#include "host/common/ParameterByName.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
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

std::string shortestNumber(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string rangeEnd(const DisplayUnit& unit, float value) {
    return unit.known ? unit.text(value) : shortNumber(value);
}

// A number for a parameter that is no option, in its unit; clamped into its range with a warning.
bool readNumber(const ParameterDescription& parameter, const DisplayUnit& unit, const std::string& text,
                ParameterValue* out) {
    double shown = 0;
    if (unit.known ? !unit.read(text, &shown) : !parseNumber(text, &out->value)) return false;
    if (unit.known) out->value = unit.value(shown);
    if (!std::isfinite(out->value)) return false;
    const float clamped = std::clamp(out->value, parameter.minimum, parameter.maximum);
    if (clamped != out->value)
        out->warning = "'" + parameter.name + "' runs from " + rangeEnd(unit, parameter.minimum) + " to " +
                       rangeEnd(unit, parameter.maximum) + ": " + text + " is clamped to " + rangeEnd(unit, clamped);
    out->value = clamped;
    return true;
}

bool readElement(const ParameterDescription& parameter, const std::string& text, ParameterValue* out) {
    for (const ParameterElement& element : parameter.elements)
        if (!element.name.empty() && sameName(element.name, text)) {
            out->value = element.value;
            return true;
        }
    return false;
}

std::string badValue(const ParameterDescription& parameter, const DisplayUnit& unit, const std::string& value) {
    std::string message = "'" + value + "' is not a value of '" + parameter.name + "'";
    if (parameter.type == ffgl::kParamOption) {
        message += "; choose one of:";
        for (const ParameterElement& element : parameter.elements) message += " '" + element.name + "'";
    } else if (unit.known) {
        message += "; give a number from " + rangeEnd(unit, parameter.minimum) + " to " +
                   rangeEnd(unit, parameter.maximum) + ", as --list shows it";
    } else {
        message += "; give a number";
    }
    return message;
}

}  // namespace

std::vector<DisplayUnit> learnDisplayUnits(const Plugin& plugin, void* instance, const PluginDescription& description) {
    std::vector<DisplayUnit> units(description.parameters.size());
    for (uint32_t index = 0; index < units.size(); ++index) {
        const ParameterDescription& parameter = description.parameters[index];
        if (parameter.type != ffgl::kParamStandard || parameter.minimum != 0 || parameter.maximum != 1) continue;
        const float kept = plugin.getParameter(instance, index);
        std::string texts[3];
        const float probes[3] = {0.0f, 0.5f, 1.0f};
        for (int i = 0; i < 3; ++i) {
            plugin.setParameter(instance, index, probes[i]);
            const char* text = plugin.display(instance, index);
            texts[i] = text ? text : "";
        }
        plugin.setParameter(instance, index, kept);
        units[index] = learnDisplayUnit(texts[0], texts[1], texts[2]);
    }
    return units;
}

bool resolveParameter(const PluginDescription& description, const std::vector<DisplayUnit>& units,
                      const std::string& name, const std::string& value, ParameterValue* out, std::string* error) {
    for (size_t i = 0; i < description.parameters.size(); ++i) {
        const ParameterDescription& parameter = description.parameters[i];
        if (!sameName(parameter.name, name)) continue;
        out->index = uint32_t(i);
        const DisplayUnit unit = i < units.size() ? units[i] : DisplayUnit{};
        // An option is named by its element; one without named elements takes its number.
        const bool named = parameter.type == ffgl::kParamOption && nearestElement(parameter, 0) != nullptr;
        if (named ? readElement(parameter, value, out) : readNumber(parameter, unit, value, out)) return true;
        *error = badValue(parameter, unit, value);
        return false;
    }
    *error = "the plugin has no parameter '" + name + "'; it has:";
    for (const ParameterDescription& parameter : description.parameters) *error += " '" + parameter.name + "'";
    return false;
}

std::string settingText(const ParameterDescription& parameter, const DisplayUnit& unit, float value) {
    if (parameter.type == ffgl::kParamOption)
        if (const ParameterElement* element = nearestElement(parameter, value)) return element->name;
    return unit.known ? unit.exactText(value) : shortestNumber(value);
}

std::string shownText(const ParameterDescription& parameter, const DisplayUnit& unit, float value) {
    if (parameter.type == ffgl::kParamOption)
        if (const ParameterElement* element = nearestElement(parameter, value)) return element->name;
    return unit.known ? unit.text(value) : shortNumber(value);
}

}  // namespace fxhost
