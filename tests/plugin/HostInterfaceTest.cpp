// The plugin library as a host first meets it: exports, information records,
// capabilities, and calls made in the wrong order or with bad input.
#include "tests/plugin/PluginHost.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

using fxtest::Instance;
using fxtest::loadPlugin;

class HostInterface : public fxtest::PluginHostTest {
protected:
    fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
};

std::set<std::string> definedDynamicSymbols(const char* path) {
    std::set<std::string> names;
    const std::string command = std::string(NM_PROGRAM) + " -D --defined-only " + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

TEST(PluginExports, ExactlyPlugMainAndSetLogCallback) {
    EXPECT_EQ(definedDynamicSymbols(PRODUCT_PLUGIN), (std::set<std::string>{"SetLogCallback", "plugMain"}));
}

TEST_F(HostInterface, InformationRecords) {
    ASSERT_EQ(plugin.initialise(), ffgl::kSuccess);
    const ffgl::PluginInfo* info = plugin.info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->pluginName, 16), "Qov FX Tesselune");  // all 16 bytes, no terminator needed
    EXPECT_EQ(std::string(info->pluginUniqueId, 4), "Kx17");
    EXPECT_EQ(info->pluginType, ffgl::kTypeEffect);
    EXPECT_EQ(info->apiMajorVersion, 2u);
    EXPECT_EQ(info->apiMinorVersion, 1u);

    const ffgl::ExtendedInfo* extended = plugin.extendedInfo();
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->pluginMajorVersion, 1u);
    EXPECT_EQ(extended->pluginMinorVersion, 0u);
    const std::string description = extended->description;
    const std::string expectedStart =
        "Glitch pixel sorting: bright parts turn into a transparency checker, mid tones sort into neon streaks (";
    EXPECT_EQ(description.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(description.back(), ')');
    ASSERT_NE(extended->about, nullptr);
    EXPECT_GT(std::strlen(extended->about), 0u);
    EXPECT_EQ(extended->extendedDataSize, 0u);
    EXPECT_EQ(extended->extendedDataBlock, nullptr);
}

TEST_F(HostInterface, Capabilities) {
    const struct {
        uint32_t code;
        uint32_t answer;
    } cases[] = {
        {ffgl::kCapSetTime, 1},
        {ffgl::kCapMinimumInputFrames, 1},
        {ffgl::kCapMaximumInputFrames, 1},
        {ffgl::kCapTopLeftTextureOrientation, 0},
        {0, 0},
        {15, 0},
        {12345, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(plugin.capability(c.code), c.answer) << "capability " << c.code;
}

TEST_F(HostInterface, RetiredAndUnknownCodesFail) {
    Instance instance(plugin, 64, 64);
    ASSERT_TRUE(instance);
    for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 52u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(plugin.callUint(code, 0), ffgl::kFailure) << "code " << code;
        EXPECT_EQ(plugin.callUint(code, 0, instance.get()), ffgl::kFailure) << "code " << code;
    }
}

TEST_F(HostInterface, InstanceCallsWithoutInstanceFail) {
    const ffgl::SetParameterRecord set{0, ffgl::mixedFromFloat(0.5f)};
    const ffgl::BeatInfo beat{120.0f, 0.0f};
    const double seconds = 1.0;
    const ffgl::Viewport viewport{0, 0, 64, 64};
    EXPECT_EQ(plugin.callPointer(ffgl::kSetParameter, &set), ffgl::kFailure);
    EXPECT_EQ(plugin.callUint(ffgl::kGetParameter, 0), ffgl::kFailure);
    EXPECT_EQ(plugin.display(nullptr, 0), nullptr);
    EXPECT_EQ(plugin.callPointer(ffgl::kSetBeatInfo, &beat), ffgl::kFailure);
    EXPECT_EQ(plugin.callPointer(ffgl::kSetTime, &seconds), ffgl::kFailure);
    EXPECT_EQ(plugin.callPointer(ffgl::kResize, &viewport), ffgl::kFailure);
    EXPECT_EQ(plugin.callUint(ffgl::kDeinstantiateGL, 0), ffgl::kFailure);
    EXPECT_EQ(plugin.callUint(ffgl::kGetInputStatus, 0), ffgl::kFailure);

    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    ASSERT_TRUE(output.create(16, 16));
    ASSERT_TRUE(input.create(16, 16, 16, 16, nullptr));
    fxhost::Frame frame(input, output);
    EXPECT_EQ(plugin.process(nullptr, &frame.record), ffgl::kFailure);
    input.release();
    output.release();
}

TEST_F(HostInterface, NullRecordsFailAndLeaveTheInstanceWorking) {
    Instance instance(plugin, 64, 64);
    ASSERT_TRUE(instance);
    void* inst = instance.get();
    for (uint32_t code : {ffgl::kSetParameter, ffgl::kSetBeatInfo, ffgl::kSetTime, ffgl::kResize, ffgl::kSetHostInfo,
                          ffgl::kProcessOpenGL, ffgl::kGetParameterEvents, ffgl::kGetParameterElementName,
                          ffgl::kGetParameterElementValue, ffgl::kGetRange, ffgl::kGetParamGroup,
                          ffgl::kGetParamDisplayName, ffgl::kSetParameterElementValue})
        EXPECT_EQ(plugin.callPointer(code, nullptr, inst), ffgl::kFailure) << "code " << code;
    EXPECT_EQ(plugin.callPointer(ffgl::kInstantiateGL, nullptr), ffgl::kFailure);

    EXPECT_EQ(plugin.setParameter(inst, 0, 0.5f), ffgl::kSuccess);
    EXPECT_FLOAT_EQ(plugin.getParameter(inst, 0), 0.5f);
    EXPECT_STREQ(plugin.display(inst, 0), "50");
}

TEST_F(HostInterface, InputStatusAndEvents) {
    Instance instance(plugin, 32, 32);
    ASSERT_TRUE(instance);
    EXPECT_EQ(plugin.callUint(ffgl::kGetInputStatus, 0, instance.get()), ffgl::kInputInUse);
    EXPECT_EQ(plugin.callUint(ffgl::kGetInputStatus, 1, instance.get()), ffgl::kFailure);
    ffgl::ParamEventsBuffer events{99, nullptr};
    EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterEvents, &events, instance.get()), ffgl::kSuccess);
    EXPECT_EQ(events.numEvents, 0u);
    EXPECT_EQ(plugin.callUint(ffgl::kEnablePluginCap, ffgl::kCapTopLeftTextureOrientation, instance.get()),
              ffgl::kFailure);
    const ffgl::HostInfo host{"test host", "1.0"};
    EXPECT_EQ(plugin.callPointer(ffgl::kSetHostInfo, &host, instance.get()), ffgl::kSuccess);
    EXPECT_EQ(plugin.callUint(ffgl::kSetSampleRate, 48000, instance.get()), ffgl::kSuccess);
    const double seconds = 12.5;
    EXPECT_EQ(plugin.setTime(instance.get(), seconds), ffgl::kSuccess);
}

TEST_F(HostInterface, DeinitialiseTwiceFailsAndQueriesRemakeThePrototype) {
    Instance instance(plugin, 32, 32);
    ASSERT_TRUE(instance);
    ASSERT_EQ(plugin.initialise(), ffgl::kSuccess);
    EXPECT_EQ(plugin.deinitialise(), ffgl::kSuccess);
    EXPECT_EQ(plugin.deinitialise(), ffgl::kFailure);
    // Queries without initialise make the prototype on demand; the instance is untouched.
    EXPECT_EQ(plugin.parameterCount(), 11u);
    EXPECT_STREQ(plugin.parameterName(8), "Mix");
    EXPECT_EQ(plugin.setParameter(instance.get(), 8, 0.25f), ffgl::kSuccess);
    EXPECT_STREQ(plugin.display(instance.get(), 8), "25 %");
    EXPECT_EQ(plugin.deinitialise(), ffgl::kSuccess);
    // Instantiate before initialise also makes the prototype first.
    Instance second(plugin, 32, 32);
    EXPECT_TRUE(second);
    EXPECT_EQ(plugin.initialise(), ffgl::kSuccess);
}

}  // namespace
