#pragma once
// The options of a command line that do nothing for its input and output, each
// with the reason, so that fxrender says so rather than ignoring them silently.
#include "host/render/OutputFormat.h"
#include "host/render/RenderOptions.h"

#include <string>
#include <vector>

namespace fxhost {

// One line (without "fxrender: warning: ") for each such option, in the order
// given, each option once. `pictureInput`: the input is a picture, not a clip.
std::vector<std::string> unusedOptions(const RenderOptions& options, bool pictureInput, const OutputFormat& format);

}  // namespace fxhost
