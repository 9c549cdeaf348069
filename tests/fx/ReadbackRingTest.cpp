// The read-back ring in the real GL context: the newest finished read-back is
// handed over with what its capture knew when it is wanted, and freed unread when
// it is not (an analyser whose worker is busy drops it rather than queue it);
// older finished ones are always dropped.
#include "fx/analysis/ReadbackRing.h"
#include "tests/fx/GlTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ReadbackRingTest : public fxtest::GlTest {};

TEST_F(ReadbackRingTest, TheNewestFinishedReadBackIsHandedOverWhenWantedAndTheRestDropped) {
    // Two 2 x 1 pixels of known colours to read.
    const uint8_t pixels[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    fx::RenderTarget source;
    ASSERT_TRUE(source.create(2, 1, GL_RGBA8, false, false));
    glBindTexture(GL_TEXTURE_2D, source.texture.id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);

    fx::ReadbackRing<2, int> ring;
    ring.create(8);
    const auto readInto = [&](int slot, int meta) {
        ring.bindForPack(slot);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer());
        glReadPixels(0, 0, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        ring.fence(slot, meta);
    };

    // Whichever slots they use, the read-back fenced last is the one handed
    // over; the older one, finished too, is dropped unread.
    const struct {
        bool wanted;
        int firstSlot;
    } cases[] = {{false, 0}, {true, 0}, {true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wanted " << c.wanted << ", first slot " << c.firstSlot);
        ASSERT_EQ(ring.freeSlot(), 0);
        readInto(c.firstSlot, 9);
        readInto(1 - c.firstSlot, 7);
        EXPECT_EQ(ring.freeSlot(), -1) << "every slot has a read-back in flight";
        EXPECT_EQ(ring.inFlight(), 2);
        glFinish();

        std::vector<int> metas;
        std::vector<std::vector<uint8_t>> received;
        int asked = 0;
        ring.collect(
            [&] {
                ++asked;
                return c.wanted;
            },
            [](int meta) { return std::size_t(meta == 7 ? 8 : 4); },
            [&](const uint8_t* bytes, std::size_t size, int meta) {
                metas.push_back(meta);
                received.emplace_back(bytes, bytes + size);
            });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(ring.freeSlot(), 0) << "both slots are free again";
        EXPECT_EQ(ring.inFlight(), 0);
        if (c.wanted) {
            EXPECT_EQ(metas, std::vector<int>{7});
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], std::vector<uint8_t>(pixels, pixels + 8));  // the size its meta asks for
        } else {
            EXPECT_TRUE(received.empty());
        }
    }
    // Nothing is left to collect.
    int asked = 0;
    ring.collect([&] { return ++asked, true; }, [](int) { return std::size_t(8); },
                 [](const uint8_t*, std::size_t, int) {});
    EXPECT_EQ(asked, 0);

    ring.release();
    source.release();
}

}  // namespace
