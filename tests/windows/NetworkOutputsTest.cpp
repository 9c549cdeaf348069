// The embedded networks in the Windows build, on every instruction-set level
// the CPU (as Wine shows it) runs, against the Linux build's baseline outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/nn/ModelOutputs.h"

namespace {

void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const float tolerance = 1e-4f * std::max(1.0f, std::fabs(expected[i]));
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance) && reported++ < 5)
            ADD_FAILURE() << what << " element " << i << ": " << actual[i] << " vs linux " << expected[i];
    }
}

TEST(WindowsNetworks, MatchTheLinuxOutputsOnEveryLevel) {
    std::vector<fxtest::ModelOutputs> native;
    ASSERT_TRUE(fxtest::readModelOutputs(FX_LINUX_NN_OUTPUTS, native)) << "cannot read " << FX_LINUX_NN_OUTPUTS;
    for (fx::Isa isa : fx::runnableIsas()) {
        const std::vector<fxtest::ModelOutputs> windows = fxtest::embeddedModelOutputs({isa});
        ASSERT_EQ(windows.size(), native.size());
        for (size_t m = 0; m < windows.size(); ++m) {
            const std::string what = std::string(fx::isaName(isa)) + " " + windows[m].name;
            ASSERT_EQ(windows[m].name, native[m].name);
            EXPECT_FALSE(windows[m].first.empty() && windows[m].name != "depth") << what;
            expectClose(windows[m].first, native[m].first, what + " output 0");
            expectClose(windows[m].second, native[m].second, what + " output 1");
        }
    }
    std::printf("instruction-set level of this process: %s\n", fx::isaName(fx::processIsa()));
}

}  // namespace
