// The output's name (and --codec) choose what fxrender writes; the progress line.
#include "host/render/OutputFormat.h"
#include "host/render/Progress.h"

#include <gtest/gtest.h>

namespace {

using fxhost::OutputKind;
using fxmedia::VideoCodec;

TEST(OutputFormat, ChosenByNameAndCodec) {
    struct Case {
        const char* path;
        const char* codec;
        OutputKind kind;
        const char* container;
        VideoCodec videoCodec;
    } cases[] = {
        {"out.png", "", OutputKind::Picture, "", VideoCodec::H264},
        {"frames/out-%04d.png", "", OutputKind::Sequence, "", VideoCodec::H264},
        {"OUT%d.PNG", "", OutputKind::Sequence, "", VideoCodec::H264},
        {"100%.png", "", OutputKind::Picture, "", VideoCodec::H264},
        {"out.mp4", "", OutputKind::Clip, "mp4", VideoCodec::H264},
        {"out.mp4", "h264", OutputKind::Clip, "mp4", VideoCodec::H264},
        {"out.MOV", "", OutputKind::Clip, "mov", VideoCodec::HapAlpha},
        {"out.mov", "hap", OutputKind::Clip, "mov", VideoCodec::HapAlpha},
        {"out.mov", "prores", OutputKind::Clip, "mov", VideoCodec::ProRes4444},
        {"out.mov", "hapq", OutputKind::Clip, "mov", VideoCodec::HapQ},
        {"out.mov", "hapqa", OutputKind::Clip, "mov", VideoCodec::HapQAlpha},
        {"out.mov", "h264", OutputKind::Clip, "mov", VideoCodec::H264},
    };
    for (const Case& c : cases) {
        fxhost::OutputFormat format;
        std::string error;
        ASSERT_TRUE(fxhost::chooseOutputFormat(c.path, c.codec, &format, &error)) << c.path << ": " << error;
        EXPECT_EQ(format.kind, c.kind) << c.path;
        EXPECT_EQ(format.container, c.container) << c.path;
        if (c.kind == OutputKind::Clip) {
            EXPECT_EQ(format.codec, c.videoCodec) << c.path << " " << c.codec;
        }
    }

    const struct {
        const char* path;
        const char* codec;
        const char* message;
    } refused[] = {
        {"out.gif", "", ".mp4 (H.264)"},  // the list of what can be written
        {"out", "", ".mov"},
        {"dir.mov/out", "", ".png"},
        {"out.mkv", "", ".mp4"},
        {"out.mp4", "prores", "write a .mov"},
        {"out.mp4", "hap", "write a .mov"},
        {"out.mp4", "hapqa", "write a .mov for HAP"},
        {"out.png", "hap", "--codec"},
    };
    for (const auto& r : refused) {
        fxhost::OutputFormat format;
        std::string error;
        EXPECT_FALSE(fxhost::chooseOutputFormat(r.path, r.codec, &format, &error)) << r.path;
        EXPECT_NE(error.find(r.message), std::string::npos) << r.path << ": " << error;
    }
}

TEST(OutputFormat, SequenceNamesFillThePattern) {
    EXPECT_EQ(fxhost::sequenceFileName("out-%04d.png", 7), "out-0007.png");
    EXPECT_EQ(fxhost::sequenceFileName("a%b/%d.png", 12345), "a%b/12345.png");
    EXPECT_EQ(fxhost::sequenceFileName("f%2d.png", 123), "f123.png");
}

TEST(Progress, LineShowsFramesRateAndTimeLeft) {
    EXPECT_EQ(fxhost::progressLine(50, 200, 2.0), "frame 50/200  25.0 fps  6s left");
    EXPECT_EQ(fxhost::progressLine(7, 0, 1.0), "frame 7  7.0 fps");
    EXPECT_EQ(fxhost::progressLine(0, 10, 0.0), "frame 0/10  0.0 fps");
}

}  // namespace
