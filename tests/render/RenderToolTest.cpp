// fxrender end to end: the tool loads the real plugin, renders and writes PNGs.
#include "host/common/ImageFile.h"
#include "nn/Models.h"
#include "tests/media/TestClips.h"
#include "tests/render/ToolRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fxtest::runTool;
using fxtest::ToolRun;

class RenderTool : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("fxrender-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    bool onlyFiles(std::initializer_list<const char*> names) const {
        size_t count = 0;
        for (auto& entry : fs::directory_iterator(dir)) {
            (void)entry;
            ++count;
        }
        for (const char* name : names)
            if (!fs::exists(dir / name)) return false;
        return count == names.size();
    }

    fs::path dir;
};

TEST_F(RenderTool, RendersTheSampleWithParametersByName) {
    std::string out = path("out.png");
    ToolRun run = runTool(
        "--warmup 0 --size 160x120 --stretch --pot --set \"Streak Length=80%\" --set Direction=Left "
        "--set \"Bright Area=Transparent\" " SAMPLE_PICTURE " " +
        out);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(out), std::string::npos) << "says where the picture went: " << run.output;
    fxhost::Image image;
    std::string error;
    ASSERT_TRUE(fxhost::loadImage(out, &image, &error)) << error;
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 120);
    EXPECT_TRUE(onlyFiles({"out.png"}));

    // "Transparent" bright areas leave some fully transparent pixels; the default does not.
    auto transparentPixels = [](const fxhost::Image& picture) {
        size_t count = 0;
        for (size_t i = 3; i < picture.rgba.size(); i += 4) count += picture.rgba[i] == 0;
        return count;
    };
    std::string plain = path("plain.png");
    ASSERT_EQ(runTool("--warmup 0 --size 160x120 --stretch " SAMPLE_PICTURE " " + plain).status, 0);
    fxhost::Image plainImage;
    ASSERT_TRUE(fxhost::loadImage(plain, &plainImage, &error)) << error;
    EXPECT_GT(transparentPixels(image), 0u);
    EXPECT_EQ(transparentPixels(plainImage), 0u);
}

// The line of the listing that names the parameter.
std::string listedLine(const std::string& listing, const std::string& name) {
    const size_t at = listing.find("\n" + name + "  ");  // names are padded: "Person" is not "Person Dark"
    if (at == std::string::npos) return {};
    return listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
}

TEST_F(RenderTool, ListsParametersWithDisplayTextsAndOptionDefaultsByName) {
    ToolRun run = runTool("--list");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* text : {"Low Cut", "33", "Streak Length", "55 %", "Left", "Whole Frame", "Edge Soft", "25 %"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << " missing in\n" << run.output;
    struct Row {
        const char* name;
        const char* typeGroupDefault;
    };
    for (const Row row : {Row{"Direction", "option   group Look     default Down "},
                          Row{"Bright Area", "option   group Look     default Checker "},
                          Row{"Person", "option   group Person   default Auto "},
                          Row{"Streak Length", "standard group Look     default 55 %    from 0 % to 100 %"},
                          Row{"High Cut", "standard group Look     default 68      from 0 to 100"}}) {
        const std::string line = listedLine(run.output, row.name);
        EXPECT_NE(line.find(row.typeGroupDefault), std::string::npos) << row.name << ": '" << line << "'";
    }
}

// A number outside a parameter's range is clamped with one warning naming the
// range in the parameter's unit; the picture is that of the range's end.
TEST_F(RenderTool, ClampsASettingOutsideItsRangeWithAWarning) {
    const std::string clamped = path("clamped.png"), end = path("end.png");
    ToolRun run =
        runTool("--warmup 0 --size 96x72 --set 'Streak Length=500' --set 'Neon=-2%' " SAMPLE_PICTURE " " + clamped);
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* text : {"fxrender: warning: 'Streak Length' runs from 0 % to 100 %: 500 is clamped to 100 %\n",
                             "fxrender: warning: 'Neon' runs from 0 % to 100 %: -2% is clamped to 0 %\n"})
        EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
    ToolRun plain =
        runTool("--warmup 0 --size 96x72 --set 'Streak Length=100 %' --set 'Neon=0' " SAMPLE_PICTURE " " + end);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output.find("warning"), std::string::npos) << plain.output;
    fxhost::Image a, b;
    std::string error;
    ASSERT_TRUE(fxhost::loadImage(clamped, &a, &error)) << error;
    ASSERT_TRUE(fxhost::loadImage(end, &b, &error)) << error;
    EXPECT_EQ(a.rgba, b.rgba);
}

TEST_F(RenderTool, RefusesBadInputWithoutLeavingFiles) {
    std::ofstream(path("corrupt.png")) << "not a picture at all";
    struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"--warmup 0 " + path("missing.png") + " " + path("out.png"), "No such file"},
        {"--warmup 0 " + path("corrupt.png") + " " + path("out.png"), "corrupt.png"},
        {"--warmup 0 " SAMPLE_PICTURE " ''", "output file name is empty"},
        {"--warmup 0 " SAMPLE_PICTURE " " + path("out.mp4"), "is a picture"},
        {"--warmup 0 --set Colour=1 " SAMPLE_PICTURE " " + path("out.png"), "no parameter 'Colour'"},
        {"--warmup 0 --set Direction=Sideways " SAMPLE_PICTURE " " + path("out.png"), "'Left'"},
        {"--warmup 0 --set Direction=2 " SAMPLE_PICTURE " " + path("out.png"), "'Left'"},  // named, not numbered
        {"--warmup 0 --set 'Streak Length=80px' " SAMPLE_PICTURE " " + path("out.png"), "from 0 % to 100 %"},
        {"--warmup 0 --plugin " + path("corrupt.png") + " " SAMPLE_PICTURE " " + path("out.png"), "corrupt.png"},
        {"--warmup 0 " SAMPLE_PICTURE " " + path("no-such-folder/out.png"), "cannot create"},
        {"--warmup soon " SAMPLE_PICTURE " " + path("out.png"), "--warmup"},
        {"--analysis " + path("a") + " --analysis-plugin " + path("corrupt.png") + " " SAMPLE_PICTURE, "corrupt.png"},
        {"--analysis " + path("a") + " --set Direction=Left " SAMPLE_PICTURE, "--set"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(onlyFiles({"corrupt.png"})) << "left a file behind: " << c.arguments;
    }
}

// An output that is the input, however it is spelled (another path, a hard
// link, a symbolic link), is refused before anything is written: the source
// stays as it was.
TEST_F(RenderTool, NeverWritesOverItsInput) {
    const std::string picture = path("in.png");
    fs::copy_file(SAMPLE_PICTURE, picture);
    fs::create_hard_link(picture, path("hard.png"));
    fs::create_symlink(picture, path("soft.png"));
    const uintmax_t size = fs::file_size(picture);
    for (const std::string& output :
         {picture, (dir / "." / "in.png").string(), (dir / ".." / dir.filename() / "in.png").string(),
          path("hard.png"), path("soft.png")}) {
        ToolRun run = runTool("--warmup 0 " + picture + " " + output);
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_EQ(run.output, "fxrender: '" + output + "' is the input itself: give the output another name\n");
        EXPECT_EQ(fs::file_size(picture), size) << output;
        EXPECT_TRUE(onlyFiles({"in.png", "hard.png", "soft.png"})) << output;
    }
    // Through the working directory's spelling too.
    ToolRun relative = runTool("--warmup 0 " + picture + " ./in.png", dir.string());
    EXPECT_EQ(relative.status, 1) << relative.output;
    EXPECT_NE(relative.output.find("is the input itself"), std::string::npos) << relative.output;
}

// A bad value gets its one line and a pointer to --help, not the whole usage; a
// sequence needs exactly one frame number.
TEST_F(RenderTool, MistakesGetOneLine) {
    const struct {
        std::string arguments;
        int status;
        std::string output;
    } cases[] = {
        {"--frames 0 in.mp4 out.mp4", 2, "fxrender: --frames wants"},
        {"--size big in.png out.png", 2, "fxrender: --size wants"},
        {"--warmup 0 " SAMPLE_PICTURE " " + path("out-%d-%d.png"), 1, "more than one frame number"},
        {"--warmup 0 " SAMPLE_PICTURE " " + path("out-%02d-%3d.png"), 1, "more than one frame number"},
    };
    for (const auto& c : cases) {
        ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.arguments << "\n" << run.output;
        EXPECT_EQ(run.output.find("usage:"), std::string::npos) << run.output;
        if (c.status == 2) {
            EXPECT_NE(run.output.find("\nsee 'fxrender --help'\n"), std::string::npos) << run.output;
        }
        EXPECT_TRUE(onlyFiles({})) << c.arguments;
    }
    ToolRun bare = runTool("");
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.output.rfind("usage: fxrender", 0), 0u) << "bare, it shows the usage: " << bare.output;
}

TEST_F(RenderTool, ReplacesAnExistingOutputOnlyWhenComplete) {
    std::string out = path("out.png");
    std::ofstream(out) << "previous";
    ToolRun failed = runTool("--warmup 0 --set Colour=1 " SAMPLE_PICTURE " " + out);
    ASSERT_NE(failed.status, 0);
    std::ifstream previous(out);
    std::string content((std::istreambuf_iterator<char>(previous)), {});
    EXPECT_EQ(content, "previous");

    ASSERT_EQ(runTool("--warmup 0 --size 64x64 " SAMPLE_PICTURE " " + out).status, 0);
    fxhost::Image image;
    std::string error;
    EXPECT_TRUE(fxhost::loadImage(out, &image, &error)) << error;
    EXPECT_TRUE(onlyFiles({"out.png"}));
}

// What is at the output path decides how it is written: a link is followed and
// stays a link, a FIFO is written in place and stays a FIFO.
TEST_F(RenderTool, WritesThroughLinksAndIntoFifosWithoutReplacingThem) {
    std::ofstream(path("target.png")) << "previous";
    fs::create_symlink("target.png", dir / "link.png");
    fs::create_symlink("later.png", dir / "dangling.png");
    for (const char* link : {"link.png", "dangling.png"}) {
        ToolRun run = runTool("--warmup 0 --size 32x32 " SAMPLE_PICTURE " " + path(link));
        ASSERT_EQ(run.status, 0) << link << ": " << run.output;
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    }
    for (const char* written : {"target.png", "later.png"}) {
        fxhost::Image image;
        std::string error;
        EXPECT_TRUE(fxhost::loadImage(path(written), &image, &error)) << written << ": " << error;
        EXPECT_EQ(image.width, 32);
    }

    const std::string fifo = path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = fxtest::readFileBytes(fifo); });
    ToolRun run = runTool("--warmup 0 --size 32x32 " SAMPLE_PICTURE " " + fifo);
    reader.join();
    EXPECT_EQ(run.status, 0) << run.output;
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
    ASSERT_GE(received.size(), 8u);
    EXPECT_EQ(received[1], 'P');
    EXPECT_EQ(received[2], 'N');
    EXPECT_TRUE(onlyFiles({"target.png", "link.png", "dangling.png", "later.png", "fifo.png"}));
}

// Pictures larger than the output are scaled down before upload; an output (or
// picture) beyond the limits is refused with the limit named.
// A picture larger than the output is scaled down to it; without --size, one
// larger than any output is scaled down to fit the longest output side; one
// beyond what is read at all is refused before it is decoded.
TEST_F(RenderTool, LargePicturesAreScaledDownOrRefusedWithTheLimit) {
    auto writePicture = [&](const char* name, int width, int height) {
        fxhost::Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 200)};
        std::string error;
        EXPECT_TRUE(fxhost::writePng(path(name), image, &error)) << error;
    };
    writePicture("wide.png", 9000, 4);
    writePicture("huge.png", 20000, 2);

    const struct {
        std::string size;
        int width, height;
    } scaled[] = {{"--size 90x40 ", 90, 40}, {"", 8192, 4}};
    for (const auto& s : scaled) {
        ToolRun run = runTool("--warmup 0 " + s.size + path("wide.png") + " " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        fxhost::Image image;
        std::string error;
        ASSERT_TRUE(fxhost::loadImage(path("out.png"), &image, &error)) << error;
        EXPECT_EQ(image.width, s.width);
        EXPECT_EQ(image.height, s.height);
        fs::remove(dir / "out.png");
    }

    for (const char* size : {"", "--size 64x64 "}) {
        ToolRun run = runTool("--warmup 0 " + std::string(size) + path("huge.png") + " " + path("out.png"));
        EXPECT_NE(run.status, 0) << size;
        EXPECT_NE(run.output.find("16384"), std::string::npos) << run.output;
        EXPECT_TRUE(onlyFiles({"wide.png", "huge.png"})) << size;
    }
}

// Mean of one channel over a square of side 2 * half around (x, y), counted from
// the picture's top-left corner.
double meanChannel(const fxhost::Image& image, int channel, int x, int y, int half = 12) {
    double sum = 0;
    int count = 0;
    for (int row = y - half; row <= y + half; ++row) {
        const int glRow = image.height - 1 - row;
        for (int column = x - half; column <= x + half; ++column, ++count)
            sum += image.rgba[(size_t(glRow) * size_t(image.width) + size_t(column)) * 4 + size_t(channel)];
    }
    return sum / count;
}

// The analysis views of the sample portrait, rendered once for the suite: she
// stands in front of a plain wall, which shows at the top right.
class AnalysisRender : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fs::path(fs::temp_directory_path() / ("fxrender-analysis-" + std::to_string(getpid())));
        fs::create_directories(*dir);
        run = new ToolRun(runTool("--analysis " + (*dir / "astronaut").string() + " " SAMPLE_PICTURE));
        loadImage(*dir / "astronaut-depth.png", &depth);
        loadImage(*dir / "astronaut-blur.png", &blur);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir);
        delete dir;
        delete run;
    }
    static void loadImage(const fs::path& file, fxhost::Image* image) {
        std::string error;
        if (!fxhost::loadImage(file.string(), image, &error)) *image = {};
    }

    void SetUp() override {
        ASSERT_EQ(run->status, 0) << run->output;
        ASSERT_EQ(depth.width, 512) << run->output;
        ASSERT_EQ(blur.width, 512) << run->output;
    }

    struct Spot {
        const char* name;
        int x, y;
    };
    static constexpr Spot kPerson[] = {{"face", 250, 200}, {"suit", 200, 400}};
    static constexpr Spot kWall = {"wall", 470, 60};

    static fs::path* dir;
    static ToolRun* run;
    static fxhost::Image depth;
    static fxhost::Image blur;
};

fs::path* AnalysisRender::dir = nullptr;
ToolRun* AnalysisRender::run = nullptr;
fxhost::Image AnalysisRender::depth;
fxhost::Image AnalysisRender::blur;

TEST_F(AnalysisRender, WritesTheViewsAloneAndTheBlurShowsLumaMaskAndAlpha) {
    size_t files = 0;
    for (auto& entry : fs::directory_iterator(*dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u) << "the two views and no output picture";
    for (const char* name : {"astronaut-depth.png", "astronaut-blur.png"})
        EXPECT_NE(run->output.find((*dir / name).string()), std::string::npos) << run->output;

    const double wallMask = meanChannel(blur, 1, kWall.x, kWall.y);
    RecordProperty("wall_mask", int(wallMask));
    EXPECT_LT(wallMask, 60);
    for (const Spot& spot : kPerson) {
        const double mask = meanChannel(blur, 1, spot.x, spot.y);
        RecordProperty(std::string(spot.name) + "_mask", int(mask));
        EXPECT_GT(mask, 190) << spot.name;
    }
    // The wall is light, the black helmet at the bottom right is dark.
    EXPECT_GT(meanChannel(blur, 0, kWall.x, kWall.y), meanChannel(blur, 0, 400, 420) + 60);
    for (size_t i = 0; i < blur.rgba.size(); i += 4) {
        ASSERT_EQ(blur.rgba[i + 2], 255) << "alpha channel at byte " << i;
        ASSERT_EQ(blur.rgba[i + 3], 255) << "opaque at byte " << i;
    }
}

TEST_F(AnalysisRender, DepthShowsHerNearerThanTheWall) {
    const double wall = meanChannel(depth, 0, kWall.x, kWall.y);
    RecordProperty("wall_depth", int(wall));
    for (const Spot& spot : kPerson) {
        const double near = meanChannel(depth, 0, spot.x, spot.y);
        RecordProperty(std::string(spot.name) + "_depth", int(near));
        EXPECT_GT(near, wall + 60) << spot.name;
        EXPECT_EQ(meanChannel(depth, 0, spot.x, spot.y), meanChannel(depth, 1, spot.x, spot.y)) << "grey";
    }
}

}  // namespace
