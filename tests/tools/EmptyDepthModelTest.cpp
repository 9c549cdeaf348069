/*
 * Checks that a model with no layers is refused by validation, with a reason, and by loading,
 * which leaves the net unloaded.
 */
#include <gtest/gtest.h>

#include "nn/Models.h"
#include "nn/Net.h"

namespace {

TEST(EmptyDepthModel, FailsToLoadCleanly) {
    EXPECT_EQ(fx::kDepthModel.layerCount, 0);
    std::string why;
    EXPECT_FALSE(fx::validateModel(fx::kDepthModel, &why));
    EXPECT_FALSE(why.empty());
    fx::Net net;
    EXPECT_FALSE(net.load(fx::kDepthModel));
    EXPECT_FALSE(net.loaded());
    net.run();  // an empty Net does nothing
}

}  // namespace
