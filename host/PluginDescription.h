#pragma once
// What a host shows about a plugin: its information and its parameter table.
#include "host/Plugin.h"

#include <cstdio>
#include <string>
#include <vector>

namespace fxhost {

struct ParameterElement {
    std::string name;
    float value;
};

struct ParameterDescription {
    std::string name;
    uint32_t type = 0;
    float defaultValue = 0;
    float minimum = 0, maximum = 1;  // the range the plugin gives (code 41), 0 to 1 when it gives none
    std::string group;
    std::vector<ParameterElement> elements;
    std::string display;  // of the instance's current value; empty without an instance
};

struct PluginDescription {
    std::string name;  // the fixed 16-byte field, read without needing a terminator
    std::string uniqueId;
    uint32_t type = 0;
    uint32_t apiMajor = 0, apiMinor = 0;
    uint32_t versionMajor = 0, versionMinor = 0;
    std::string description;
    std::string about;
    std::vector<ParameterDescription> parameters;
};

// Reads everything through the plugin's calls; display texts only when an
// instance is given. False, with the reason, when the plugin gives no information.
bool describePlugin(const Plugin& plugin, void* instance, PluginDescription* out, std::string* error);

void printDescription(const PluginDescription& description, std::FILE* to);

// The default as a user names it: an option parameter's by its element's name,
// any other's as a number.
std::string defaultText(const ParameterDescription& parameter);

// The element whose value is nearest, as a host's dropdown shows it; null when
// the parameter has no named element.
const ParameterElement* nearestElement(const ParameterDescription& parameter, float value);

const char* parameterTypeName(uint32_t type);
const char* pluginTypeName(uint32_t type);

}  // namespace fxhost
