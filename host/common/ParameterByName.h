#pragma once
// Turns "name=value" settings into host parameter indices and values, the way a
// user names them: option parameters by element name, the others by number.
#include "host/PluginDescription.h"

#include <string>

namespace fxhost {

struct ParameterValue {
    uint32_t index = 0;
    float value = 0;
    std::string warning;  // one line, when a number outside the parameter's range was clamped into it
};

// Names and element names match without regard to case; a number outside the
// parameter's range is clamped into it, with a warning. False, with a message
// that lists what would have matched, for an unknown name or value.
bool resolveParameter(const PluginDescription& description, const std::string& name, const std::string& value,
                      ParameterValue* out, std::string* error);

}  // namespace fxhost
