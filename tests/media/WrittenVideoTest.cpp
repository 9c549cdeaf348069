// What a written clip reads back as, and the check that it is what was meant:
// real files written through FFmpeg, among them ones whose alpha, codec, frame
// count or rate are not what a writer would have promised.
#include "host/media/WrittenVideo.h"
#include "tests/media/TestClips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class WrittenVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("fx-written-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fxmedia::WrittenVideo readBack(const std::string& name, const fxtest::ClipPlan& plan) {
        const std::string file = (folder / name).string();
        std::string error;
        EXPECT_TRUE(fxtest::writeClip(file, plan, &error)) << error;
        fxmedia::WrittenVideo found;
        EXPECT_TRUE(fxmedia::readWrittenVideo(file, &found, &error)) << error;
        return found;
    }

    fs::path folder;
};

fxtest::ClipPlan plan(const char* codec, const char* pixels, bool alpha) {
    fxtest::ClipPlan p;
    p.codec = codec;
    p.pixelFormat = pixels;
    p.alpha = alpha;
    p.frames = 6;
    return p;
}

TEST_F(WrittenVideoTest, ReadsCodecSizeRateFramesAlphaAndSound) {
    fxtest::ClipPlan hapQ = plan("hap", "", false);
    hapQ.encoderOptions = {{"format", "hap_q"}};
    hapQ.audioCodec = "pcm_s16le";
    const fxmedia::WrittenVideo found = readBack("hapq.mov", hapQ);
    EXPECT_EQ(fxmedia::describeWritten(found), "HAP Q 64x48 25/1, 6 frames, alpha no, 1 sound stream");
    const fxmedia::WrittenVideo withAlpha = readBack("alpha.mov", plan("png", "rgba", true));
    EXPECT_EQ(fxmedia::describeWritten(withAlpha), "png 64x48 25/1, 6 frames, alpha yes");
    EXPECT_TRUE(withAlpha.firstTransparent);
}

TEST_F(WrittenVideoTest, WhatDiffersFromWhatWasMeantIsNamed) {
    fxtest::ClipPlan hapQ = plan("hap", "", false);
    hapQ.encoderOptions = {{"format", "hap_q"}};
    const fxmedia::WrittenVideo opaqueHapQ = readBack("hapq.mov", hapQ);
    const fxmedia::WrittenVideo opaqueRgba = readBack("opaque.mov", plan("png", "rgba", false));
    const fxmedia::WrittenVideo transparent = readBack("alpha.mov", plan("png", "rgba", true));

    fxmedia::WrittenVideo hapQAlpha = opaqueHapQ;  // a HAP Q Alpha render whose alpha went missing
    hapQAlpha.codec = "HAP Q Alpha";
    hapQAlpha.alpha = hapQAlpha.firstTransparent = true;
    fxmedia::WrittenVideo moreFrames = transparent, otherRate = transparent, unevenRate = transparent;
    moreFrames.frames = 8;
    otherRate.rateNumerator = 30000;
    otherRate.rateDenominator = 1001;
    unevenRate.rateNumerator = 30;
    unevenRate.rateKnown = false;  // frames not evenly spaced promise no rate
    fxmedia::WrittenVideo seeThrough = opaqueRgba;
    seeThrough.firstTransparent = true;
    fxmedia::WrittenVideo withSound = transparent;
    withSound.soundStreams = 1;
    const struct {
        const char* what;
        fxmedia::WrittenVideo meant, found;
        const char* mismatch;
    } cases[] = {
        {"as meant", transparent, transparent, ""},
        {"alpha lost", hapQAlpha, opaqueHapQ,
         "codec HAP Q Alpha written, HAP Q read; alpha written, none read; the first frame written with transparent "
         "parts, read opaque"},
        {"alpha channel opaque", seeThrough, opaqueRgba, "the first frame written with transparent parts, read opaque"},
        {"frames", moreFrames, transparent, "8 frames written, 6 read"},
        {"rate", otherRate, transparent, "rate 30000/1001 written, 25/1 read"},
        {"uneven rate", unevenRate, transparent, ""},
        {"sound", withSound, transparent, "1 sound streams written, 0 read"},
    };
    for (const auto& c : cases) EXPECT_EQ(fxmedia::writtenMismatch(c.meant, c.found), c.mismatch) << c.what;
}

TEST_F(WrittenVideoTest, AFileThatIsNoClipIsAnError) {
    const std::string file = (folder / "text.mov").string();
    std::string error;
    ASSERT_TRUE(fxtest::writeClip(file, plan("png", "rgba", false), &error)) << error;
    fs::resize_file(file, 100);  // cut before its first frame
    fxmedia::WrittenVideo found;
    EXPECT_FALSE(fxmedia::readWrittenVideo(file, &found, &error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
}

}  // namespace
