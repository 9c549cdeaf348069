// A plugin whose person analyser cannot load its model, driven through plugMain
// as a host drives it: the probe library built on damaged model tables
// (tests/plugin/TruncatedModels.h). Frames still draw; the host's log, read
// through the callback the host set with SetLogCallback, says that the analysis
// was skipped and why.
#include "nn/Model.h"
#include "nn/Models.h"
#include "tests/fx/Eventually.h"
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/Probe.h"
#include "tests/plugin/TruncatedModels.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int64_t kFrameNanoseconds = 40000000;
constexpr uint32_t kSide = 32;  // a square frame: the square segmentation network

class AnalysisFailure : public fxtest::PluginHostTest {};

TEST_F(AnalysisFailure, AModelThatDoesNotLoadIsReportedWithItsReason) {
    std::string why;
    ASSERT_FALSE(fx::validateModel(fxtest::truncatedModel(fx::kSegmentSquare), &why));
    const std::string expected =
        "analysis frame skipped (exception): square segmentation network failed to load: " + why;

    fxhost::Plugin& plugin = fxtest::loadPlugin(PROBE_TRUNCATED_MODELS_PLUGIN);
    auto state = reinterpret_cast<ProbeStateFunction>(plugin.symbol(kProbeStateSymbol));
    ASSERT_NE(state, nullptr);
    ProbeState& probe = *state();
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    ASSERT_TRUE(output.create(kSide, kSide));
    std::vector<uint8_t> pixels(kSide * kSide * 4, 200);  // opaque grey: the analyser runs
    ASSERT_TRUE(input.create(kSide, kSide, kSide, kSide, pixels.data()));
    {
        fxtest::Instance instance(plugin, kSide, kSide);
        ASSERT_TRUE(instance);
        fxhost::Frame frame(input, output);
        // The worker's report waits in the plugin's queue for the next frame:
        // behind the FFGL entry point it shows only in a frame's log, so frames
        // are drawn until it does.
        fxtest::eventually(
            [&] {
                probe.clockNanoseconds += kFrameNanoseconds;
                const bool drawn = plugin.process(instance.get(), &frame.record) == ffgl::kSuccess;
                EXPECT_TRUE(drawn);
                return !drawn || !fxtest::logLines().empty();
            },
            60s);
        EXPECT_EQ(fxtest::logLines(), std::vector<std::string>{expected});
        EXPECT_FALSE(probe.lastSubject.hasPerson);  // the effect draws with the record's defaults
    }
    input.release();
    output.release();
}

}  // namespace
