// The parts of HAP frames written here rather than by FFmpeg: the chunk count a
// frame's size gives, and the alpha plane's RGTC1 blocks (read back by FFmpeg's
// HAP decoder in the clip tests).
#include "host/media/HapSections.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(HapSections, ChunksFollowTheFrameSizeAndHoldWholeBlocks) {
    const struct {
        int width, height, requested, chunks;
    } cases[] = {
        {64, 48, 0, 1},      {1280, 720, 0, 2},   {1920, 1080, 0, 4},
        {3840, 2160, 0, 16}, {8192, 8192, 0, 64},  // the most HAP allows
        {64, 48, 5, 4},                            // 192 blocks: 5 chunks would not hold whole blocks alike
        {64, 48, 64, 64},    {4, 4, 9, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fxmedia::hapChunkCount(c.width, c.height, 16, c.requested), c.chunks)
            << c.width << "x" << c.height << " asked " << c.requested;
}

TEST(HapSections, HapQAlphaFitsUpToWhatFfmpegReads) {
    EXPECT_TRUE(fxmedia::hapQAlphaFits(3840, 2160));
    EXPECT_TRUE(fxmedia::hapQAlphaFits(4096, 2160));
    EXPECT_FALSE(fxmedia::hapQAlphaFits(4096, 4096));
}

// Each 4x4 block spans its own lowest to highest alpha; a pixel lands on the
// nearest of the eight levels the decoder rebuilds from the two ends.
TEST(HapSections, AlphaBlocksKeepEachBlocksRange) {
    const int width = 8, height = 4;
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) rgba[(size_t(y) * width + x) * 4 + 3] = x < 4 ? 77 : uint8_t(y * 60 + x * 5);
    const std::vector<uint8_t> blocks = fxmedia::encodeAlphaBlocks(rgba.data(), width * 4, width, height);
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(blocks[0], 77);  // a flat block: both ends its one value
    EXPECT_EQ(blocks[1], 77);
    EXPECT_EQ(blocks[8], 3 * 60 + 7 * 5);
    EXPECT_EQ(blocks[9], 4 * 5);
    const int high = blocks[8], low = blocks[9];
    uint64_t codes = 0;
    for (int i = 0; i < 6; ++i) codes |= uint64_t(blocks[10 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) {
        const int code = int(codes >> (3 * i)) & 7;
        const int level = code == 0 ? high : code == 1 ? low : ((8 - code) * high + (code - 1) * low) / 7;
        const int actual = rgba[(size_t(i / 4) * width + 4 + i % 4) * 4 + 3];
        EXPECT_LE(std::abs(level - actual), (high - low) / 14 + 1) << "pixel " << i;
    }
}

}  // namespace
