// The analyser end to end through plugMain, driven like a host drives a plugin:
// the product plugin darkens the person found in a photo, a plugin whose effect
// asks for faces gets a face box on her head, and a plugin whose worker has run
// stays loaded after the host unloads it.
#include "tests/fx/Eventually.h"
#include "tests/fx/SubjectPhoto.h"
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/Probe.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frames are drawn until the analysis shows in them: a real network on a loaded
// machine may take this long.
constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

using fxtest::Instance;
using fxtest::loadPlugin;

constexpr uint32_t kPersonIndex = 9;
constexpr float kAuto = 0.0f;
constexpr float kAiPerson = 1.0f;
constexpr float kInputAlpha = 2.0f;
constexpr float kWholeFrame = 3.0f;

class SubjectPlugin : public fxtest::PluginHostTest {
protected:
    void SetUp() override {
        PluginHostTest::SetUp();
        const std::vector<uint8_t> pixels = fxtest::photoPixels("astronaut.png", &width, &height);
        ASSERT_FALSE(pixels.empty());
        ASSERT_TRUE(input.create(width, height, width, height, pixels.data()));
        ASSERT_TRUE(output.create(width, height));
    }
    void TearDown() override {
        input.release();
        output.release();
    }

    uint32_t frame(fxhost::Plugin& plugin, void* instance) {
        fxhost::Frame f(input, output);
        return plugin.process(instance, &f.record);
    }

    // Mean luma of the output in a box given in photo pixels, rows from the top.
    double meanLuma(int x0, int y0, int x1, int y1) const {
        const std::vector<uint8_t> pixels = output.readPixels();
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = &pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
                sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            }
        return sum / ((x1 - x0) * (y1 - y0));
    }
    // Her face, her suit below the collar, and her arm on the left.
    double personLuma() const {
        return (meanLuma(180, 70, 270, 190) + meanLuma(150, 300, 260, 340) + meanLuma(40, 300, 130, 500)) / 3;
    }
    double wallLuma() const { return meanLuma(440, 20, 500, 90); }

    int width = 0, height = 0;
    fxhost::InputTexture input;
    fxhost::HostFramebuffer output;
};

TEST_F(SubjectPlugin, DefaultsDarkenThePersonAgainstWholeFrame) {
    fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
    Instance whole(plugin, width, height);
    ASSERT_TRUE(whole);
    ASSERT_EQ(plugin.setParameter(whole.get(), kPersonIndex, kWholeFrame), ffgl::kSuccess);
    ASSERT_EQ(frame(plugin, whole.get()), ffgl::kSuccess);
    const double personWhole = personLuma();
    const double wallWhole = wallLuma();

    Instance analysed(plugin, width, height);
    ASSERT_TRUE(analysed);
    // Frames until the first mask has arrived and darkens her: behind the FFGL
    // entry point the analyser shows its work only in the frames drawn.
    double person = personWhole;
    fxtest::eventually(
        [&] {
            const bool drawn = frame(plugin, analysed.get()) == ffgl::kSuccess;
            EXPECT_TRUE(drawn);
            person = personLuma();
            return !drawn || person <= 0.9 * personWhole;
        },
        kPatience);
    EXPECT_LT(person, 0.9 * personWhole);
    // The wall behind her is no person: it looks as in Whole Frame.
    EXPECT_NEAR(wallLuma(), wallWhole, 0.1 * wallWhole + 2);
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
}

// The picture depends only on the input, the parameters and what the current
// mode analyses: after the analyser has measured her in an analysing mode, a
// mode that analyses nothing draws exactly what a fresh instance in that mode
// draws.
TEST_F(SubjectPlugin, ModesWithoutAnalysisDrawAsAFreshInstance) {
    struct Case {
        const char* name;
        std::vector<float> modes;  // the first analyses until her mask has arrived
    };
    const Case cases[] = {
        {"Auto, Whole Frame", {kAuto, kWholeFrame}},
        {"AI Person, Input Alpha, Whole Frame", {kAiPerson, kInputAlpha, kWholeFrame}},
        {"Auto, Input Alpha", {kAuto, kInputAlpha}},
        {"AI Person, Whole Frame, Input Alpha", {kAiPerson, kWholeFrame, kInputAlpha}},
    };
    fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance fresh(plugin, width, height);
        ASSERT_TRUE(fresh);
        ASSERT_EQ(plugin.setParameter(fresh.get(), kPersonIndex, c.modes.back()), ffgl::kSuccess);
        ASSERT_EQ(frame(plugin, fresh.get()), ffgl::kSuccess);
        const std::vector<uint8_t> expected = output.readPixels();

        Instance seasoned(plugin, width, height);
        ASSERT_TRUE(seasoned);
        ASSERT_EQ(plugin.setParameter(seasoned.get(), kPersonIndex, kWholeFrame), ffgl::kSuccess);
        ASSERT_EQ(frame(plugin, seasoned.get()), ffgl::kSuccess);
        const double personWhole = personLuma();
        ASSERT_EQ(plugin.setParameter(seasoned.get(), kPersonIndex, c.modes.front()), ffgl::kSuccess);
        fxtest::eventually(
            [&] {
                const bool drawn = frame(plugin, seasoned.get()) == ffgl::kSuccess;
                EXPECT_TRUE(drawn);
                return !drawn || personLuma() <= 0.9 * personWhole;
            },
            kPatience);
        ASSERT_LT(personLuma(), 0.9 * personWhole);
        // A few more frames let the smoothed luma levels move away from their defaults.
        for (int i = 0; i < 10; ++i) ASSERT_EQ(frame(plugin, seasoned.get()), ffgl::kSuccess);
        for (size_t m = 1; m < c.modes.size(); ++m) {
            ASSERT_EQ(plugin.setParameter(seasoned.get(), kPersonIndex, c.modes[m]), ffgl::kSuccess);
            ASSERT_EQ(frame(plugin, seasoned.get()), ffgl::kSuccess);
        }
        const std::vector<uint8_t> drawn = output.readPixels();
        ASSERT_EQ(drawn.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != expected[i];
        EXPECT_EQ(differing, 0u) << "of " << drawn.size() << " bytes";
    }
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
}

// With exact frames (asked for when the instance is made) every frame is drawn
// with her mask from that very frame: the first frame already darkens her, and a
// frame of the mirrored photo darkens the mirrored her at once. Two instances
// given the same frames and times draw the same bytes. An instance made without
// the switch draws its first frame without waiting for any analysis, as every
// host sees it.
TEST_F(SubjectPlugin, ExactFramesDrawEachFrameWithItsOwnMask) {
    fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
    const std::vector<uint8_t> photo = fxtest::photoPixels("astronaut.png", &width, &height);
    std::vector<uint8_t> mirrored(photo.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy_n(&photo[(size_t(y) * width + x) * 4], 4, &mirrored[(size_t(y) * width + width - 1 - x) * 4]);
    // Her arm on the left of the photo, and where the mirror puts it.
    const auto arm = [&] { return meanLuma(40, 300, 130, 500); };
    const auto mirroredArm = [&] { return meanLuma(width - 130, 300, width - 40, 500); };

    Instance whole(plugin, width, height);
    ASSERT_TRUE(whole);
    ASSERT_EQ(plugin.setParameter(whole.get(), kPersonIndex, kWholeFrame), ffgl::kSuccess);
    ASSERT_EQ(frame(plugin, whole.get()), ffgl::kSuccess);
    const double armWhole = arm();
    ASSERT_TRUE(input.upload(mirrored.data()));
    ASSERT_EQ(frame(plugin, whole.get()), ffgl::kSuccess);
    const double mirroredArmWhole = mirroredArm();

    // Such a frame may still show its own analysis: its read-back goes to the
    // worker in that frame, and a GL thread held up (on a loaded machine) can
    // find the result there when it takes one. So the first frames of a few
    // fresh instances are drawn: one that waited would show her silhouette in
    // every one of them.
    ASSERT_TRUE(input.upload(photo.data()));
    int withoutSilhouette = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Instance live(plugin, width, height);
        ASSERT_TRUE(live);
        ASSERT_EQ(plugin.setParameter(live.get(), kPersonIndex, kAiPerson), ffgl::kSuccess);
        ASSERT_EQ(frame(plugin, live.get()), ffgl::kSuccess);
        withoutSilhouette += std::abs(arm() - armWhole) <= 0.02 * armWhole + 1;  // nothing analysed yet
    }
    EXPECT_GT(withoutSilhouette, 0) << "every first frame waited for its analysis";

    setenv("FX_EXACT_FRAMES", "1", 1);
    Instance first(plugin, width, height), second(plugin, width, height);
    unsetenv("FX_EXACT_FRAMES");
    ASSERT_TRUE(first && second);
    std::vector<std::vector<uint8_t>> drawn[2];
    for (int run = 0; run < 2; ++run) {
        void* instance = run == 0 ? first.get() : second.get();
        ASSERT_EQ(plugin.setParameter(instance, kPersonIndex, kAiPerson), ffgl::kSuccess);
        for (int i = 0; i < 4; ++i) {
            const bool flipped = i % 2 == 1;
            ASSERT_TRUE(input.upload(flipped ? mirrored.data() : photo.data()));
            ASSERT_EQ(plugin.setTime(instance, 10.0 + i / 25.0), ffgl::kSuccess);
            ASSERT_EQ(frame(plugin, instance), ffgl::kSuccess);
            if (flipped)
                EXPECT_LT(mirroredArm(), 0.9 * mirroredArmWhole) << "frame " << i;
            else
                EXPECT_LT(arm(), 0.9 * armWhole) << "frame " << i;
            drawn[run].push_back(output.readPixels());
        }
    }
    for (size_t i = 0; i < drawn[0].size(); ++i) EXPECT_TRUE(drawn[0][i] == drawn[1][i]) << "frame " << i;
    input.upload(photo.data());
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
}

// The probe effect with kUsesFace: the analyser's face stage runs on the crop
// around her head. The probe plugin's clock is the test's.
TEST_F(SubjectPlugin, EffectAskingForFacesGetsHerFace) {
    fxhost::Plugin& plugin = loadPlugin(PROBE_FACE_PLUGIN);
    auto probeState = reinterpret_cast<ProbeStateFunction>(plugin.symbol(kProbeStateSymbol));
    ASSERT_NE(probeState, nullptr);
    ProbeState* probe = probeState();
    Instance instance(plugin, width, height);
    ASSERT_TRUE(instance);
    fxtest::eventually(
        [&] {
            probe->clockNanoseconds += 16666667;
            const bool drawn = frame(plugin, instance.get()) == ffgl::kSuccess;
            EXPECT_TRUE(drawn);
            return !drawn || probe->lastSubject.hasFace;
        },
        kPatience);
    const fx::SubjectResult& subject = probe->lastSubject;
    ASSERT_TRUE(subject.hasFace);
    EXPECT_TRUE(subject.hasPerson);
    EXPECT_GT(subject.faceScore, 0.5f);
    // Her face spans about x 170..285 and rows 60..190 of the photo.
    EXPECT_NEAR((subject.face[0] + subject.face[2]) / 2, 227 / 512.0f, 0.05f);
    EXPECT_NEAR((subject.face[1] + subject.face[3]) / 2, 1 - 125 / 512.0f, 0.06f);
    const float faceHeight = subject.face[3] - subject.face[1];
    EXPECT_GT(faceHeight, 0.1f);
    EXPECT_LT(faceHeight, 0.35f);
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
}

// A host may unload a plugin while an analyser's worker could still run: once a
// worker has started, the library pins itself. A library whose effect never
// analyses is unloaded as usual.
TEST_F(SubjectPlugin, LibraryStaysLoadedOnceAWorkerHasRun) {
    for (const char* path : {PROBE_PLAIN_PLUGIN, PROBE_SUBJECT_PLUGIN}) {
        SCOPED_TRACE(path);
        std::string error;
        std::unique_ptr<fxhost::Plugin> plugin = fxhost::Plugin::load(path, &error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_EQ(plugin->initialise(), ffgl::kSuccess);
        {
            Instance instance(*plugin, width, height);
            ASSERT_TRUE(instance);
            ASSERT_EQ(frame(*plugin, instance.get()), ffgl::kSuccess);
        }
        plugin->deinitialise();
        plugin.reset();
        void* stillLoaded = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(stillLoaded != nullptr, path == std::string(PROBE_SUBJECT_PLUGIN));
        if (stillLoaded) dlclose(stillLoaded);
    }
}

}  // namespace
