// Before any thread has flushed, no thread is the GL thread: even the main
// thread's messages wait for the first flush. Its own binary, so nothing else
// has flushed yet.
#include "contracts/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> delivered;

void capture(const char* text) { delivered.emplace_back(text); }

TEST(LogStartup, MessagesBeforeTheFirstFlushArriveAtIt) {
    fx::setLogCallback(capture);
    fx::Log("early %d", 1);
    fx::Log("early %d", 2);
    EXPECT_TRUE(delivered.empty());
    fx::flushLog();
    EXPECT_EQ(delivered, (std::vector<std::string>{"early 1", "early 2"}));
    fx::setLogCallback(nullptr);
}

}  // namespace
