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

const char* parameterTypeName(uint32_t type);
const char* pluginTypeName(uint32_t type);

}  // namespace fxhost
