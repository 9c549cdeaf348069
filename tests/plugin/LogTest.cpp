// fx::Log with real threads: immediate delivery on the GL thread, the bounded
// queue for every other thread, and delivery at the next flush.
#include "contracts/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> delivered;

void capture(const char* text) { delivered.emplace_back(text); }

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fx::setLogCallback(capture);
        fx::flushLog();  // this thread is the GL thread; anything left over is gone
        delivered.clear();
    }
    void TearDown() override { fx::setLogCallback(nullptr); }
};

template <typename Body>
void onOtherThread(Body body) {
    std::thread worker(body);
    worker.join();
}

TEST_F(LogTest, GlThreadMessageArrivesBeforeLogReturns) {
    fx::Log("value '%s' is %d", "x", 42);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], "value 'x' is 42");
}

TEST_F(LogTest, LongMessageIsCutTo2047Characters) {
    const std::string longText(3000, 'a');
    fx::Log("%s", longText.c_str());
    onOtherThread([&] { fx::Log("%s", longText.c_str()); });
    fx::flushLog();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0], longText.substr(0, 2047));
    EXPECT_EQ(delivered[1], longText.substr(0, 2047));
}

TEST_F(LogTest, OtherThreadsWaitForTheNextFlushAndTheQueueHolds32) {
    onOtherThread([] {
        for (int i = 0; i < 40; ++i) fx::Log("message %d", i);
    });
    EXPECT_TRUE(delivered.empty());
    fx::flushLog();
    ASSERT_EQ(delivered.size(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(delivered[i], "message " + std::to_string(i));
    fx::flushLog();
    EXPECT_EQ(delivered.size(), 32u);  // the other eight were dropped, not kept
}

TEST_F(LogTest, WithoutCallbackQueueIsConsumed) {
    onOtherThread([] {
        for (size_t i = 0; i < fx::kLogQueueLimit; ++i) fx::Log("lost");
    });
    fx::setLogCallback(nullptr);
    fx::flushLog();
    fx::Log("also lost");
    fx::setLogCallback(capture);
    fx::flushLog();
    EXPECT_TRUE(delivered.empty());
    // The queue was emptied, not left full: a whole queue's worth fits again.
    onOtherThread([] {
        for (size_t i = 0; i < fx::kLogQueueLimit; ++i) fx::Log("kept %zu", i);
    });
    fx::flushLog();
    ASSERT_EQ(delivered.size(), fx::kLogQueueLimit);
    EXPECT_EQ(delivered.back(), "kept " + std::to_string(fx::kLogQueueLimit - 1));
}

TEST_F(LogTest, TheLastFlushingThreadIsTheGlThread) {
    onOtherThread([] {
        fx::flushLog();          // the worker takes over as GL thread...
        fx::Log("from worker");  // ...so this is delivered at once, on the worker
    });
    ASSERT_EQ(delivered.size(), 1u);
    fx::Log("from main");  // main is no longer the GL thread: queued
    EXPECT_EQ(delivered.size(), 1u);
    fx::flushLog();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1], "from main");
}

TEST_F(LogTest, ConcurrentWritersKeepTheirOrderAndTheBound) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) fx::Log("%d %d", t, i);
        });
    std::size_t flushes = 0;
    for (; flushes < 2000; ++flushes) fx::flushLog();
    for (std::thread& writer : writers) writer.join();
    fx::flushLog();

    EXPECT_GE(delivered.size(), fx::kLogQueueLimit);
    EXPECT_LE(delivered.size(), static_cast<std::size_t>(kThreads * kPerThread));
    int last[kThreads] = {-1, -1, -1, -1};
    for (const std::string& line : delivered) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_GT(i, last[t]) << "thread " << t << " out of order";
        last[t] = i;
    }
}

}  // namespace
