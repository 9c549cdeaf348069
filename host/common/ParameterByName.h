#pragma once
// Turns "name=value" settings into host parameter indices and values, the way a
// user names them and the way both tools read them: option parameters by element
// name, the others as a number in the unit the parameter shows ("80", "80%" on a
// percent slider), raw where the plugin's texts show no unit. Used by one thread.
#include "host/PluginDescription.h"
#include "host/common/DisplayUnit.h"

#include <string>
#include <vector>

namespace fxhost {

struct ParameterValue {
    uint32_t index = 0;
    float value = 0;
    std::string warning;  // one line, when a number outside the parameter's range was clamped into it
};

// The unit of each parameter of `description` (unknown for all but standard
// parameters of range 0 to 1), learnt from the instance's display texts at 0,
// 1/2 and 1. Every value is left as it was.
std::vector<DisplayUnit> learnDisplayUnits(const Plugin& plugin, void* instance, const PluginDescription& description);

// Names and element names match without regard to case; a number outside the
// parameter's range is clamped into it, with a warning in its unit. False, with
// a message that lists what would have matched, for an unknown name or value.
// `units` by parameter index, as learnDisplayUnits gives them.
bool resolveParameter(const PluginDescription& description, const std::vector<DisplayUnit>& units,
                      const std::string& name, const std::string& value, ParameterValue* out, std::string* error);

// A value as --set reads it back exactly: an option's element name, else the
// number in the parameter's unit.
std::string settingText(const ParameterDescription& parameter, const DisplayUnit& unit, float value);

// A value as --list shows it: an option's element name, else as the plugin shows it.
std::string shownText(const ParameterDescription& parameter, const DisplayUnit& unit, float value);

}  // namespace fxhost
