// The Windows DLL driven the way a VJ host drives it: what the host shows about
// it, a few hundred frames of the effect with the person analyser's worker
// running on the photo, a resize, pass-through, and the orderly end. The session
// checks the GL error and the GL state after every call.
#include "tests/windows/HostSession.h"

#include "host/PluginDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace fxwin {
namespace {

constexpr int kPhotoSize = 512;

// Mean luma (0..255) of the part of image inside [x0, x1) x [y0, y1), given as
// fractions of the picture measured from the top-left corner.
double meanLuma(const fxhost::Image& image, double x0, double y0, double x1, double y1) {
    double sum = 0;
    int count = 0;
    for (int y = int(y0 * image.height); y < int(y1 * image.height); ++y) {
        const uint8_t* row = &image.rgba[size_t(image.height - 1 - y) * image.width * 4];
        for (int x = int(x0 * image.width); x < int(x1 * image.width); ++x, ++count)
            sum += 0.2126 * row[4 * x] + 0.7152 * row[4 * x + 1] + 0.0722 * row[4 * x + 2];
    }
    return count ? sum / count : 0;
}

int untouchedPixels(const fxhost::Image& image) {
    int count = 0;
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        count += std::equal(image.rgba.begin() + i, image.rgba.begin() + i + 4, HostSession::kUntouched);
    return count;
}

double meanAbsoluteDifference(const fxhost::Image& a, const fxhost::Image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    return sum / a.rgba.size();
}

class PluginSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session.open(&error)) << error;
        ASSERT_EQ(session.photo().width, kPhotoSize);
        ASSERT_TRUE(session.instantiate(kPhotoSize, kPhotoSize));
    }

    void TearDown() override {
        EXPECT_TRUE(session.deinstantiate());
        EXPECT_TRUE(session.deinitialise());
        session.unload();
        EXPECT_EQ(takeLog(), std::vector<std::string>{}) << "the plugin logged problems";
    }

    HostSession session;
};

TEST_F(PluginSession, DescribesItselfAsAHostShowsIt) {
    fxhost::PluginDescription description;
    std::string error;
    ASSERT_TRUE(fxhost::describePlugin(session.plugin(), session.instance(), &description, &error)) << error;
    EXPECT_EQ(glProblems(), "") << "after the information and parameter queries";
    EXPECT_EQ(description.name, "Qov FX Tesselune");
    EXPECT_EQ(description.uniqueId, "Kx17");
    EXPECT_EQ(description.type, uint32_t(ffgl::kTypeEffect));
    EXPECT_EQ(description.apiMajor * 10 + description.apiMinor, 21u);
    EXPECT_EQ(session.plugin().capability(ffgl::kCapMinimumInputFrames), 1u);
    EXPECT_EQ(session.plugin().capability(ffgl::kCapMaximumInputFrames), 1u);

    struct Row {
        const char* name;
        uint32_t type;
        float defaultValue;
        const char* group;
        const char* display;
        std::vector<std::string> elements;
    };
    const Row expected[] = {
        {"Low Cut", ffgl::kParamStandard, 0.33f, "Look", "33", {}},
        {"High Cut", ffgl::kParamStandard, 0.68f, "Look", "68", {}},
        {"Streak Length", ffgl::kParamStandard, 0.55f, "Look", "55 %", {}},
        {"Direction", ffgl::kParamOption, 0, "Look", "0.00", {"Down", "Up", "Right", "Left"}},
        {"Neon", ffgl::kParamStandard, 0.8f, "Look", "80 %", {}},
        {"Bright Area", ffgl::kParamOption, 0, "Look", "0.00", {"Checker", "White", "Transparent", "Keep"}},
        {"Person Dark", ffgl::kParamStandard, 0.6f, "Look", "60 %", {}},
        {"Scanlines", ffgl::kParamStandard, 0.45f, "Look", "45 %", {}},
        {"Mix", ffgl::kParamStandard, 1.0f, "Mix", "100 %", {}},
        {"Person", ffgl::kParamOption, 0, "Person", "0.00", {"Auto", "AI Person", "Input Alpha", "Whole Frame"}},
        {"Edge Soft", ffgl::kParamStandard, 0.25f, "Person", "25 %", {}},
    };
    ASSERT_EQ(description.parameters.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const fxhost::ParameterDescription& actual = description.parameters[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(actual.name, expected[i].name);
        EXPECT_EQ(actual.type, expected[i].type);
        EXPECT_FLOAT_EQ(actual.defaultValue, expected[i].defaultValue);
        EXPECT_EQ(actual.group, expected[i].group);
        EXPECT_EQ(actual.display, expected[i].display);
        if (expected[i].elements.empty()) continue;
        ASSERT_EQ(actual.elements.size(), expected[i].elements.size());
        for (size_t j = 0; j < actual.elements.size(); ++j) {
            EXPECT_EQ(actual.elements[j].name, expected[i].elements[j]);
            EXPECT_FLOAT_EQ(actual.elements[j].value, float(j));
        }
    }
}

TEST_F(PluginSession, RendersTheEffectWhileThePersonAnalyserRuns) {
    // The network's mask only, and the performer pulled fully towards the dark class.
    ASSERT_TRUE(session.setParameter("Person", 1));
    ASSERT_TRUE(session.setParameter("Person Dark", 1));
    const int threadsBefore = threadCount();

    ASSERT_EQ(session.processFrame(), ffgl::kSuccess);
    const fxhost::Image first = session.output();
    EXPECT_EQ(untouchedPixels(first), 0);
    EXPECT_GT(meanAbsoluteDifference(first, session.photo()), 10.0) << "the effect left the photo as it was";

    // Three hundred frames at 60 per second, as a host shows them, and more on a
    // slow machine until the analyser's mask has darkened the astronaut's suit.
    using Clock = std::chrono::steady_clock;
    const double suitBefore = meanLuma(first, 0.1, 0.6, 0.4, 0.8);
    double suitNow = suitBefore;
    const auto darkened = [&] { return suitNow < 0.7 * suitBefore; };
    bool workerSeen = false;
    const auto start = Clock::now();
    auto next = start;
    for (int frame = 1; frame < 300 || (!darkened() && Clock::now() - start < std::chrono::seconds(60)); ++frame) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        ASSERT_EQ(session.processFrame(), ffgl::kSuccess) << "frame " << frame;
        if (frame % 30 != 0) continue;  // counting threads is slow under Wine
        workerSeen = workerSeen || threadCount() > threadsBefore;
        suitNow = meanLuma(session.output(), 0.1, 0.6, 0.4, 0.8);
    }
    const fxhost::Image last = session.output();
    EXPECT_EQ(untouchedPixels(last), 0);
    EXPECT_TRUE(workerSeen) << "no analysis thread started";
    EXPECT_TRUE(darkened()) << "the person mask never darkened the performer: suit luma " << suitBefore << " -> "
                            << suitNow;
}

TEST_F(PluginSession, FollowsAResize) {
    ASSERT_EQ(session.processFrame(), ffgl::kSuccess);
    ASSERT_TRUE(session.resize(640, 360));
    for (int frame = 0; frame < 30; ++frame) ASSERT_EQ(session.processFrame(), ffgl::kSuccess);
    const fxhost::Image wide = session.output();
    ASSERT_EQ(wide.width, 640);
    EXPECT_EQ(untouchedPixels(wide), 0) << "the frame does not cover the new viewport";
}

TEST_F(PluginSession, PassesTheInputThroughAtMixZero) {
    ASSERT_TRUE(session.setParameter("Mix", 0));
    for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(session.processFrame(), ffgl::kSuccess);
    const fxhost::Image passed = session.output();
    EXPECT_TRUE(passed.rgba == session.photo().rgba)
        << "mean difference " << meanAbsoluteDifference(passed, session.photo());
    // And back to the effect.
    ASSERT_TRUE(session.setParameter("Mix", 1));
    ASSERT_EQ(session.processFrame(), ffgl::kSuccess);
    EXPECT_GT(meanAbsoluteDifference(session.output(), session.photo()), 10.0);
}

}  // namespace
}  // namespace fxwin
