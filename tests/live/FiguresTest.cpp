// The panel's figures: frame times over the last second, the tempo and bar phase
// that tap tempo hands the plugin, and the units sliders learn from display texts.
#include "host/common/DisplayUnit.h"
#include "host/live/FrameTimes.h"
#include "host/live/TapTempo.h"
#include "host/live/WindowSize.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FrameTimes, MedianAndWorstOfTheLastSecond) {
    fxlive::FrameTimes times;
    EXPECT_EQ(times.figures().count, 0);
    // A slow frame first, then it falls out of the window.
    times.record(0.0, 0.200);
    for (int i = 1; i <= 4; ++i) times.record(0.1 * i, 0.010 * i);  // 10, 20, 30, 40 ms
    fxlive::FrameTimes::Figures f = times.figures();
    EXPECT_EQ(f.count, 5);
    EXPECT_DOUBLE_EQ(f.median, 0.030);
    EXPECT_DOUBLE_EQ(f.worst, 0.200);

    times.record(1.05, 0.015);  // the frame at 0.0 is now more than a second old
    f = times.figures();
    EXPECT_EQ(f.count, 5);
    EXPECT_DOUBLE_EQ(f.worst, 0.040);
    EXPECT_DOUBLE_EQ(f.median, 0.020);  // of 10, 15, 20, 30, 40 ms

    times.record(1.06, 0.050);  // an even count: the mean of the middle two
    EXPECT_DOUBLE_EQ(times.figures().median, (0.020 + 0.030) / 2);
}

// Frames drawn back to back at 60 Hz, then a long idle on a still picture, then
// a few frames after a key: the idle is no frame's time.
TEST(FrameIntervals, TheWaitOfAnIdleWindowIsNoFramesTime) {
    fxlive::FrameIntervals intervals;
    for (int i = 0; i < 3; ++i) intervals.drawn(i / 60.0);
    intervals.paused();  // nothing to draw: the window waits for input
    for (int i = 0; i < 3; ++i) intervals.drawn(12.45 + i / 60.0);
    const fxlive::FrameTimes::Figures figures = intervals.figures();
    EXPECT_EQ(figures.count, 2);  // those of the last second
    EXPECT_NEAR(figures.median, 1 / 60.0, 1e-9);
    EXPECT_NEAR(figures.worst, 1 / 60.0, 1e-9);
}

// The first window: the panel and the output at its size where the work area
// has room, else scaled down as a whole; never smaller than the smallest window.
TEST(FirstWindow, FitsTheWorkArea) {
    const struct {
        int outputWidth, outputHeight, outputs, areaWidth, areaHeight;
        int width, height;
    } cases[] = {
        {512, 512, 1, 1920, 1080, 380 + 512, 720},     // room to spare
        {1920, 1080, 1, 1920, 1080, 1920, 866},        // a 1080p clip beside the panel
        {1080, 1920, 1, 1920, 1080, 380 + 607, 1080},  // portrait: the height decides
        {1920, 1080, 2, 3840, 2160, 3840, 973},        // output and input side by side
        {1920, 1080, 1, 1280, 680, 1280, 680},         // a small screen's work area: the panel needs its height
        {64, 48, 1, 1920, 1080, 640, 720},             // the smallest window
        {1920, 1080, 1, 0, 0, 380 + 1920, 1080},       // no work area known
    };
    for (const auto& c : cases) {
        fxlive::WindowLayout layout;
        layout.panelWidth = 380;
        layout.outputWidth = c.outputWidth;
        layout.outputHeight = c.outputHeight;
        layout.outputs = c.outputs;
        layout.minWidth = 640;
        layout.minHeight = 360;
        layout.areaWidth = c.areaWidth;
        layout.areaHeight = c.areaHeight;
        const fxlive::WindowSize size = fxlive::firstWindowSize(layout);
        EXPECT_EQ(size.width, c.width) << c.outputWidth << "x" << c.outputHeight << " in " << c.areaWidth;
        EXPECT_EQ(size.height, c.height) << c.outputWidth << "x" << c.outputHeight << " in " << c.areaWidth;
    }
}

TEST(TapTempo, TempoAndPhaseFromTaps) {
    fxlive::TapTempo tempo;
    EXPECT_FLOAT_EQ(tempo.at(1.0).bpm, fxlive::TapTempo::kDefaultBpm);
    EXPECT_NEAR(tempo.at(1.0).barPhase, 0.5f, 1e-6);  // 120 BPM: a bar is 2 s

    for (double t : {10.0, 10.5, 11.0, 11.5}) tempo.tap(t);
    EXPECT_FLOAT_EQ(tempo.at(12.0).bpm, 120.0f);
    EXPECT_NEAR(tempo.at(12.0).barPhase, 0.0f, 1e-6);  // the first tap of the run is a downbeat
    EXPECT_NEAR(tempo.at(12.5).barPhase, 0.25f, 1e-6);

    // Slower taps after a pause start a new run with its own downbeat.
    for (double t : {20.0, 21.0, 22.0}) tempo.tap(t);
    EXPECT_EQ(tempo.tapsInRun(), 3);
    EXPECT_FLOAT_EQ(tempo.at(22.0).bpm, 60.0f);
    EXPECT_NEAR(tempo.at(22.0).barPhase, 0.5f, 1e-6);

    // A long run keeps only the latest taps, so the tempo follows a change.
    fxlive::TapTempo following;
    double t = 0;
    for (int i = 0; i < 20; ++i) following.tap(t += 0.5);
    for (int i = 0; i < fxlive::TapTempo::kTapsKept; ++i) following.tap(t += 0.4);
    EXPECT_NEAR(following.at(t).bpm, 150.0f, 1e-3);
    EXPECT_EQ(following.tapsInRun(), fxlive::TapTempo::kTapsKept);
}

}  // namespace

namespace {

TEST(DisplayUnit, LearntFromTheTextsAtZeroHalfAndOne) {
    const struct {
        const char *zero, *half, *one;
        bool known;
        double atZero, atOne;
        const char* format;
    } cases[] = {
        {"0 %", "50 %", "100 %", true, 0, 100, "%.0f %%"},
        {"0", "50", "100", true, 0, 100, "%.0f"},
        {"-12.0 dB", "-6.0 dB", "0.0 dB", true, -12, 0, "%.1f dB"},
        {"100", "50", "0", true, 100, 0, "%.0f"},  // a reversed range
        {"1/4 bar", "2 bars", "4 bars", false, 0, 1, ""},
        {"0.00", "0.50", "1.00", true, 0, 1, "%.2f"},
        {"1", "10", "100", false, 0, 1, ""},  // not linear
        {"Off", "Half", "On", false, 0, 1, ""},
        {"0 %", "50 %", "100 px", false, 0, 1, ""},
        {"5", "5", "5", false, 0, 1, ""},
        {"1e2", "1e3", "1e4", false, 0, 1, ""},
        {"", "", "", false, 0, 1, ""},
    };
    for (const auto& c : cases) {
        const fxhost::DisplayUnit unit = fxhost::learnDisplayUnit(c.zero, c.half, c.one);
        EXPECT_EQ(unit.known, c.known) << c.zero << " " << c.half << " " << c.one;
        if (!c.known) continue;
        EXPECT_EQ(unit.atZero, c.atZero) << c.zero;
        EXPECT_EQ(unit.atOne, c.atOne) << c.one;
        EXPECT_EQ(unit.format(), c.format) << c.one;
        EXPECT_FLOAT_EQ(unit.value(unit.shown(0.25f)), 0.25f) << c.one;
    }
}

// A value is read in the unit shown, the suffix optional; written, it reads back exactly.
TEST(DisplayUnit, ReadsAndWritesNumbersInItsUnit) {
    const fxhost::DisplayUnit percent = fxhost::learnDisplayUnit("0 %", "50 %", "100 %");
    const fxhost::DisplayUnit decibels = fxhost::learnDisplayUnit("-12.0 dB", "-6.0 dB", "0.0 dB");
    const struct {
        const fxhost::DisplayUnit& unit;
        const char* text;
        bool read;
        double shown;
    } cases[] = {
        {percent, "80", true, 80},       {percent, "80%", true, 80},   {percent, " 80 % ", true, 80},
        {percent, "12.5 %", true, 12.5}, {percent, "80 px", false, 0}, {percent, "eighty", false, 0},
        {percent, "", false, 0},         {percent, "1e2", false, 0},   {decibels, "-3 dB", true, -3},
        {decibels, "-3db", true, -3},    {decibels, "-3 %", false, 0},
    };
    for (const auto& c : cases) {
        double shown = -1;
        EXPECT_EQ(c.unit.read(c.text, &shown), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(shown, c.shown) << c.text;
        }
    }
    EXPECT_EQ(percent.text(0.55f), "55 %");
    EXPECT_EQ(decibels.text(0.75f), "-3.0 dB");
    EXPECT_EQ(percent.exactText(0.25f), "25%");
    for (const float value : {0.0f, 1.0f, 0.1f, std::nextafter(1.0f / 13, 1.0f), 1e-7f, 0.999999f})
        for (const fxhost::DisplayUnit* unit : {&percent, &decibels}) {
            double shown = -1;
            ASSERT_TRUE(unit->read(unit->exactText(value), &shown)) << unit->exactText(value);
            EXPECT_EQ(unit->value(shown), value) << unit->exactText(value);
        }
}

}  // namespace
