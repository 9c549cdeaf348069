// Hosts unload plugin DLLs at will. A DLL whose analysis worker still runs must
// stay in memory (it pins itself before the first worker starts), and repeated
// load / instantiate / deinstantiate / unload cycles must leave no thread behind.
// Its own process: the first worker pins the DLL for the rest of the process.
#include "tests/windows/HostSession.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

namespace fxwin {
namespace {

// Frames until the instance's worker has started and had time to take a job.
bool startWorker(HostSession& session, int threadsBefore) {
    for (int frame = 0; frame < 120; ++frame) {
        if (session.processFrame() != ffgl::kSuccess) return false;
        // No event to wait for: the worker is inside the DLL, behind the FFGL
        // ABI, and its thread is seen only in the process's thread list. Frames
        // come at a host's pace, and the count is polled.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        // Counting threads is slow under Wine: every tenth frame.
        if (frame >= 10 && frame % 10 == 0 && threadCount() > threadsBefore) return true;
    }
    return false;
}

// Waits a little for exited threads to leave the process's thread list.
int settledThreadCount(int expected) {
    int count = threadCount();
    for (int attempt = 0; attempt < 50 && count != expected; ++attempt) {
        // A poll: nothing signals a thread leaving Wine's thread list.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = threadCount();
    }
    return count;
}

TEST(WindowsUnload, CyclesLeaveNoThreadBehind) {
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        HostSession session;
        std::string error;
        ASSERT_TRUE(session.open(&error)) << error;
        const int threadsBefore = threadCount();
        ASSERT_TRUE(session.instantiate(320, 180));
        ASSERT_TRUE(session.setParameter("Person", 1));
        EXPECT_TRUE(startWorker(session, threadsBefore)) << "no analysis thread started";
        EXPECT_TRUE(session.deinstantiate());
        EXPECT_EQ(settledThreadCount(threadsBefore), threadsBefore) << "deinstantiate left a thread running";
        EXPECT_TRUE(session.deinitialise());
        session.unload();
        EXPECT_EQ(takeLog(), std::vector<std::string>{});
    }
}

TEST(WindowsUnload, UnloadWithTheWorkerRunningKeepsTheDllInMemory) {
    HostSession session;
    std::string error;
    ASSERT_TRUE(session.open(&error)) << error;
    const int threadsBefore = threadCount();
    ASSERT_TRUE(session.instantiate(320, 180));
    ASSERT_TRUE(session.setParameter("Person", 1));
    ASSERT_TRUE(startWorker(session, threadsBefore));

    // No deinstantiate, no deinitialise: the host just drops the DLL.
    session.unload();
    EXPECT_NE(GetModuleHandleW(kPluginModuleName), nullptr) << "the DLL was unmapped under its worker";
    // The worker finishes its job and waits in the DLL's code; the process lives on.
    // No event to wait for: the DLL was dropped with no way left to reach its
    // worker, and an unmapped DLL shows only as a crash when the worker runs on.
    // The wait gives it the time to (this runs only under Wine, cross-built).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(threadCount(), threadsBefore);

    // A host loading the DLL again gets a working plugin.
    HostSession again;
    ASSERT_TRUE(again.open(&error)) << error;
    ASSERT_TRUE(again.instantiate(320, 180));
    EXPECT_EQ(again.processFrame(), ffgl::kSuccess);
}

}  // namespace
}  // namespace fxwin
