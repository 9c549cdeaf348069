// fxrender end to end: the tool loads the real plugin, renders and writes PNGs.
#include "host/render/ImageFile.h"
#include "nn/Models.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

ToolRun runTool(const std::string& arguments) {
    ToolRun run;
    std::string command = std::string(FXRENDER) + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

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
        "--warmup 0 --size 160x120 --pot --set \"Streak Length=0.8\" --set Direction=Left "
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
    ASSERT_EQ(runTool("--warmup 0 --size 160x120 " SAMPLE_PICTURE " " + plain).status, 0);
    fxhost::Image plainImage;
    ASSERT_TRUE(fxhost::loadImage(plain, &plainImage, &error)) << error;
    EXPECT_GT(transparentPixels(image), 0u);
    EXPECT_EQ(transparentPixels(plainImage), 0u);
}

TEST_F(RenderTool, ListsParametersWithDisplayTexts) {
    ToolRun run = runTool("--list");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* text : {"Low Cut", "33", "Streak Length", "55 %", "Left", "Whole Frame", "Edge Soft", "25 %"})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << " missing in\n" << run.output;
}

TEST_F(RenderTool, RefusesBadInputWithoutLeavingFiles) {
    std::ofstream(path("corrupt.png")) << "not a picture at all";
    struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {"--warmup 0 " + path("missing.png") + " " + path("out.png"), "cannot read image"},
        {"--warmup 0 " + path("corrupt.png") + " " + path("out.png"), "cannot read image"},
        {"--warmup 0 --set Colour=1 " SAMPLE_PICTURE " " + path("out.png"), "no parameter 'Colour'"},
        {"--warmup 0 --set Direction=Sideways " SAMPLE_PICTURE " " + path("out.png"), "'Left'"},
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
    if (fx::kDepthModel.layerCount == 0) GTEST_SKIP() << "built without the depth network";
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
