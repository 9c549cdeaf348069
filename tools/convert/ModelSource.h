#pragma once
// Writes a converted model as a C++ source file that defines one fx::ModelDesc.
#include <ostream>
#include <string>

#include "tools/convert/ConvertedModel.h"

namespace fxtool {

// `symbol` is the constant's name inside namespace fx (e.g. "kSegmentSquare");
// `origin` names the file it came from, for the header comment.
void writeModelSource(const ConvertedModel& model, const std::string& symbol, const std::string& origin,
                      std::ostream& out);

}  // namespace fxtool
