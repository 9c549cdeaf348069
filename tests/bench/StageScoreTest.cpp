// The stage benchmark's scores on masks drawn by hand: what counts as found,
// the overlap, the boundary's F score and its tolerance, and the false-person
// rule with its margin around performers and its least area.
#include "bench/render/stage/StageScore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fxbench::stage::Frame;
using fxbench::stage::Mask;

// A mask drawn as rows of text: '#' is on, '.' is off (128 and 127: the
// threshold is what counts).
Mask drawn(const std::vector<std::string>& rows) {
    Mask mask;
    for (const std::string& row : rows)
        for (char c : row) mask.push_back(c == '#' ? 128 : 127);
    return mask;
}

// Columns [from, to) on across a frame.
Mask columns(Frame frame, int from, int to) {
    Mask mask(size_t(frame.width) * frame.height, 0);
    for (int y = 0; y < frame.height; ++y)
        for (int x = from; x < to; ++x) mask[size_t(y) * frame.width + x] = 255;
    return mask;
}

TEST(StageScore, FoundNeedsHalfThePerformer) {
    const Mask performer = drawn({"####", "####"});
    const struct {
        std::vector<std::string> mask;
        double recall;
        bool found;
    } cases[] = {
        {{"####", "####"}, 1.0, true},
        {{"##..", "##.."}, 0.5, true},
        {{"###.", "...."}, 0.375, false},
        {{"....", "...."}, 0.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(fxbench::stage::recall(performer, drawn(c.mask)), c.recall) << c.mask[0];
        EXPECT_EQ(fxbench::stage::found(performer, drawn(c.mask)), c.found) << c.mask[0];
    }
    EXPECT_DOUBLE_EQ(fxbench::stage::recall(drawn({"...."}), drawn({"##.."})), 1.0) << "no performer to miss";
}

TEST(StageScore, IouCountsBothOverEither) {
    const struct {
        std::vector<std::string> truth, mask;
        double iou;
    } cases[] = {
        {{"##..", "##.."}, {"##..", "##.."}, 1.0},
        {{"##..", "##.."}, {"..##", "..##"}, 0.0},
        {{"##..", "##.."}, {"###.", "###."}, 4.0 / 6.0},
        {{"####", "...."}, {"##..", "...."}, 0.5},
        {{"....", "...."}, {"....", "...."}, 1.0},  // nothing and nothing agree
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(fxbench::stage::iou(drawn(c.truth), drawn(c.mask)), c.iou);
}

// A performer standing at the frame's edge has no boundary there; an edge
// moved by the tolerance still matches, one pixel more does not.
TEST(StageScore, BoundaryFMatchesEdgesWithinTheTolerance) {
    const Frame frame{40, 12};
    const Mask truth = columns(frame, 0, 20);  // its one edge: column 19
    const struct {
        int to;  // the mask's columns [0, to)
        double tolerance;
        double f;
    } cases[] = {
        {20, 2, 1.0}, {22, 2, 1.0}, {23, 2, 0.0}, {23, 3, 1.0}, {17, 2, 0.0}, {40, 2, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(fxbench::stage::boundaryF(truth, columns(frame, 0, c.to), frame, c.tolerance), c.f)
            << "mask to column " << c.to << ", tolerance " << c.tolerance;
    const Mask everywhere = columns(frame, 0, 40), nowhere = columns(frame, 0, 0);
    EXPECT_DOUBLE_EQ(fxbench::stage::boundaryF(everywhere, everywhere, frame, 2), 1.0) << "the frame's edge is none";
    EXPECT_DOUBLE_EQ(fxbench::stage::boundaryF(nowhere, nowhere, frame, 2), 1.0);
    EXPECT_DOUBLE_EQ(fxbench::stage::boundaryF(nowhere, truth, frame, 2), 0.0) << "a boundary where there is none";
}

// Half of a mask's edge pixels on the truth's, the other half far off:
// precision 1/2 and recall 1, F 2/3.
TEST(StageScore, BoundaryFIsTheHarmonicMeanOfPrecisionAndRecall) {
    const Frame frame{40, 12};
    const Mask truth = columns(frame, 0, 20);
    Mask mask = truth;
    for (int x = 30; x < 40; ++x)  // a block at the right: its own edge pixels lie far from the truth's
        for (int y = 0; y < frame.height; ++y) mask[size_t(y) * frame.width + x] = 255;
    // Edge pixels: the truth's column 19 (12) and the block's column 30 (12).
    EXPECT_NEAR(fxbench::stage::boundaryF(truth, mask, frame, 2), 2 * 0.5 * 1.0 / 1.5, 1e-12);
}

TEST(StageScore, ToleranceAndMarginGrowWithTheFrame) {
    EXPECT_DOUBLE_EQ(fxbench::stage::boundaryTolerance({1280, 720}), 2.0);
    EXPECT_DOUBLE_EQ(fxbench::stage::boundaryTolerance({1920, 1080}), 3.0);
    EXPECT_EQ(fxbench::stage::falsePersonMargin({1280, 720}), 14);
    EXPECT_EQ(fxbench::stage::falsePersonMargin({1920, 1080}), 22);
}

// A 40 x 40 frame: a false person is a region of more than 1600 / 400 = 4
// pixels, counting only those more than the margin (2) from a performer.
TEST(StageScore, FalsePersonIsARegionAwayFromEveryPerformer) {
    const Frame frame{40, 40};
    const auto at = [&](std::vector<std::pair<int, int>> pixels) {
        Mask mask(size_t(frame.width) * frame.height, 0);
        for (const auto& [x, y] : pixels) mask[size_t(y) * frame.width + x] = 255;
        return mask;
    };
    const Mask performer = at({{5, 5}});
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> mask;
        bool falsePerson;
    } cases[] = {
        {"five in a row, far off", {{20, 20}, {21, 20}, {22, 20}, {23, 20}, {24, 20}}, true},
        {"four in a row, far off", {{20, 20}, {21, 20}, {22, 20}, {23, 20}}, false},
        {"five corner to corner (8-neighbours)", {{20, 20}, {21, 21}, {22, 22}, {23, 23}, {24, 24}}, true},
        {"three and three apart", {{20, 20}, {21, 20}, {22, 20}, {20, 30}, {21, 30}, {22, 30}}, false},
        {"five within the margin", {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}, false},
        // Seven from the performer on: (3..7, 5) are near it, (8, 5) and (9, 5) are not.
        {"seven spilling off it, two beyond the margin", {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}},
         false},
        {"ten spilling off it, five beyond the margin",
         {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}, {11, 5}, {12, 5}},
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fxbench::stage::falsePerson(performer, at(c.mask), frame, 2), c.falsePerson) << c.name;
    EXPECT_TRUE(fxbench::stage::falsePerson({}, at(cases[0].mask), frame, 2)) << "no performer at all";
    EXPECT_FALSE(fxbench::stage::falsePerson({}, at({}), frame, 2)) << "an empty mask";
}

}  // namespace
