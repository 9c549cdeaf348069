#include "bench/render/stage/StageScenes.h"

#include "host/common/ImageFile.h"

#include <algorithm>
#include <cmath>

namespace fxbench::stage {
namespace {

// A cut-out at its place in the frame: premultiplied colour and alpha.
struct Layer {
    int width = 0, height = 0;
    std::vector<float> colour;  // premultiplied, x 3
    std::vector<float> alpha;
};

// A frame being made: straight colour, 0..1, top row first.
struct Canvas {
    Frame frame;
    std::vector<float> rgb;
    float* at(int x, int y) { return &rgb[(size_t(y) * frame.width + x) * 3]; }
};

// One output sample's source taps: an area average when shrinking, linear when
// enlarging.
using Taps = std::vector<std::pair<int, float>>;

std::vector<Taps> tapsFor(int from, int to) {
    std::vector<Taps> all(static_cast<size_t>(to));
    const double scale = double(to) / from;
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) / scale;
        Taps& taps = all[size_t(i)];
        if (scale < 1) {
            const double lo = centre - 0.5 / scale, hi = centre + 0.5 / scale;
            for (int j = std::max(0, int(std::floor(lo))); j < std::min(from, int(std::ceil(hi))); ++j) {
                const double overlap = std::min(hi, j + 1.0) - std::max(lo, double(j));
                if (overlap > 0) taps.emplace_back(j, float(overlap));
            }
        } else {
            const double s = centre - 0.5;
            const int j = int(std::floor(s));
            const float f = float(s - j);
            taps.emplace_back(std::clamp(j, 0, from - 1), 1 - f);
            taps.emplace_back(std::clamp(j + 1, 0, from - 1), f);
        }
        float sum = 0;
        for (const auto& tap : taps) sum += tap.second;
        for (auto& tap : taps) tap.second /= sum;
    }
    return all;
}

// Resamples `channels` interleaved planes of w x h to tw x th, rows then columns.
std::vector<float> resample(const std::vector<float>& in, int w, int h, int channels, int tw, int th) {
    const std::vector<Taps> across = tapsFor(w, tw), down = tapsFor(h, th);
    std::vector<float> rows(size_t(tw) * h * channels, 0.0f), out(size_t(tw) * th * channels, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < tw; ++x)
            for (const auto& [j, weight] : across[size_t(x)])
                for (int c = 0; c < channels; ++c)
                    rows[(size_t(y) * tw + x) * channels + c] += weight * in[(size_t(y) * w + j) * channels + c];
    for (int y = 0; y < th; ++y)
        for (const auto& [j, weight] : down[size_t(y)])
            for (int x = 0; x < tw; ++x)
                for (int c = 0; c < channels; ++c)
                    out[(size_t(y) * tw + x) * channels + c] += weight * rows[(size_t(j) * tw + x) * channels + c];
    return out;
}

// The cut-out at `height` rows, its colour premultiplied and times `brightness`.
Layer layerOf(const Cutout& cutout, int height, float brightness) {
    Layer layer;
    layer.height = std::max(1, height);
    layer.width = std::max(1, int(std::lround(double(cutout.width) * layer.height / cutout.height)));
    std::vector<float> premultiplied(cutout.rgb.size());
    for (size_t i = 0; i < cutout.alpha.size(); ++i)
        for (int c = 0; c < 3; ++c) premultiplied[i * 3 + c] = cutout.rgb[i * 3 + c] * cutout.alpha[i] * brightness;
    layer.colour = resample(premultiplied, cutout.width, cutout.height, 3, layer.width, layer.height);
    layer.alpha = resample(cutout.alpha, cutout.width, cutout.height, 1, layer.width, layer.height);
    return layer;
}

// A horizontal box blur `length` pixels long, the layer widened to hold it: a
// performer moving sideways during the exposure.
Layer smeared(const Layer& in, int length) {
    Layer out;
    out.width = in.width + length - 1;
    out.height = in.height;
    out.colour.assign(size_t(out.width) * out.height * 3, 0.0f);
    out.alpha.assign(size_t(out.width) * out.height, 0.0f);
    const float share = 1.0f / float(length);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const size_t from = size_t(y) * in.width + x;
            for (int k = 0; k < length; ++k) {
                const size_t to = size_t(y) * out.width + x + k;
                out.alpha[to] += in.alpha[from] * share;
                for (int c = 0; c < 3; ++c) out.colour[to * 3 + c] += in.colour[from * 3 + c] * share;
            }
        }
    return out;
}

float smoothstep(float lo, float hi, float v) {
    const float t = std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

void darkStage(Canvas& canvas, const Scene& scene, Random& random) {
    const Frame f = canvas.frame;
    // The spot lights the first item, or the middle of an empty stage.
    double spotX = 0.5 + random.uniform(-0.1, 0.1), spotY = 0.55;
    double radius = 0.3;
    if (!scene.items.empty()) {
        const Placement& p = scene.items.front();
        spotX = p.centreX;
        spotY = p.bottomY - p.heightShare * 0.5;
        radius = std::max(0.2, p.heightShare * 0.6);
    }
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double dx = (x + 0.5) / f.height - spotX * f.width / f.height, dy = (y + 0.5) / f.height - spotY;
            const float spot = float(0.3 * std::exp(-(dx * dx + dy * dy) / (2 * radius * radius)));
            const float floor = 0.025f * smoothstep(0.65f, 1.0f, float(y) / f.height);
            float* p = canvas.at(x, y);
            p[0] = 0.015f + floor + spot;
            p[1] = 0.015f + floor + spot * 0.93f;
            p[2] = 0.02f + floor + spot * 0.82f;
        }
}

void ledWall(Canvas& canvas, Random& random) {
    static const float kBars[7][3] = {{0.85f, 0.85f, 0.85f}, {0.85f, 0.85f, 0.1f}, {0.1f, 0.85f, 0.85f},
                                      {0.1f, 0.85f, 0.1f},   {0.85f, 0.1f, 0.85f}, {0.85f, 0.1f, 0.1f},
                                      {0.1f, 0.1f, 0.85f}};
    const Frame f = canvas.frame;
    const int first = int(random.next() % 7);
    const int pitch = std::max(3, int(std::lround(f.height / 180.0)));  // the LEDs' grid
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const float* bar = kBars[(first + x * 7 / f.width) % 7];
            const float grid = (x % pitch == 0 || y % pitch == 0) ? 0.55f : 1.0f;
            float* p = canvas.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = bar[c] * grid;
        }
}

void fillDisc(Canvas& canvas, double cx, double cy, double rx, double ry, const float colour[3]) {
    const Frame f = canvas.frame;
    for (int y = std::max(0, int(cy - ry)); y < std::min(f.height, int(cy + ry) + 1); ++y)
        for (int x = std::max(0, int(cx - rx)); x < std::min(f.width, int(cx + rx) + 1); ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy > 1) continue;
            std::copy_n(colour, 3, canvas.at(x, y));
        }
}

// Heads and shoulders of an audience in the lower part, and held-up lights and
// signs of many colours above them, over a dim backdrop.
void crowd(Canvas& canvas, Random& random) {
    const Frame f = canvas.frame;
    for (int y = 0; y < f.height; ++y) {
        const float t = float(y) / f.height;
        for (int x = 0; x < f.width; ++x) {
            float* p = canvas.at(x, y);
            p[0] = 0.10f - 0.06f * t;
            p[1] = 0.10f - 0.06f * t;
            p[2] = 0.16f - 0.10f * t;
        }
    }
    for (int k = 0; k < 24; ++k) {
        const float colour[3] = {float(random.uniform(0.3, 1)), float(random.uniform(0.2, 1)),
                                 float(random.uniform(0.2, 1))};
        const double r = random.uniform(0.01, 0.04) * f.height;
        fillDisc(canvas, random.uniform(0, f.width), random.uniform(0.1, 0.6) * f.height, r * random.uniform(0.6, 2),
                 r, colour);
    }
    for (int k = 0; k < 70; ++k) {
        const float shade = float(random.uniform(0.03, 0.2));
        const float colour[3] = {shade * float(random.uniform(0.8, 1.2)), shade, shade * float(random.uniform(0.8, 1.3))};
        const double head = random.uniform(0.025, 0.05) * f.height;
        const double x = random.uniform(0, f.width), y = random.uniform(0.68, 0.95) * f.height;
        fillDisc(canvas, x, y + 2.2 * head, 2.0 * head, 1.4 * head, colour);
        fillDisc(canvas, x, y, head * 0.85, head, colour);
    }
}

void backlight(Canvas& canvas, Random& random) {
    const Frame f = canvas.frame;
    const double gx = (0.5 + random.uniform(-0.15, 0.15)) * f.width, gy = 0.3 * f.height, r = 0.5 * f.height;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const double dx = x - gx, dy = y - gy;
            const float glow = float(0.35 * std::exp(-(dx * dx + dy * dy) / (2 * r * r)));
            // Three beams fanning out from above the glow.
            const double angle = std::atan2(dx, std::max(1.0, dy + 0.3 * f.height));
            const float beam = 0.08f * float(std::pow(std::fabs(std::cos(angle * 6)), 8));
            float* p = canvas.at(x, y);
            p[0] = 0.78f + glow + beam;
            p[1] = 0.78f + glow + beam;
            p[2] = 0.84f + glow + beam;
        }
}

void paintBackground(Canvas& canvas, const Scene& scene, Random& random) {
    switch (scene.background) {
        case Background::DarkStage: return darkStage(canvas, scene, random);
        case Background::LedWall: return ledWall(canvas, random);
        case Background::Crowd: return crowd(canvas, random);
        case Background::Backlight: return backlight(canvas, random);
    }
}

// How bright the stage lights a cut-out: a dark stage's spot is dimmer than
// daylight; a backlight leaves its front in shade.
float brightnessOn(Background background) {
    switch (background) {
        case Background::DarkStage: return 0.75f;
        case Background::Backlight: return 0.45f;
        default: return 1.0f;
    }
}

// Lays `layer` over the canvas with its top-left corner at (left, top); returns
// its alpha as laid, at frame size.
Mask laid(Canvas& canvas, const Layer& layer, int left, int top) {
    const Frame f = canvas.frame;
    Mask alpha(size_t(f.width) * f.height, 0);
    for (int y = 0; y < layer.height; ++y) {
        const int fy = top + y;
        if (fy < 0 || fy >= f.height) continue;
        for (int x = 0; x < layer.width; ++x) {
            const int fx = left + x;
            if (fx < 0 || fx >= f.width) continue;
            const size_t from = size_t(y) * layer.width + x;
            const float a = std::clamp(layer.alpha[from], 0.0f, 1.0f);
            float* p = canvas.at(fx, fy);
            for (int c = 0; c < 3; ++c) p[c] = layer.colour[from * 3 + c] + p[c] * (1 - a);
            alpha[size_t(fy) * f.width + fx] = uint8_t(std::lround(a * 255));
        }
    }
    return alpha;
}

void applyLight(Canvas& canvas, Light light, Random& random) {
    const auto each = [&](auto&& change) {
        for (int y = 0; y < canvas.frame.height; ++y)
            for (int x = 0; x < canvas.frame.width; ++x) change(canvas.at(x, y), y);
    };
    const auto wash = [&](float r, float g, float b) {
        each([&](float* p, int) {
            p[0] *= r;
            p[1] *= g;
            p[2] *= b;
        });
    };
    switch (light) {
        case Light::Plain:
        case Light::MotionBlur: return;
        case Light::RedWash: return wash(1.0f, 0.22f, 0.18f);
        case Light::BlueWash: return wash(0.2f, 0.3f, 1.0f);
        case Light::GreenWash: return wash(0.2f, 1.0f, 0.3f);
        case Light::LowLight:
            // A fifth of the light, and a sensor's noise: about 3 levels a channel.
            return each([&](float* p, int) {
                const float luma = float(random.normal()) * 0.008f;
                for (int c = 0; c < 3; ++c) p[c] = p[c] * 0.2f + luma + float(random.normal()) * 0.01f;
            });
        case Light::Haze:
            // Smoke in the beams: 40 % of a blue-grey veil, thicker towards the top.
            return each([&](float* p, int y) {
                const float veil = 0.4f + 0.15f * (1.0f - float(y) / float(canvas.frame.height));
                const float haze[3] = {0.55f, 0.57f, 0.62f};
                for (int c = 0; c < 3; ++c) p[c] = p[c] * (1 - veil) + haze[c] * veil;
            });
    }
}

}  // namespace

bool loadCutout(const std::string& picture, const std::string& matte, Cutout* out, std::string* error) {
    fxhost::Image colour, grey;
    if (!fxhost::loadImage(picture, &colour, error) || !fxhost::loadImage(matte, &grey, error)) return false;
    if (colour.width != grey.width || colour.height != grey.height) {
        *error = "'" + matte + "' is not the size of '" + picture + "'";
        return false;
    }
    // Images are bottom row first; where the matte is, top row first.
    int x0 = colour.width, y0 = colour.height, x1 = -1, y1 = -1;
    const auto alphaAt = [&](int x, int y) {
        return grey.rgba[(size_t(colour.height - 1 - y) * colour.width + x) * 4] / 255.0f;
    };
    for (int y = 0; y < colour.height; ++y)
        for (int x = 0; x < colour.width; ++x)
            if (alphaAt(x, y) > 0) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) {
        *error = "'" + matte + "' is empty";
        return false;
    }
    out->width = x1 - x0 + 1;
    out->height = y1 - y0 + 1;
    out->rgb.resize(size_t(out->width) * out->height * 3);
    out->alpha.resize(size_t(out->width) * out->height);
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            const size_t to = size_t(y) * out->width + x;
            const int sx = x0 + x, sy = y0 + y;
            const uint8_t* from = &colour.rgba[(size_t(colour.height - 1 - sy) * colour.width + sx) * 4];
            for (int c = 0; c < 3; ++c) out->rgb[to * 3 + c] = from[c] / 255.0f;  // the portrait is opaque
            out->alpha[to] = alphaAt(sx, sy);
        }
    return true;
}

Cutout plainShapes() {
    Cutout shapes;
    shapes.width = 660;
    shapes.height = 200;
    shapes.rgb.assign(size_t(shapes.width) * shapes.height * 3, 0.0f);
    shapes.alpha.assign(size_t(shapes.width) * shapes.height, 0.0f);
    const float red[3] = {0.85f, 0.15f, 0.1f}, slate[3] = {0.35f, 0.4f, 0.5f}, yellow[3] = {0.95f, 0.85f, 0.2f};
    // 4 x 4 samples a pixel give the edges their coverage.
    for (int y = 0; y < shapes.height; ++y)
        for (int x = 0; x < shapes.width; ++x) {
            float cover = 0;
            const float* colour = x < 220 ? red : x < 440 ? slate : yellow;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const float sx = x + (i + 0.5f) / 4, sy = y + (j + 0.5f) / 4;
                    bool in = false;
                    if (x < 220) in = (sx - 110) * (sx - 110) + (sy - 100) * (sy - 100) <= 95 * 95;
                    else if (x < 440) in = sx >= 240 && sx <= 420 && sy >= 30 && sy <= 190;
                    else in = sy >= 10 && sy <= 195 && std::fabs(sx - 550) <= (sy - 10) * 0.55f;
                    cover += in ? 1.0f / 16 : 0;
                }
            const size_t at = size_t(y) * shapes.width + x;
            shapes.alpha[at] = cover;
            std::copy_n(colour, 3, &shapes.rgb[at * 3]);
        }
    return shapes;
}

const char* nameOf(Background background) {
    switch (background) {
        case Background::DarkStage: return "dark-stage";
        case Background::LedWall: return "led-wall";
        case Background::Crowd: return "crowd";
        case Background::Backlight: return "backlight";
    }
    return "?";
}

const char* nameOf(Light light) {
    switch (light) {
        case Light::Plain: return "plain";
        case Light::RedWash: return "red";
        case Light::BlueWash: return "blue";
        case Light::GreenWash: return "green";
        case Light::LowLight: return "low";
        case Light::Haze: return "haze";
        case Light::MotionBlur: return "blur";
    }
    return "?";
}

Picture compose(const Scene& scene) {
    Random random(scene.seed);
    Canvas canvas{scene.frame, std::vector<float>(size_t(scene.frame.width) * scene.frame.height * 3)};
    paintBackground(canvas, scene, random);
    Picture picture;
    picture.frame = scene.frame;
    picture.people.assign(size_t(scene.frame.width) * scene.frame.height, 0);
    for (const Placement& item : scene.items) {
        const int height = int(std::lround(item.heightShare * scene.frame.height));
        Layer layer = layerOf(*item.cutout, height, brightnessOn(scene.background));
        if (scene.light == Light::MotionBlur)
            layer = smeared(layer, std::max(2, int(std::lround(0.03 * scene.frame.width))));
        const int left = int(std::lround(item.centreX * scene.frame.width - layer.width / 2.0));
        const int top = int(std::lround(item.bottomY * scene.frame.height)) - layer.height;
        Mask alpha = laid(canvas, layer, left, top);
        if (!item.person) continue;
        for (size_t i = 0; i < alpha.size(); ++i) picture.people[i] = std::max(picture.people[i], alpha[i]);
        picture.performers.push_back(std::move(alpha));
    }
    applyLight(canvas, scene.light, random);
    picture.rgba.resize(size_t(scene.frame.width) * scene.frame.height * 4);
    for (size_t i = 0; i < canvas.rgb.size() / 3; ++i) {
        for (int c = 0; c < 3; ++c)
            picture.rgba[i * 4 + c] = uint8_t(std::lround(std::clamp(canvas.rgb[i * 3 + c], 0.0f, 1.0f) * 255));
        picture.rgba[i * 4 + 3] = 255;
    }
    return picture;
}

Placement placeCutout(const Cutout& cutout, double size, const Frame& frame, double lo, double hi, Random& random) {
    Placement p;
    p.cutout = &cutout;
    p.heightShare = size;
    const double halfWidth = size * frame.height * cutout.width / cutout.height / 2 / frame.width;
    p.centreX = random.uniform(std::max(lo + halfWidth, 0.0), std::min(hi - halfWidth, 1.0));
    p.bottomY = size >= 0.99 ? 1.0 : random.uniform(std::max(size + 0.02, size >= 0.5 ? 0.85 : 0.55), 1.0);
    return p;
}

}  // namespace fxbench::stage
