#pragma once
// Stage pictures for the stage benchmark, made from cut-outs with known mattes:
// a performer (or two, or three), an object or nothing, on a synthesised stage
// (a dark stage with a soft spot, an LED wall of colour bars, a crowd of shapes,
// a bright backlight) under a light (plain, a red, blue or green wash, low light
// with sensor noise, haze, motion blur), each with the alpha it was composited
// with. The same scene and seed give the same picture, byte for byte. Plain
// functions and values, any thread.
#include "bench/render/stage/StageScore.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fxbench::stage {

// xorshift32: the same numbers for the same seed everywhere.
class Random {
public:
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 12345u) {
        if (state == 0) state = 1;
    }
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    double uniform(double lo = 0, double hi = 1) { return lo + (hi - lo) * (next() >> 8) * (1.0 / 16777216.0); }
    // About normal, with unit deviation (a sum of four uniforms).
    double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }

private:
    uint32_t state;
};

// A cut-out: straight colour and alpha, 0..1, top row first, trimmed to where
// its alpha is.
struct Cutout {
    int width = 0, height = 0;
    std::vector<float> rgb;    // width x height x 3
    std::vector<float> alpha;  // width x height
};

// The picture where the grey matte (same size) says so. False, with the reason.
bool loadCutout(const std::string& picture, const std::string& matte, Cutout* out, std::string* error);
// Plain shapes (a disc, a box, a triangle in three colours side by side): an
// object that is no person and was never photographed.
Cutout plainShapes();

enum class Background { DarkStage, LedWall, Crowd, Backlight };
enum class Light { Plain, RedWash, BlueWash, GreenWash, LowLight, Haze, MotionBlur };
const char* nameOf(Background background);
const char* nameOf(Light light);

// One cut-out in the scene: its height as a share of the frame's, its centre's
// x and its bottom edge's y as shares of the frame (y down).
struct Placement {
    const Cutout* cutout = nullptr;
    double heightShare = 1;
    double centreX = 0.5, bottomY = 1;
    bool person = true;  // scored as a performer; otherwise an object
};

// Where a cut-out `size` of the frame high may stand between the shares lo and
// hi of the frame's width: its centre so that it stays inside, its bottom at
// the frame's foot when it is large, drawn from `random`.
Placement placeCutout(const Cutout& cutout, double size, const Frame& frame, double lo, double hi, Random& random);

struct Scene {
    Frame frame{1280, 720};
    Background background = Background::DarkStage;
    Light light = Light::Plain;
    std::vector<Placement> items;
    uint32_t seed = 1;
};

// The composite and what is known of it, top row first.
struct Picture {
    Frame frame;
    std::vector<uint8_t> rgba;       // opaque RGBA8
    std::vector<Mask> performers;    // each performer's alpha as it was composited, in item order
    Mask people;                     // the union of the performers
};

Picture compose(const Scene& scene);

}  // namespace fxbench::stage
