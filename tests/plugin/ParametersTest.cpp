// The host-visible parameters: the product's eleven, and a probe descriptor with
// every kind of row and no person analyser.
#include "tests/plugin/PluginHost.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using fxtest::Instance;
using fxtest::loadPlugin;

std::string text(const char* answer) { return answer ? answer : "<failure>"; }

struct ExpectedParameter {
    const char* name;
    uint32_t type;
    float defaultValue;
    const char* group;
    std::vector<std::string> elements;
    const char* display;  // at the default value
};

void expectParameters(fxhost::Plugin& plugin, void* instance, const std::vector<ExpectedParameter>& expected) {
    ASSERT_EQ(plugin.parameterCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        const ExpectedParameter& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(plugin.parameterName(i), e.name);
        EXPECT_EQ(plugin.parameterType(i), e.type);
        EXPECT_EQ(plugin.parameterDefault(i), e.defaultValue);
        EXPECT_EQ(plugin.parameterGroup(i), e.group);
        if (e.type == ffgl::kParamOption) {
            ASSERT_EQ(plugin.elementCount(i), e.elements.size());
            ffgl::Range range{};
            EXPECT_EQ(plugin.range(i, &range), ffgl::kSuccess);
            EXPECT_EQ(range.max, static_cast<float>(e.elements.size() - 1));
            for (uint32_t j = 0; j < e.elements.size(); ++j) {
                EXPECT_EQ(text(plugin.elementName(i, j)), e.elements[j]);
                EXPECT_EQ(plugin.elementValue(i, j), static_cast<float>(j));
                EXPECT_EQ(text(plugin.elementName(i, j, instance)), e.elements[j]);  // the instance answers the same
            }
            EXPECT_EQ(plugin.elementName(i, static_cast<uint32_t>(e.elements.size())), nullptr);
        }
        EXPECT_STREQ(plugin.display(instance, i), e.display);
        EXPECT_EQ(plugin.getParameter(instance, i), e.type == ffgl::kParamBoolean ? 1.0f : e.defaultValue);
    }
}

class ProductParameters : public fxtest::PluginHostTest {
protected:
    fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
};

TEST_F(ProductParameters, ElevenParametersAsAHostShowsThem) {
    Instance instance(plugin, 320, 180);
    ASSERT_TRUE(instance);
    const uint32_t standard = ffgl::kParamStandard, option = ffgl::kParamOption;
    expectParameters(
        plugin, instance.get(),
        {
            {"Low Cut", standard, 0.33f, "Look", {}, "33"},
            {"High Cut", standard, 0.68f, "Look", {}, "68"},
            {"Streak Length", standard, 0.55f, "Look", {}, "55 %"},
            {"Direction", option, 0.0f, "Look", {"Down", "Up", "Right", "Left"}, "0.00"},
            {"Neon", standard, 0.8f, "Look", {}, "80 %"},
            {"Bright Area", option, 0.0f, "Look", {"Checker", "White", "Transparent", "Keep"}, "0.00"},
            {"Person Dark", standard, 0.6f, "Look", {}, "60 %"},
            {"Scanlines", standard, 0.45f, "Look", {}, "45 %"},
            {"Mix", standard, 1.0f, "Mix", {}, "100 %"},
            {"Person", option, 0.0f, "Person", {"Auto", "AI Person", "Input Alpha", "Whole Frame"}, "0.00"},
            {"Edge Soft", standard, 0.25f, "Person", {}, "25 %"},
        });
}

TEST_F(ProductParameters, SetClampsAndDisplays) {
    Instance instance(plugin, 320, 180);
    ASSERT_TRUE(instance);
    const struct {
        uint32_t index;
        float value;
        float stored;
        const char* display;
    } cases[] = {
        {0, 0.33f, 0.33f, "33"},  {2, 0.55f, 0.55f, "55 %"}, {8, 0.5f, 0.5f, "50 %"},  {10, 0.25f, 0.25f, "25 %"},
        {3, 2.0f, 2.0f, "2.00"},  {3, 7.0f, 3.0f, "3.00"},   {3, -1.0f, 0.0f, "0.00"}, {3, 1.6f, 1.6f, "1.60"},
        {4, 1.2f, 1.0f, "100 %"}, {0, -0.5f, 0.0f, "0"},     {9, 2.5f, 2.5f, "2.50"},  {9, 1e30f, 3.0f, "3.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        EXPECT_EQ(plugin.setParameter(instance.get(), c.index, c.value), ffgl::kSuccess);
        EXPECT_FLOAT_EQ(plugin.getParameter(instance.get(), c.index), c.stored);
        EXPECT_STREQ(plugin.display(instance.get(), c.index), c.display);
    }
}

TEST_F(ProductParameters, RejectedValuesChangeNothing) {
    Instance instance(plugin, 320, 180);
    ASSERT_TRUE(instance);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (uint32_t index = 0; index < 11; ++index) {
        const float before = plugin.getParameter(instance.get(), index);
        for (float bad : {nan, inf, -inf})
            EXPECT_EQ(plugin.setParameter(instance.get(), index, bad), ffgl::kFailure) << index;
        EXPECT_EQ(plugin.getParameter(instance.get(), index), before) << index;
    }
    for (uint32_t index : {11u, 12u, 0xFFFFFFFFu}) {
        EXPECT_EQ(plugin.setParameter(instance.get(), index, 0.5f), ffgl::kFailure);
        EXPECT_EQ(plugin.getParameter(instance.get(), index), 0.0f);
        EXPECT_STREQ(plugin.display(instance.get(), index), "");
        EXPECT_EQ(plugin.parameterName(index), nullptr);
        EXPECT_EQ(plugin.parameterType(index), ffgl::kFailure);
        EXPECT_EQ(plugin.elementCount(index), ffgl::kFailure);
        EXPECT_EQ(plugin.range(index, nullptr), ffgl::kFailure);
        char buffer[8];
        EXPECT_EQ(plugin.parameterGroup(index, buffer, sizeof buffer), ffgl::kFailure);
    }
}

TEST_F(ProductParameters, GroupQueryCopiesWithoutTerminator) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(plugin.parameterGroup(9, buffer, 3), ffgl::kSuccess);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "Perxxxxx");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(plugin.parameterGroup(8, buffer, sizeof buffer), ffgl::kSuccess);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "Mixxxxxx");  // "Mix" then the untouched bytes

    EXPECT_EQ(plugin.parameterGroup(8, nullptr, 8), ffgl::kFailure);
    EXPECT_EQ(plugin.parameterGroup(8, buffer, 0), ffgl::kFailure);
}

class ProbeParameters : public fxtest::PluginHostTest {
protected:
    fxhost::Plugin& plugin = loadPlugin(PROBE_PLAIN_PLUGIN);
};

TEST_F(ProbeParameters, EveryKindOfRowWithoutAnalyser) {
    Instance instance(plugin, 64, 64);
    ASSERT_TRUE(instance);
    expectParameters(plugin, instance.get(),
                     {
                         {"Amount", ffgl::kParamStandard, 0.5f, "Look", {}, "50 %"},
                         {"Toggle", ffgl::kParamBoolean, 1.0f, "Look", {}, "1.00"},  // default 0.7 means on
                         {"Kick", ffgl::kParamEvent, 0.0f, "", {}, "0.00"},
                         {"Rate", ffgl::kParamStandard, 0.5f, "", {}, "15.0 Hz"},
                         {"Gain", ffgl::kParamStandard, 0.25f, "Look", {}, "25.00"},  // "0|100": no format
                         {"Shape", ffgl::kParamOption, 1.0f, "Look", {"A", "", "C"}, "1.00"},
                         {"Blank", ffgl::kParamOption, 0.0f, "Look", {""}, "0.00"},
                         {"Mix", ffgl::kParamStandard, 1.0f, "Mix", {}, "100 %"},  // last without the analyser
                     });
}

TEST_F(ProbeParameters, SingleElementOptionClampsToZero) {
    Instance instance(plugin, 64, 64);
    ASSERT_TRUE(instance);
    EXPECT_EQ(plugin.setParameter(instance.get(), 6, 0.5f), ffgl::kSuccess);
    EXPECT_EQ(plugin.getParameter(instance.get(), 6), 0.0f);
    EXPECT_EQ(plugin.setParameter(instance.get(), 5, 2.5f), ffgl::kSuccess);
    EXPECT_EQ(plugin.getParameter(instance.get(), 5), 2.0f);
    EXPECT_EQ(plugin.setParameter(instance.get(), 1, 0.3f), ffgl::kSuccess);  // booleans clamp like floats
    EXPECT_FLOAT_EQ(plugin.getParameter(instance.get(), 1), 0.3f);
}

}  // namespace
