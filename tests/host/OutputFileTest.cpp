// The one way the tools write a file: a temporary beside the target with a name
// of its own, the replaced file's permissions, and the old file intact until the
// new one is complete.
#include "host/common/OutputFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class OutputFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("output-file-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static unsigned mode(const std::string& file) {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
};

TEST_F(OutputFileTest, ReplacesAFileKeepingItsPermissions) {
    const std::string target = path("table.txt");
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0640));
    std::string error;
    ASSERT_TRUE(fxhost::writeWholeFile(target, "new", &error)) << error;
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(mode(target), 0640u);
    EXPECT_EQ(entries(), 1u) << "no temporary file is left";
}

TEST_F(OutputFileTest, NewFileGetsTheUmasksPermissions) {
    const mode_t mask = ::umask(022);
    std::string error;
    EXPECT_TRUE(fxhost::writeWholeFile(path("new.txt"), "x", &error)) << error;
    ::umask(mask);
    EXPECT_EQ(mode(path("new.txt")), 0644u) << "not the temporary file's private 0600";
}

TEST_F(OutputFileTest, TheOldFileStaysUntilCommitAndAfterADiscard) {
    const std::string target = path("out.png");
    std::ofstream(target) << "old";
    std::string error;
    {
        fxhost::OutputFile first, second;
        ASSERT_TRUE(first.open(target, &error)) << error;
        ASSERT_TRUE(second.open(target, &error)) << error;
        EXPECT_NE(first.writePath(), second.writePath()) << "two writers never share a temporary file";
        EXPECT_EQ(fs::path(first.writePath()).parent_path(), dir);
        EXPECT_EQ(fs::path(first.writePath()).extension(), ".partial");
        std::ofstream(first.writePath()) << "half";
        EXPECT_EQ(contents(target), "old");
        // second is dropped unfinished
    }
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(), 1u) << "both temporary files are gone";
}

TEST_F(OutputFileTest, SameFileWhateverTheSpelling) {
    const std::string file = path("clip.mp4");
    std::ofstream(file) << "x";
    fs::create_hard_link(file, path("hard.mp4"));
    fs::create_symlink(file, path("soft.mp4"));
    EXPECT_TRUE(fxhost::sameFile(file, (dir / "." / "clip.mp4").string()));
    EXPECT_TRUE(fxhost::sameFile(file, path("hard.mp4")));
    EXPECT_TRUE(fxhost::sameFile(path("soft.mp4"), file));
    EXPECT_FALSE(fxhost::sameFile(file, path("other.mp4")));  // does not exist
    std::ofstream(path("other.mp4")) << "x";
    EXPECT_FALSE(fxhost::sameFile(file, path("other.mp4")));
}

}  // namespace
