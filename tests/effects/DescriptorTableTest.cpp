// Every effect's descriptor table is safe to hand to a host: each float row's
// display format carries exactly one float conversion (it reaches snprintf with
// one float), and each option row names at least one element, none empty.
#include "contracts/EffectInfo.h"
#include "effects/AnalysisView.h"
#include "effects/Tesselune.h"
#include "fx/LookShader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Problems of one row, empty when none.
std::string problemsOf(const fx::ParamInfo& row) {
    if (!row.name || !*row.name) return "no name";
    if (row.type == fx::ParamType::Option) {
        if (!row.options || !*row.options) return "no options";
        const std::string options = std::string("|") + row.options + "|";
        if (options.find("||") != std::string::npos) return "an empty option";
        return "";
    }
    if (row.type != fx::ParamType::Float || !row.display) return "";
    const char* first = std::strchr(row.display, '|');
    const char* second = first ? std::strchr(first + 1, '|') : nullptr;
    if (!second) return "display is not min|max|format";
    int floats = 0;
    for (const char* p = second + 1; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
        if (!*p || !std::strchr("fFeEgGaA", *p)) return "a conversion that is not a float";
        ++floats;
    }
    return floats == 1 ? "" : "not exactly one float conversion";
}

TEST(DescriptorTable, TheCheckFindsBrokenRows) {
    using fx::ParamType;
    const struct {
        fx::ParamInfo row;
        bool broken;
    } cases[] = {
        {{"A", ParamType::Float, 0, nullptr, nullptr, "0|100|%.0f %%"}, false},
        {{"A", ParamType::Float, 0, nullptr, nullptr, "-1|1|%+.2e"}, false},
        {{"A", ParamType::Float, 0, nullptr, nullptr, nullptr}, false},
        {{"A", ParamType::Float, 0, nullptr, nullptr, "0|100|%d"}, true},
        {{"A", ParamType::Float, 0, nullptr, nullptr, "0|100|%.0f %s"}, true},
        {{"A", ParamType::Float, 0, nullptr, nullptr, "0|100|%.0f-%.0f"}, true},
        {{"A", ParamType::Float, 0, nullptr, nullptr, "0|100|percent"}, true},
        {{"A", ParamType::Float, 0, nullptr, nullptr, "0|100|%.0f %"}, true},
        {{"A", ParamType::Float, 0, nullptr, nullptr, "0|%.0f"}, true},
        {{"A", ParamType::Option, 0, nullptr, "One|Two", nullptr}, false},
        {{"A", ParamType::Option, 0, nullptr, "One", nullptr}, false},
        {{"A", ParamType::Option, 0, nullptr, "", nullptr}, true},
        {{"A", ParamType::Option, 0, nullptr, nullptr, nullptr}, true},
        {{"A", ParamType::Option, 0, nullptr, "One||Two", nullptr}, true},
        {{"A", ParamType::Option, 0, nullptr, "One|", nullptr}, true},
        {{"", ParamType::Bool, 0, nullptr, nullptr, nullptr}, true},
    };
    for (const auto& c : cases) {
        const char* text = c.row.display ? c.row.display : c.row.options ? c.row.options : "(none)";
        EXPECT_EQ(!problemsOf(c.row).empty(), c.broken) << text;
    }
}

TEST(DescriptorTable, EveryEffectsRowsAreSafe) {
    for (const fx::EffectInfo* info : {&fx::kTesseluneInfo, &fx::kAnalysisViewInfo}) {
        ASSERT_GT(info->paramCount, 0) << info->name;
        for (int32_t i = 0; i < info->paramCount; ++i) {
            const fx::ParamInfo& row = info->paramTable[i];
            EXPECT_EQ(problemsOf(row), "") << info->name << ": " << (row.name ? row.name : "(null)");
        }
    }
}

// Bodies index uP by names made from the rows' names; two rows with one name
// would define one macro twice and the look shader would not build.
TEST(DescriptorTable, EveryEffectsParametersHaveDistinctShaderNames) {
    for (const fx::EffectInfo* info : {&fx::kTesseluneInfo, &fx::kAnalysisViewInfo}) {
        std::set<std::string> names;
        for (int32_t i = 0; i < info->paramCount; ++i) {
            EXPECT_TRUE(names.insert(fx::parameterMacroName(info->paramTable[i].name)).second)
                << info->name << ": " << info->paramTable[i].name;
        }
    }
}

}  // namespace
