#pragma once
// The files the tools find beside themselves. The build tree and an installed
// tree share one layout, so a tool finds them the same way in both, wherever
// the tree lies:
//   <tree>/bin/<tool>
//   <tree>/lib/<package>/<plugin files>
//   <tree>/share/<package>/<data files>
#include <string>

namespace fxhost {

// The effect plugin, the analysis-view plugin and the sample picture beside the
// running program; empty when the file is not there.
std::string packagedEffectPlugin();
std::string packagedAnalysisPlugin();
std::string packagedSamplePicture();
// Another of the package's programs, in the running program's folder ("fxrender"
// gives fxrender.exe on Windows); empty when it is not there.
std::string packagedProgram(const char* name);

}  // namespace fxhost
