// The effect this library is built for.
// TODO(plugin): point at the pixel-sorting effect's descriptor once effects/ has it;
// until then a stand-in with the same identity and rows that draws nothing.
#include "plugin/Effect.h"
#include "plugin/EffectInfo.h"

namespace fx {
namespace {

class StandInEffect : public Effect {
public:
    bool initGL() override { return true; }
    void deinitGL() override {}
    void render(const FrameContext&) override {}
    bool needsSubject(const float*) override { return false; }
    void resume() override {}
};

Effect* createStandIn() { return new StandInEffect(); }

const ParamInfo kRows[] = {
    {"Low Cut", ParamType::Float, 0.33f, "Look", nullptr, "0|100|%.0f"},
    {"High Cut", ParamType::Float, 0.68f, "Look", nullptr, "0|100|%.0f"},
    {"Streak Length", ParamType::Float, 0.55f, "Look", nullptr, "0|100|%.0f %%"},
    {"Direction", ParamType::Option, 0.0f, "Look", "Down|Up|Right|Left", nullptr},
    {"Neon", ParamType::Float, 0.8f, "Look", nullptr, "0|100|%.0f %%"},
    {"Bright Area", ParamType::Option, 0.0f, "Look", "Checker|White|Transparent|Keep", nullptr},
    {"Person Dark", ParamType::Float, 0.6f, "Look", nullptr, "0|100|%.0f %%"},
    {"Scanlines", ParamType::Float, 0.45f, "Look", nullptr, "0|100|%.0f %%"},
};

const EffectInfo kStandIn = {"Kx17", "Qov FX Tesselune", "qov-fx-tesselune",
                             "Glitch pixel sorting: bright parts turn into a transparency checker, mid tones sort "
                             "into neon streaks (https://qov.example)",
                             kUsesSubject, kRows, 8, createStandIn};

}  // namespace

const EffectInfo* const kActiveEffect = &kStandIn;

}  // namespace fx
