// A host that renders on two threads at once, each with its own context, from a
// cold start: the plugin has not been initialised when both threads instantiate
// at the same moment. Meanwhile a UI thread sets parameters and the beat and
// reads display texts. Run under ThreadSanitizer in CI, which reports any data race; the test
// itself checks that every call succeeds and leaves default state. This binary
// holds only this test, so the plugin is cold when it starts.
#include "host/GlStateCheck.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"
#include "tests/plugin/PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrames = 12;
constexpr uint32_t kWidth = 96, kHeight = 64;
constexpr uint32_t kParameterCount = 11;

std::mutex logMutex;
std::vector<std::string> logLines;
void captureLog(char* text) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.emplace_back(text);
}

// An instance the UI thread may use: the render thread publishes it after
// making it and withdraws it, under inUse, before deleting it.
struct Slot {
    std::mutex inUse;
    void* instance = nullptr;
};

// What one render thread found; checked on the test thread.
struct RenderReport {
    std::string failure;
    int framesDrawn = 0;
    bool pictureChanged = false;
};

void renderThread(const fxhost::Plugin& plugin, std::barrier<>& start, Slot& slot, RenderReport& report) {
    auto fail = [&](std::string what) {
        if (report.failure.empty()) report.failure = std::move(what);
    };
    start.arrive_and_wait();  // contexts and instances are made by both threads at once
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    const std::vector<uint8_t> pixels = fxtest::threadPattern(int(kWidth), int(kHeight));
    const std::string made = fxtest::makeThreadHost(int(kWidth), int(kHeight), pixels, output, input);
    if (!made.empty()) return fail(made);

    void* instance = plugin.instantiate(ffgl::Viewport{0, 0, kWidth, kHeight});
    if (!instance) return fail("instantiate failed");
    {
        std::lock_guard<std::mutex> lock(slot.inUse);
        slot.instance = instance;
    }
    fxhost::Frame frame(input, output);
    for (int i = 0; i < kFrames; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
        if (plugin.process(instance, &frame.record) == ffgl::kSuccess) ++report.framesDrawn;
        const std::string problems = fxhost::glStateProblems();
        if (!problems.empty()) fail("after frame " + std::to_string(i) + ": " + problems);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    report.pictureChanged = output.readPixels() != pixels;
    {
        std::lock_guard<std::mutex> lock(slot.inUse);
        slot.instance = nullptr;
    }
    if (plugin.deinstantiate(instance) != ffgl::kSuccess) fail("deinstantiate failed");
    const std::string problems = fxhost::glStateProblems();
    if (!problems.empty()) fail("after deinstantiate: " + problems);
    input.release();
    output.release();
}

TEST(Concurrency, TwoThreadsRenderFromAColdStartWhileAUiThreadSetsParameters) {
    std::string error;
    std::unique_ptr<fxhost::Plugin> plugin = fxhost::Plugin::load(PRODUCT_PLUGIN, &error);
    ASSERT_TRUE(plugin) << error;
    plugin->installLogCallback(captureLog);

    std::barrier start(2);
    Slot slots[2];
    RenderReport reports[2];
    std::atomic<bool> rendering{true};
    std::atomic<int> uiCalls{0};
    std::string uiFailure;
    std::thread ui([&] {
        uint32_t step = 0;
        while (rendering.load()) {
            for (Slot& slot : slots) {
                std::lock_guard<std::mutex> lock(slot.inUse);  // never taken by a frame
                void* instance = slot.instance;
                if (!instance) continue;
                const uint32_t index = step++ % kParameterCount;
                // Never 0, so that "Mix" keeps the effect drawing.
                plugin->setParameter(instance, index, 0.25f * float(1 + step % 4));
                plugin->setBeatInfo(instance, 90.0f + float(step % 60), float(step % 97) / 97.0f);
                const char* text = plugin->display(instance, index);
                if (!text || std::strlen(text) == 0)
                    uiFailure = "no display text for parameter " + std::to_string(index);
                if (!std::isfinite(plugin->getParameter(instance, index))) uiFailure = "a value is not a number";
                ++uiCalls;
            }
            std::this_thread::yield();
        }
    });
    std::thread first(renderThread, std::cref(*plugin), std::ref(start), std::ref(slots[0]), std::ref(reports[0]));
    std::thread second(renderThread, std::cref(*plugin), std::ref(start), std::ref(slots[1]), std::ref(reports[1]));
    first.join();
    second.join();
    rendering = false;
    ui.join();

    for (const RenderReport& report : reports) {
        EXPECT_EQ(report.failure, "");
        EXPECT_EQ(report.framesDrawn, kFrames);
        EXPECT_TRUE(report.pictureChanged);
    }
    EXPECT_EQ(uiFailure, "");
    EXPECT_GT(uiCalls.load(), 0);
    EXPECT_TRUE(logLines.empty()) << logLines.front();
    plugin->deinitialise();
}

}  // namespace
