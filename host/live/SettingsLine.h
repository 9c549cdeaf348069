#pragma once
// The current parameter set as an fxrender command line, so that a look tuned
// live renders the same offline.
#include "host/PluginDescription.h"
#include "host/common/DisplayUnit.h"

#include <string>
#include <vector>

namespace fxlive {

// "<tool> --plugin <plugin> --size WxH --set 'Name=value' ... <input> <output>",
// quoted for a POSIX shell. Option parameters are named by their element, the
// others written in their unit as the shortest number that reads back as the
// same float.
std::string fxrenderCommandLine(const std::string& tool, const fxhost::PluginDescription& description,
                                const std::vector<fxhost::DisplayUnit>& units, const std::vector<float>& values,
                                const std::string& plugin, int width, int height, const std::string& input,
                                const std::string& output);

// Single quotes where the shell would otherwise split or expand.
std::string shellQuoted(const std::string& word);

}  // namespace fxlive
