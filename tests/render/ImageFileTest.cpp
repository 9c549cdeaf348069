// Picture files: every damaged one is refused with a reason, and a picture beyond
// the size limits is refused before it is decoded.
#include "host/render/ImageFile.h"
#include "tests/media/TestClips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ImageFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("fximage-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ImageFileTest, CutShortPicturesFailWithAReason) {
    const std::vector<uint8_t> whole = fxtest::readFileBytes(SAMPLE_PICTURE);
    ASSERT_GT(whole.size(), 4096u);
    for (size_t length :
         {size_t(0), size_t(8), size_t(30), size_t(100), size_t(2000), whole.size() / 2, whole.size() - 20}) {
        const std::string cut = (dir / ("cut-" + std::to_string(length) + ".png")).string();
        std::ofstream(cut, std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(length));
        fxhost::Image image;
        std::string error;
        EXPECT_FALSE(fxhost::loadImage(cut, &image, &error)) << length << " bytes";
        const std::string reason = error.substr(error.rfind(": ") + 2);
        EXPECT_FALSE(reason.empty()) << length << " bytes: '" << error << "'";
        EXPECT_NE(error.find(cut), std::string::npos) << error;
    }
}

// A header that names no rows (found by fuzzing) decodes to nothing and is refused.
TEST_F(ImageFileTest, PicturesWithoutPixelsFailWithAReason) {
    const std::string file = (dir / "zero-rows.ppm").string();
    const char bytes[] = "P6\n2 )\n255\n\0)R";
    std::ofstream(file, std::ios::binary).write(bytes, sizeof bytes - 1);
    fxhost::Image image;
    std::string error;
    EXPECT_FALSE(fxhost::loadImage(file, &image, &error));
    EXPECT_NE(error.find("no pixels"), std::string::npos) << error;
}

TEST_F(ImageFileTest, PicturesBeyondTheLimitsAreRefusedUndecoded) {
    const struct {
        int width, height;
        bool ok;
    } cases[] = {
        {fxhost::kMaxPictureSide, 1, true},
        {fxhost::kMaxPictureSide + 1, 1, false},
        {1, fxhost::kMaxPictureSide + 1, false},
    };
    for (const auto& c : cases) {
        const std::string file = (dir / "picture.png").string();
        fxhost::Image image{c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height * 4, 255)};
        std::string error;
        ASSERT_TRUE(fxhost::writePng(file, image, &error)) << error;
        fxhost::Image loaded;
        EXPECT_EQ(fxhost::loadImage(file, &loaded, &error), c.ok) << c.width << "x" << c.height << ": " << error;
        if (!c.ok) {
            EXPECT_NE(error.find(std::to_string(fxhost::kMaxPictureSide)), std::string::npos) << error;
        }
    }
}

}  // namespace
