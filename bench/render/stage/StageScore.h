#pragma once
// How a person mask compares with the known mattes of the performers in a
// picture: whether each performer is found, the overlap, the boundary's F score,
// and whether the mask claims a person where there is none. Masks are bytes of
// one frame (0..255, rows in any order as long as all masks of a frame share
// it); a pixel belongs to a mask at 128 and above. Plain functions, any thread.
#include <cstdint>
#include <vector>

namespace fxbench::stage {

struct Frame {
    int width = 0, height = 0;
};

using Mask = std::vector<uint8_t>;  // width x height bytes

// Share of the performer's pixels that the mask covers (1 for a performer of no pixels).
double recall(const Mask& performer, const Mask& mask);

// A performer is found when the mask covers at least half of its pixels.
constexpr double kFoundRecall = 0.5;
bool found(const Mask& performer, const Mask& mask);

// Intersection over union (1 when both are empty).
double iou(const Mask& truth, const Mask& mask);

// The boundary F score with a tolerance in pixels: boundary pixels are those of
// a mask with a 4-neighbour outside it (the frame's own edge is no boundary); a
// boundary pixel of one mask counts as matched when one of the other's lies
// within `tolerance` (Euclidean). F is the harmonic mean of the matched shares
// of the mask's boundary (precision) and of the truth's (recall); 1 when neither
// has a boundary, 0 when only one has.
double boundaryF(const Mask& truth, const Mask& mask, Frame frame, double tolerance);

// The tolerance for a frame: 2 px at 720 rows, in proportion to the height.
double boundaryTolerance(Frame frame);

// A false person: a connected region (8-neighbours) of the mask, counting only
// its pixels farther than `margin` from every performer's pixel, larger than
// 1/400 of the frame. `people` is the union of the performers (empty: none).
constexpr double kFalsePersonShare = 1.0 / 400.0;
bool falsePerson(const Mask& people, const Mask& mask, Frame frame, int margin);

// The margin for a frame: 2 % of its height, past which a mask spilling off a
// performer counts as a region of its own.
int falsePersonMargin(Frame frame);

}  // namespace fxbench::stage
