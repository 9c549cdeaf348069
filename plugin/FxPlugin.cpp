#include "plugin/FxPlugin.h"

#include "plugin/ActiveEffect.h"
#include "plugin/ExactFrames.h"
#include "plugin/NetworkIsa.h"
#include "plugin/ParamDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace fx {
namespace {

const ParamInfo kMixRow = {"Mix", ParamType::Float, 1.0f, "Mix", nullptr, "0|100|%.0f %%"};
const ParamInfo kPersonRow = {"Person", ParamType::Option, 0.0f, "Person", "Auto|AI Person|Input Alpha|Whole Frame",
                              nullptr};
const ParamInfo kEdgeSoftRow = {"Edge Soft", ParamType::Float, 0.25f, "Person", nullptr, "0|100|%.0f %%"};

// The '|'-separated element names, empty ones included; null or empty gives one empty name.
std::vector<std::string> splitOptions(const char* options) {
    std::vector<std::string> names(1);
    for (const char* c = options ? options : ""; *c; ++c) {
        if (*c == '|')
            names.emplace_back();
        else
            names.back() += *c;
    }
    return names;
}

// Exact frames before the host's first set-time call.
constexpr double kExactFrameStep = 1.0 / 60.0;

// The library's models, loaded at the plugin's instruction-set level.
SubjectNetworksFactory activeNetworks(Isa isa) {
    return [isa] {
        const ActiveModels& models = kActiveModels;
        return makeModelNetworks(*models.segmentSquare, *models.segmentWide, *models.faceDetect, {isa});
    };
}

}  // namespace

// The analyser's worker measures its idle time on the instance's clock.
FxPlugin::FxPlugin(ClockSource clock)
    : analyser(activeNetworks(networkIsa()),
               [this] {
                   return exactFrames ? lastFrameSeconds.load(std::memory_order_relaxed)
                                      : processClockSeconds(clockSource);
               }),
      clockSource(clock),
      exactFrames(exactFramesRequested()) {
    SetMinInputs(1);
    SetMaxInputs(1);

    const EffectInfo& info = *kActiveEffect;
    if (info.paramTable && info.paramCount > 0) rows.assign(info.paramTable, info.paramTable + info.paramCount);
    addFrameworkRows();
    values = std::vector<std::atomic<float>>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) values[i].store(rows[i].defaultValue, std::memory_order_relaxed);
    frameValues.resize(rows.size());
    registerParameters();

    if (info.create) effectObject.reset(info.create());
}

FxPlugin::~FxPlugin() = default;

ffgl::Result FxPlugin::create(ffgl::CFFGLPlugin** instance) {
    if (!instance) return ffgl::kFailure;
    *instance = new (std::nothrow) FxPlugin(kActiveClock);
    return *instance ? ffgl::kSuccess : ffgl::kFailure;
}

void FxPlugin::addFrameworkRows() {
    mixIndex = static_cast<int32_t>(rows.size());
    rows.push_back(kMixRow);
    if (kActiveEffect->flags & kUsesSubject) {
        personIndex = static_cast<int32_t>(rows.size());
        rows.push_back(kPersonRow);
        edgeSoftIndex = static_cast<int32_t>(rows.size());
        rows.push_back(kEdgeSoftRow);
    }
}

void FxPlugin::registerParameters() {
    for (uint32_t i = 0; i < rows.size(); ++i) {
        const ParamInfo& row = rows[i];
        switch (row.type) {
        case ParamType::Float:
            SetParamInfo(i, row.name, ffgl::kParamStandard, row.defaultValue);
            break;
        case ParamType::Bool:
            SetParamInfo(i, row.name, ffgl::kParamBoolean, row.defaultValue > 0.5f ? 1.0f : 0.0f);
            break;
        case ParamType::Event:
            SetParamInfo(i, row.name, ffgl::kParamEvent, 0.0f);
            break;
        case ParamType::Option: {
            const std::vector<std::string> names = splitOptions(row.options);
            SetOptionParamInfo(i, row.name, static_cast<uint32_t>(names.size()), row.defaultValue);
            for (uint32_t j = 0; j < names.size(); ++j)
                SetParamElementInfo(i, j, names[j].c_str(), static_cast<float>(j));
            break;
        }
        default:  // unknown kinds keep a value slot but stay invisible to the host
            continue;
        }
        if (row.group && row.group[0]) SetParamGroup(i, row.group);
    }
}

ffgl::Result FxPlugin::SetFloatParameter(uint32_t index, float value) {
    if (index >= values.size() || !std::isfinite(value)) return ffgl::kFailure;
    float maximum = 1.0f;
    if (rows[index].type == ParamType::Option) {
        const uint32_t count = GetNumParamElements(index);
        maximum = count > 1 ? static_cast<float>(count - 1) : 0.0f;
    }
    values[index].store(std::clamp(value, 0.0f, maximum), std::memory_order_relaxed);
    return ffgl::kSuccess;
}

float FxPlugin::GetFloatParameter(uint32_t index) {
    return index < values.size() ? values[index].load(std::memory_order_relaxed) : 0.0f;
}

// Each thread writes display texts of its own, in turn round a few, so that a
// text stays as it was until its thread has asked for several more, whatever
// other threads and instances ask meanwhile.
char* FxPlugin::GetParameterDisplay(uint32_t index) {
    constexpr int kTextsPerThread = 8;
    constexpr std::size_t kTextSize = 128;
    thread_local char texts[kTextsPerThread][kTextSize];
    thread_local unsigned next = 0;
    char* text = texts[next++ % kTextsPerThread];
    text[0] = '\0';
    if (index < values.size())
        formatParamDisplay(rows[index], values[index].load(std::memory_order_relaxed), text, kTextSize);
    return text;
}

void FxPlugin::SetBeatInfo(float newBpm, float newBarPhase) {
    if (std::isfinite(newBpm) && newBpm > 0.0f && newBpm < 1000.0f) bpm.store(newBpm, std::memory_order_relaxed);
    if (std::isfinite(newBarPhase) && std::fabs(newBarPhase) < 1000000.0f) {
        float phase = newBarPhase - std::floor(newBarPhase);
        barPhase.store((phase >= 0.0f && phase < 1.0f) ? phase : 0.0f, std::memory_order_relaxed);
    }
}

ffgl::Result FxPlugin::SetTime(double seconds) {
    return std::isfinite(seconds) ? CFFGLPlugin::SetTime(seconds) : ffgl::kFailure;
}

double FxPlugin::frameClock() const {
    if (!exactFrames) return processClockSeconds(clockSource);
    return hostTimeSet.load(std::memory_order_relaxed) ? hostTime.load(std::memory_order_relaxed)
                                                       : static_cast<double>(frameCounter) * kExactFrameStep;
}

}  // namespace fx
