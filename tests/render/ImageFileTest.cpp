// Picture files: every damaged one is refused with a reason, and a picture beyond
// the size limits is refused before it is decoded.
#include "host/common/ImageFile.h"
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

// Files found by fuzzing, and pictures of other kinds, are refused with a
// reason before the decoder can go wrong on them.
TEST_F(ImageFileTest, ForeignAndHostileFilesAreRefusedWithAReason) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"zero_rows.ppm", "not a PNG or JPEG picture"},
        {"rgb_3x2.bmp", "not a PNG or JPEG picture"},
        {"rgba_2x2.tga", "not a PNG or JPEG picture"},
        // More codes than a table holds: the decoder would write past its end.
        // Also when the table runs past its segment, or follows padding.
        {"huffman_overflow.jpg", "Huffman table holds more than 256 codes"},
        {"huffman_overflow_past_segment.jpg", "Huffman table holds more than 256 codes"},
        {"huffman_overflow_after_padding.jpg", "Huffman table holds more than 256 codes"},
    };
    for (const auto& c : cases) {
        const std::string file = std::string(PICTURE_CORPUS) + "/" + c.file;
        fxhost::Image image;
        std::string error;
        EXPECT_FALSE(fxhost::loadImage(file, &image, &error)) << c.file;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.file << ": " << error;
    }
    // The pictures of the same corpus decode.
    for (const char* picture : {"rgba_6x4.png", "rgb_4x4.jpg"}) {
        fxhost::Image image;
        std::string error;
        EXPECT_TRUE(fxhost::loadImage(std::string(PICTURE_CORPUS) + "/" + picture, &image, &error)) << error;
    }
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
