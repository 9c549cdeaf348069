#include "host/common/ParameterByName.h"
#include "host/render/RenderOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(RenderOptions, Durations) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;
    } cases[] = {{"1s", true, 1.0}, {"250ms", true, 0.25}, {"2.5", true, 2.5}, {"0", true, 0.0},
                 {"", false, 0},    {"-1s", false, 0},     {"3min", false, 0}, {"nan", false, 0}};
    for (const Case& c : cases) {
        double seconds = -7;
        EXPECT_EQ(fxhost::parseDuration(c.text, &seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST(RenderOptions, CommandLine) {
    const char* argv[] = {"fxrender", "--set",   "Streak Length=0.8", "--set", "Direction=Left",
                          "--size",   "320x200", "--warmup",          "0",     "--pot",
                          "in.png",   "out.png"};
    fxhost::RenderOptions options;
    std::string error;
    ASSERT_TRUE(fxhost::parseRenderOptions(12, const_cast<char**>(argv), &options, &error)) << error;
    EXPECT_EQ(options.input, "in.png");
    EXPECT_EQ(options.output, "out.png");
    EXPECT_EQ(options.width, 320);
    EXPECT_EQ(options.height, 200);
    EXPECT_TRUE(options.powerOfTwoStorage);
    EXPECT_EQ(options.warmupSeconds, 0.0);
    ASSERT_EQ(options.settings.size(), 2u);
    EXPECT_EQ(options.settings[0].first, "Streak Length");
    EXPECT_EQ(options.settings[0].second, "0.8");

    const char* bad[][3] = {{"fxrender", "--size", "0x10"},
                            {"fxrender", "--set", "=1"},
                            {"fxrender", "--bogus", "x"},
                            {"fxrender", "only-one.png", "--pot"}};
    for (auto& args : bad) {
        fxhost::RenderOptions rejected;
        EXPECT_FALSE(fxhost::parseRenderOptions(3, const_cast<char**>(args), &rejected, &error)) << args[1];
        EXPECT_FALSE(error.empty());
    }
}

TEST(RenderOptions, AnalysisAloneOrBesideTheOutput) {
    struct Case {
        std::vector<const char*> args;
        const char* output;  // null: refused
    } cases[] = {
        {{"--analysis", "views/a", "in.png"}, ""},
        {{"--analysis", "views/a", "in.png", "out.png"}, "out.png"},
        {{"--analysis", "views/a", "--set", "Neon=0", "in.png"}, nullptr},
        {{"--analysis", "views/a"}, nullptr},
        {{"--analysis", "", "in.png"}, nullptr},
        {{"--analysis", "views/a", "in.png", "out.png", "more.png"}, nullptr},
        {{"in.png"}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"fxrender"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        fxhost::RenderOptions options;
        std::string error;
        const bool ok = fxhost::parseRenderOptions(int(argv.size()), const_cast<char**>(argv.data()), &options, &error);
        ASSERT_EQ(ok, c.output != nullptr) << c.args.size() << " arguments, error '" << error << "'";
        if (!ok) continue;
        EXPECT_EQ(options.input, "in.png");
        EXPECT_EQ(options.output, c.output);
        EXPECT_EQ(options.analysisPrefix, "views/a");
    }
    const char* withPlugin[] = {"fxrender", "--analysis", "a", "--analysis-plugin", "view.so", "in.png"};
    fxhost::RenderOptions options;
    std::string error;
    ASSERT_TRUE(fxhost::parseRenderOptions(6, const_cast<char**>(withPlugin), &options, &error)) << error;
    EXPECT_EQ(options.analysisPlugin, "view.so");
}

// Parses the arguments between "fxrender" and "in.mov out.mov".
bool parseClipArguments(std::vector<const char*> args, fxhost::RenderOptions* options, std::string* error) {
    args.insert(args.begin(), "fxrender");
    args.push_back("in.mov");
    args.push_back("out.mov");
    return fxhost::parseRenderOptions(int(args.size()), const_cast<char**>(args.data()), options, error);
}

TEST(RenderOptions, ClipOptions) {
    struct Case {
        std::vector<const char*> args;
        double start, duration;
        int64_t frames;
        const char* codec;
        int crf;
        bool quiet, keepPartial;
    } cases[] = {
        {{"--start", "1.5s", "--duration", "250ms", "--codec", "prores", "--crf", "0"},
         1.5,
         0.25,
         0,
         "prores",
         0,
         false,
         false},
        {{"--frames", "12", "--quiet", "--keep-partial", "--crf", "51"}, 0, 0, 12, "", 51, true, true},
        {{"--codec", "hap"}, 0, 0, 0, "hap", 18, false, false},
        {{"--codec", "hapq"}, 0, 0, 0, "hapq", 18, false, false},
        {{"--codec", "hapqa", "--chunks", "64"}, 0, 0, 0, "hapqa", 18, false, false},
    };
    for (const Case& c : cases) {
        fxhost::RenderOptions options;
        std::string error;
        ASSERT_TRUE(parseClipArguments(c.args, &options, &error)) << c.args[0] << ": " << error;
        EXPECT_EQ(options.startSeconds, c.start);
        EXPECT_EQ(options.durationSeconds, c.duration);
        EXPECT_EQ(options.frameLimit, c.frames);
        EXPECT_EQ(options.codec, c.codec);
        EXPECT_EQ(options.crf, c.crf);
        EXPECT_EQ(options.quiet, c.quiet);
        EXPECT_EQ(options.keepPartial, c.keepPartial);
        EXPECT_EQ(options.hapChunks, c.args.size() == 4 && std::string(c.args[2]) == "--chunks" ? 64 : 0);
    }

    const std::vector<const char*> refused[] = {
        {"--frames", "0"},     {"--frames", "2.5"}, {"--duration", "0"}, {"--duration", "1s", "--frames", "3"},
        {"--start", "-1"},     {"--crf", "52"},     {"--crf", "x"},      {"--codec", "gif"},
        {"--size", "8193x10"}, {"--chunks", "0"},   {"--chunks", "65"},
    };
    for (const auto& args : refused) {
        fxhost::RenderOptions options;
        std::string error;
        EXPECT_FALSE(parseClipArguments(args, &options, &error)) << args[0] << " " << args[1];
        EXPECT_NE(error.find(args[0]), std::string::npos) << "names the option: " << error;
    }
}

TEST(RenderOptions, EmptyFileNamesAreRefused) {
    for (auto args : {std::vector<const char*>{"fxrender", "in.png", ""}, {"fxrender", "", "out.png"}}) {
        fxhost::RenderOptions options;
        std::string error;
        EXPECT_FALSE(fxhost::parseRenderOptions(3, const_cast<char**>(args.data()), &options, &error));
        EXPECT_NE(error.find("file name is empty"), std::string::npos) << error;
    }
}

// Every option the usage text names is one the command line knows.
TEST(RenderOptions, TheUsageNamesOnlyKnownOptions) {
    const std::string usage = fxhost::kRenderUsage;
    int named = 0;
    for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
        const size_t end = usage.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        const std::string option = usage.substr(at, end - at);
        const char* argv[] = {"fxrender", option.c_str(), "1", "in.png", "out.png"};
        fxhost::RenderOptions options;
        std::string error;
        fxhost::parseRenderOptions(5, const_cast<char**>(argv), &options, &error);
        EXPECT_EQ(error.find("unknown option"), std::string::npos) << option << ": " << error;
        ++named;
    }
    EXPECT_GT(named, 15);
}

// Options by element name only; other parameters by a number in the unit they
// show, the suffix optional, or a plain number where they show no unit.
TEST(ParameterByName, OptionNamesNumbersInTheirUnitAndErrors) {
    fxhost::PluginDescription description;
    description.parameters.push_back({"Streak Length", 10, 0.55f, 0, 1, "Look", {{"", 0}}, ""});
    description.parameters.push_back(
        {"Direction", 11, 0, 0, 3, "Look", {{"Down", 0}, {"Up", 1}, {"Right", 2}, {"Left", 3}}, ""});
    description.parameters.push_back({"Gain", 10, 1, 0, 4, "Look", {{"", 0}}, ""});
    const std::vector<fxhost::DisplayUnit> units = {fxhost::learnDisplayUnit("0 %", "50 %", "100 %"), {}, {}};

    fxhost::ParameterValue value;
    std::string error;
    for (const char* percent : {"80", "80%", "80 %"}) {
        ASSERT_TRUE(fxhost::resolveParameter(description, units, "streak length", percent, &value, &error));
        EXPECT_EQ(value.index, 0u);
        EXPECT_FLOAT_EQ(value.value, 0.8f) << percent;
        EXPECT_EQ(value.warning, "");
    }
    ASSERT_TRUE(fxhost::resolveParameter(description, units, "Streak Length", "150 %", &value, &error));
    EXPECT_FLOAT_EQ(value.value, 1.0f);
    EXPECT_EQ(value.warning, "'Streak Length' runs from 0 % to 100 %: 150 % is clamped to 100 %");
    ASSERT_TRUE(fxhost::resolveParameter(description, units, "Direction", "left", &value, &error));
    EXPECT_EQ(value.index, 1u);
    EXPECT_FLOAT_EQ(value.value, 3.0f);
    // No unit shown: a plain number, clamped into the plugin's range.
    ASSERT_TRUE(fxhost::resolveParameter(description, units, "Gain", "2.5", &value, &error));
    EXPECT_FLOAT_EQ(value.value, 2.5f);
    ASSERT_TRUE(fxhost::resolveParameter(description, units, "Gain", "7", &value, &error));
    EXPECT_FLOAT_EQ(value.value, 4.0f);
    EXPECT_EQ(value.warning, "'Gain' runs from 0 to 4: 7 is clamped to 4");

    const struct {
        const char *name, *value, *message;
    } bad[] = {
        {"Direction", "Sideways", "'Left'"},
        {"Direction", "2", "'Left'"},
        {"Colour", "1", "'Streak Length'"},
        {"Streak Length", "inf", "from 0 % to 100 %"},
        {"Streak Length", "80 px", "from 0 % to 100 %"},
        {"Gain", "2%", "give a number"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(fxhost::resolveParameter(description, units, c.name, c.value, &value, &error)) << c.value;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
