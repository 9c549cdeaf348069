// The saved fxrender command line, read back the way fxrender reads it: through
// a POSIX shell, fxrender's option parser and its parameter names. Every value
// must come back as the very same float.
#include "host/common/ParameterByName.h"
#include "host/live/SettingsLine.h"
#include "host/render/RenderOptions.h"
#include "host/render/RenderSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// The words the shell makes of `line`.
std::vector<std::string> shellWords(const std::string& line) {
    const std::string command = "set -- " + line + "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done";
    std::vector<std::string> words;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return words;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string word = buffer;
        if (!word.empty() && word.back() == '\n') word.pop_back();
        words.push_back(word);
    }
    pclose(pipe);
    return words;
}

TEST(SettingsLine, FxrenderReadsBackEveryValueExactly) {
    // The plugin's parameters and their units, as fxrender learns them.
    fxhost::RenderSession session;
    std::string opening;
    ASSERT_TRUE(session.open(PRODUCT_PLUGIN, 64, 48, false, &opening)) << opening;
    const fxhost::PluginDescription& description = session.description;
    ASSERT_GT(description.parameters.size(), 3u);
    std::vector<float> values;
    std::vector<float> expected;
    for (size_t i = 0; i < description.parameters.size(); ++i) {
        const fxhost::ParameterDescription& p = description.parameters[i];
        if (p.type == ffgl::kParamOption) {
            // Slightly off the last element still names it, as a dropdown shows it.
            values.push_back(p.elements.back().value + 0.01f);
            expected.push_back(p.elements.back().value);
        } else {
            // Values with no short decimal form.
            values.push_back(std::nextafter(float(i + 1) / 13.0f, 1.0f));
            expected.push_back(values.back());
        }
    }
    const std::string plugin = "/tmp/a dir/it's $HOME/plugin.so";
    const std::string input = "clip with spaces.mp4";
    const std::string tool = "/opt/my tools/bin/fxrender";
    const std::string line =
        fxlive::fxrenderCommandLine(tool, description, session.units, values, plugin, 640, 360, input, "out put.mp4");

    std::vector<std::string> words = shellWords(line);
    ASSERT_FALSE(words.empty()) << line;
    EXPECT_EQ(words[0], tool);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    fxhost::RenderOptions options;
    std::string error;
    ASSERT_TRUE(fxhost::parseRenderOptions(int(argv.size()), argv.data(), &options, &error)) << error << "\n" << line;
    EXPECT_EQ(options.plugin, plugin);
    EXPECT_EQ(options.width, 640);
    EXPECT_EQ(options.height, 360);
    EXPECT_EQ(options.input, input);
    EXPECT_EQ(options.output, "out put.mp4");
    ASSERT_EQ(options.settings.size(), description.parameters.size()) << line;
    for (size_t i = 0; i < options.settings.size(); ++i) {
        fxhost::ParameterValue resolved;
        ASSERT_TRUE(fxhost::resolveParameter(description, session.units, options.settings[i].first,
                                             options.settings[i].second, &resolved, &error))
            << error;
        EXPECT_EQ(resolved.index, i);
        EXPECT_EQ(resolved.value, expected[i]) << options.settings[i].first << "=" << options.settings[i].second;
    }
    // Options read as their element names.
    EXPECT_NE(line.find("--set Direction=Left"), std::string::npos) << line;
    EXPECT_NE(line.find("'Person=Whole Frame'"), std::string::npos) << line;
    // Others in the unit fxrender's --list shows: Mix at 9/13 of its range.
    EXPECT_NE(line.find("--set Mix=69.2307"), std::string::npos) << line;
}

TEST(SettingsLine, ShellQuotingOnlyWhereNeeded) {
    const struct {
        const char* word;
        const char* quoted;
    } cases[] = {
        {"Mix=0.5", "Mix=0.5"},
        {"/dev/video0", "/dev/video0"},
        {"Bright Area=White", "'Bright Area=White'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"a;b", "'a;b'"},
        {"", "''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fxlive::shellQuoted(c.word), c.quoted);
        EXPECT_EQ(shellWords(fxlive::shellQuoted(c.word)), std::vector<std::string>{c.word}) << c.word;
    }
}

}  // namespace
