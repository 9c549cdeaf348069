// Registers this library's plugin information, built from the active effect's
// descriptor, when the library is loaded.
#include "plugin/FxPlugin.h"

#include "plugin/ActiveEffect.h"
#include "plugin/ffgl/PluginInfo.h"

namespace fx {
namespace {

constexpr uint32_t kApiMajor = 2;
constexpr uint32_t kApiMinor = 1;
constexpr uint32_t kPluginMajor = 1;
constexpr uint32_t kPluginMinor = 0;
const char* const kAbout = "Qov FX, made by Qov";

const ffgl::CFFGLPluginInfo registration(FxPlugin::create, kActiveEffect->uniqueId, kActiveEffect->name, kApiMajor,
                                         kApiMinor, kPluginMajor, kPluginMinor, ffgl::kTypeEffect,
                                         kActiveEffect->description, kAbout);

}  // namespace
}  // namespace fx
