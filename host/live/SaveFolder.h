#pragma once
// Where fxlive's Save puts its files.
#include <string>

namespace fxlive {

// An absolute folder: `given` when set; else the folder of `source` (a file) when
// it can be written to; else the working directory. A camera has no folder:
// pass an empty source.
std::string saveFolder(const std::string& given, const std::string& source);

}  // namespace fxlive
