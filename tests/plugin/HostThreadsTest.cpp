// The calls hosts make from their UI threads while a frame renders on the GL
// thread: display texts asked for by two threads at once (each text stays as it
// was until its thread asks again), resizes, parameter, beat and time setters,
// and the host's name from two threads at once. Run under ThreadSanitizer in CI,
// which reports any data race; the test itself checks every answer and that the
// render thread's frames all succeed and leave default state.
#include "host/GlStateCheck.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"
#include "tests/plugin/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSide = 96;
constexpr ffgl::Viewport kWide{0, 0, kSide, 64}, kTall{0, 0, 64, kSide};
constexpr uint32_t kLowCut = 0, kHighCut = 1, kStreakLength = 2;  // product parameters
constexpr int kHeldTexts = 40;    // texts the holding thread keeps while the other asks
constexpr int kAsksBetween = 20;  // the other thread's asks while one text is held
constexpr int kSetterCalls = 300;

// The instance the render thread made, or null when it could make none.
void* waitForInstance(const std::atomic<void*>& published, const std::atomic<bool>& gaveUp) {
    void* instance = nullptr;
    while (!(instance = published.load()) && !gaveUp.load()) std::this_thread::yield();
    return instance;
}

struct RenderReport {
    std::string failure;
    int frames = 0;
    int framesDrawn = 0;
};

TEST(HostThreads, UiThreadsCallAnInstanceWhileItRenders) {
    std::string error;
    std::unique_ptr<fxhost::Plugin> plugin = fxhost::Plugin::load(PRODUCT_PLUGIN, &error);
    ASSERT_TRUE(plugin) << error;
    std::atomic<void*> published{nullptr};
    std::atomic<bool> gaveUp{false};
    constexpr int kUiThreads = 5;
    std::atomic<int> uiThreadsDone{0};

    RenderReport report;
    std::thread render([&] {
        auto fail = [&](std::string what) {
            if (report.failure.empty()) report.failure = std::move(what);
            gaveUp = true;
        };
        fxhost::HostFramebuffer output;
        fxhost::InputTexture input;
        const std::string made =
            fxtest::makeThreadHost(int(kSide), int(kSide), fxtest::threadPattern(int(kSide), int(kSide)), output, input);
        if (!made.empty()) return fail(made);
        void* instance = plugin->instantiate(kWide);
        if (!instance) return fail("instantiate failed");
        published = instance;
        fxhost::Frame frame(input, output);
        while (uiThreadsDone.load() < kUiThreads || report.frames < 2) {
            glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
            if (plugin->process(instance, &frame.record) == ffgl::kSuccess) ++report.framesDrawn;
            ++report.frames;
            const std::string problems = fxhost::glStateProblems();
            if (!problems.empty() && report.failure.empty())
                report.failure = "after frame " + std::to_string(report.frames) + ": " + problems;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (plugin->deinstantiate(instance) != ffgl::kSuccess && report.failure.empty())
            report.failure = "deinstantiate failed";
        input.release();
        output.release();
    });

    // One thread holds each text while the other asks for texts of another parameter.
    std::atomic<int> asks{0};
    std::atomic<bool> holding{true};
    int heldTextsChanged = 0, askedTextsWrong = 0;
    std::thread holder([&] {
        void* instance = waitForInstance(published, gaveUp);
        for (int i = 0; instance && i < kHeldTexts; ++i) {
            const char* text = plugin->display(instance, kHighCut);
            const std::string copy = text ? text : "";
            const int mark = asks.load();
            while (asks.load() < mark + kAsksBetween) std::this_thread::yield();
            if (!text || copy.empty() || copy != text) ++heldTextsChanged;
        }
        holding = false;
        ++uiThreadsDone;
    });
    std::thread asker([&] {
        void* instance = waitForInstance(published, gaveUp);
        const char* first = instance ? plugin->display(instance, kStreakLength) : nullptr;
        const std::string expected = first ? first : "";
        while (instance && holding.load()) {
            const char* text = plugin->display(instance, kStreakLength);
            if (!text || expected.empty() || expected != text) ++askedTextsWrong;
            ++asks;
        }
        ++uiThreadsDone;
    });
    int resizesFailed = 0;
    std::thread resizer([&] {
        void* instance = waitForInstance(published, gaveUp);
        for (int i = 0; instance && i < kSetterCalls; ++i)
            if (plugin->resize(instance, i % 2 ? kTall : kWide) != ffgl::kSuccess) ++resizesFailed;
        ++uiThreadsDone;
    });
    // Two threads name the host at once, with texts of their own that die after each call.
    int settersFailed[3] = {0, 0, 0};
    auto nameTheHost = [&](int thread) {
        void* instance = waitForInstance(published, gaveUp);
        for (int i = 0; instance && i < kSetterCalls; ++i) {
            const std::string name = "host " + std::to_string(thread) + " call " + std::to_string(i);
            const std::string version = std::to_string(i) + ".0";
            const ffgl::HostInfo info{name.c_str(), version.c_str()};
            if (plugin->callPointer(ffgl::kSetHostInfo, &info, instance) != ffgl::kSuccess) ++settersFailed[thread];
            if (thread == 0) {
                if (plugin->setParameter(instance, kLowCut, float(i % 10) / 10.0f) != ffgl::kSuccess ||
                    plugin->setBeatInfo(instance, 100.0f + float(i % 40), float(i % 16) / 16.0f) != ffgl::kSuccess ||
                    plugin->setTime(instance, 0.01 * i) != ffgl::kSuccess)
                    ++settersFailed[2];
            }
        }
        ++uiThreadsDone;
    };
    std::thread firstNamer(nameTheHost, 0);
    std::thread secondNamer(nameTheHost, 1);

    for (std::thread* t : {&holder, &asker, &resizer, &firstNamer, &secondNamer}) t->join();
    render.join();

    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.framesDrawn, report.frames);
    EXPECT_EQ(heldTextsChanged, 0) << "a text changed before its thread asked again";
    EXPECT_EQ(askedTextsWrong, 0);
    EXPECT_EQ(resizesFailed, 0);
    EXPECT_EQ(settersFailed[0] + settersFailed[1] + settersFailed[2], 0);
    plugin->deinitialise();
}

}  // namespace
