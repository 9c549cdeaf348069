#pragma once
// The folder a clip test works in: made for each test (named after the process,
// so that test programs running side by side keep apart), removed after it, and
// the clips the test makes in it through FFmpeg's libraries.
#include "tests/media/TestClips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fxtest {

class ClipFolder : public testing::Test {
protected:
    explicit ClipFolder(const std::string& kind)
        : dir(std::filesystem::temp_directory_path() / ("fxrender-" + kind + "-" + std::to_string(getpid()))) {}
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Writes the clip as `name` in the folder; its path.
    std::string make(const std::string& name, const ClipPlan& plan) {
        std::string error;
        EXPECT_TRUE(writeClip(path(name), plan, &error)) << error;
        return path(name);
    }
    // The names in the folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir;
};

}  // namespace fxtest
