// The embedded networks in the Windows build, in float on every instruction-set
// level the CPU (as Wine shows it) runs, against the Linux build's baseline
// outputs; and as loaded by default on the widest level (a quantised network in
// integers where the CPU can), against the Linux build's outputs loaded so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/nn/ModelOutputs.h"
#include "tests/nn/RequestedIsa.h"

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

void expectSame(const std::vector<fxtest::ModelOutputs>& windows, const std::vector<fxtest::ModelOutputs>& native,
                const std::string& how) {
    ASSERT_EQ(windows.size(), native.size());
    for (size_t m = 0; m < windows.size(); ++m) {
        const std::string what = how + " " + windows[m].name;
        ASSERT_EQ(windows[m].name, native[m].name);
        EXPECT_FALSE(windows[m].first.empty() && windows[m].name != "depth") << what;
        expectClose(windows[m].first, native[m].first, what + " output 0");
        expectClose(windows[m].second, native[m].second, what + " output 1");
    }
}

TEST(WindowsNetworks, MatchTheLinuxOutputsOnEveryLevel) {
    std::vector<fxtest::ModelOutputs> baseline, widest;
    ASSERT_TRUE(fxtest::readModelOutputs(FX_LINUX_NN_OUTPUTS, baseline)) << "cannot read " << FX_LINUX_NN_OUTPUTS;
    ASSERT_TRUE(fxtest::readModelOutputs(FX_LINUX_NN_OUTPUTS ".widest", widest)) << "cannot read the widest outputs";
    for (fx::Isa isa : fx::runnableIsas())
        expectSame(fxtest::embeddedModelOutputs({isa, true, true, false}), baseline, fx::isaName(isa));
    expectSame(fxtest::embeddedModelOutputs({fxtest::requestedIsa()}), widest,
               std::string(fx::isaName(fxtest::requestedIsa())) + " as loaded by default");
    std::printf("instruction-set level of this process: %s\n", fx::isaName(fxtest::requestedIsa()));
}

}  // namespace
