#include "host/PluginDescription.h"

#include <cmath>
#include <cstring>

namespace fxhost {
namespace {

std::string fixedField(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

std::string textOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

const char* parameterTypeName(uint32_t type) {
    switch (type) {
    case ffgl::kParamBoolean:
        return "boolean";
    case ffgl::kParamEvent:
        return "event";
    case ffgl::kParamStandard:
        return "standard";
    case ffgl::kParamOption:
        return "option";
    case ffgl::kParamInteger:
        return "integer";
    case ffgl::kParamText:
        return "text";
    case ffgl::kParamFile:
        return "file";
    default:
        return "other";
    }
}

const char* pluginTypeName(uint32_t type) {
    switch (type) {
    case ffgl::kTypeEffect:
        return "effect";
    case ffgl::kTypeSource:
        return "source";
    case ffgl::kTypeMixer:
        return "mixer";
    default:
        return "unknown";
    }
}

bool describePlugin(const Plugin& plugin, void* instance, PluginDescription* out, std::string* error) {
    const ffgl::PluginInfo* info = plugin.info();
    const ffgl::ExtendedInfo* extended = plugin.extendedInfo();
    if (!info || !extended) {
        if (error) *error = "the plugin gives no plugin information";
        return false;
    }
    PluginDescription d;
    d.name = fixedField(info->pluginName, sizeof info->pluginName);
    d.uniqueId = fixedField(info->pluginUniqueId, sizeof info->pluginUniqueId);
    d.type = info->pluginType;
    d.apiMajor = info->apiMajorVersion;
    d.apiMinor = info->apiMinorVersion;
    d.versionMajor = extended->pluginMajorVersion;
    d.versionMinor = extended->pluginMinorVersion;
    d.description = textOrEmpty(extended->description);
    d.about = textOrEmpty(extended->about);

    const uint32_t count = plugin.parameterCount();
    if (count == ffgl::kFailure) {
        if (error) *error = "the plugin does not answer the parameter count";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ParameterDescription p;
        p.name = textOrEmpty(plugin.parameterName(i));
        p.type = plugin.parameterType(i);
        p.defaultValue = plugin.parameterDefault(i);
        p.group = plugin.parameterGroup(i);
        ffgl::Range range{0, 1};
        if (plugin.range(i, &range) == ffgl::kSuccess && std::isfinite(range.min) && std::isfinite(range.max) &&
            range.min < range.max) {
            p.minimum = range.min;
            p.maximum = range.max;
        }
        if (p.type == ffgl::kParamOption) {
            const uint32_t elements = plugin.elementCount(i);
            for (uint32_t j = 0; elements != ffgl::kFailure && j < elements; ++j)
                p.elements.push_back({textOrEmpty(plugin.elementName(i, j)), plugin.elementValue(i, j)});
        }
        if (instance) p.display = textOrEmpty(plugin.display(instance, i));
        d.parameters.push_back(std::move(p));
    }
    *out = std::move(d);
    return true;
}

void printDescription(const PluginDescription& d, std::FILE* to) {
    std::fprintf(to, "name:        %s\n", d.name.c_str());
    std::fprintf(to, "id:          %s\n", d.uniqueId.c_str());
    std::fprintf(to, "type:        %s\n", pluginTypeName(d.type));
    std::fprintf(to, "api:         %u.%u\n", d.apiMajor, d.apiMinor);
    std::fprintf(to, "version:     %u.%u\n", d.versionMajor, d.versionMinor);
    std::fprintf(to, "description: %s\n", d.description.c_str());
    std::fprintf(to, "about:       %s\n", d.about.c_str());
    std::fprintf(to, "parameters:  %zu\n", d.parameters.size());
    std::fprintf(to, "  %-3s %-16s %-9s %-8s %-8s %-10s %s\n", "#", "name", "type", "group", "default", "display",
                 "options");
    for (std::size_t i = 0; i < d.parameters.size(); ++i) {
        const ParameterDescription& p = d.parameters[i];
        std::string options;
        for (const ParameterElement& e : p.elements) {
            if (!options.empty()) options += ", ";
            options += e.name;
        }
        std::fprintf(to, "  %-3zu %-16s %-9s %-8s %-8s %-10s %s\n", i, p.name.c_str(), parameterTypeName(p.type),
                     p.group.c_str(), defaultText(p).c_str(), p.display.c_str(), options.c_str());
    }
}

std::string defaultText(const ParameterDescription& parameter) {
    if (parameter.type == ffgl::kParamOption)
        if (const ParameterElement* named = nearestElement(parameter, parameter.defaultValue)) return named->name;
    char number[32];
    std::snprintf(number, sizeof number, "%.3g", parameter.defaultValue);
    return number;
}

const ParameterElement* nearestElement(const ParameterDescription& parameter, float value) {
    const ParameterElement* nearest = nullptr;
    for (const ParameterElement& element : parameter.elements)
        if (!element.name.empty() && (!nearest || std::fabs(element.value - value) < std::fabs(nearest->value - value)))
            nearest = &element;
    return nearest;
}

}  // namespace fxhost
