#include "tests/effects/TesseluneReference.h"

#include <algorithm>
#include <cmath>

namespace tessref {
namespace {

struct Vec3 {
    float r, g, b;
};

float fract(float v) { return v - std::floor(v); }

float luma(Vec3 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

Vec3 hsv2rgb(float h, float s, float v) {
    const float offsets[3] = {0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    float out[3];
    for (int i = 0; i < 3; ++i) {
        const float p = std::fabs(fract(h + offsets[i]) * 6.0f - 3.0f);
        const float k = std::clamp(p - 1.0f, 0.0f, 1.0f);
        out[i] = v * (1.0f + (k - 1.0f) * s);
    }
    return {out[0], out[1], out[2]};
}

// Nearest texel of a size-texel axis for a texel centre of another grid.
int nearest(int index, int from, int to) {
    return std::min(static_cast<int>(std::floor((index + 0.5) / from * to)), to - 1);
}

Rgba halfTexel(Rgba t) { return {roundToHalf(t.r), roundToHalf(t.g), roundToHalf(t.b), roundToHalf(t.a)}; }

}  // namespace

float roundToHalf(float value) {
    if (value == 0.0f) return value;
    int exponent = 0;
    std::frexp(value, &exponent);  // |value| in [2^(exponent-1), 2^exponent)
    // Ten mantissa bits after the leading one; below 2^-14 the spacing stays 2^-24.
    const float quantum = std::ldexp(1.0f, std::max(exponent - 11, -24));
    return std::nearbyint(value / quantum) * quantum;
}

SortImage classify(const Frame& frame, const Settings& settings, int sortWidth, int sortHeight) {
    const float* p = settings.params;
    const float lo = 0.9f * p[0];
    const float hi = std::max(p[1], 0.9f * p[0] + 0.05f);
    const float* fl = settings.frameLuma;
    SortImage image{sortWidth, sortHeight, {}};
    for (int y = 0; y < sortHeight; ++y) {
        for (int x = 0; x < sortWidth; ++x) {
            const int fx = nearest(x, sortWidth, frame.width);
            const int fy = nearest(y, sortHeight, frame.height);
            const Rgba s = frame.at(fx, fy);
            const Vec3 c = s.a > 0.002f ? Vec3{s.r / s.a, s.g / s.a, s.b / s.a} : Vec3{0, 0, 0};
            float l = std::clamp((luma(c) - fl[0]) / std::max(fl[2] - fl[0], 0.08f), 0.0f, 1.0f);
            const float m = settings.personMask ? frame.mask[static_cast<size_t>(fy) * frame.width + fx] : 0.0f;
            l = l * (1.0f - m) + l * (1.0f - 0.6f * p[6]) * m;

            Rgba texel;
            if (l > hi) {
                texel = {c.r, c.g, c.b, -1.0f};
            } else if (l < lo) {
                texel = {c.r * 0.05f, c.g * 0.05f, c.b * 0.05f, -2.0f};
            } else {
                const float t = (l - lo) / std::max(hi - lo, 0.01f);
                const float hue = fract(0.62f + (1.17f - 0.62f) * t);
                const Vec3 neon = hsv2rgb(hue, 0.95f, 0.95f);
                const float n = p[4];
                auto channel = [n](float source, float ramp) {
                    return std::clamp(source * 1.4f * (1.0f - n) + ramp * n, 0.0f, 1.0f);
                };
                texel = {channel(c.r, neon.r), channel(c.g, neon.g), channel(c.b, neon.b), t};
            }
            image.texels.push_back(halfTexel(texel));
        }
    }
    return image;
}

int propagate(SortImage& image, const Settings& settings) {
    const int direction = static_cast<int>(std::lround(settings.params[3]));
    const int extent = direction <= 1 ? image.height : image.width;
    const float length = (0.87f * settings.params[2] + 0.03f) * static_cast<float>(extent);
    float perStep;
    if (length > 4.0f) {
        if (extent == 1) return 0;
        perStep = 1.0f / length;
    } else {
        if (extent == 1 || 2.0f * length < 1.0f) return 0;
        perStep = 0.25f;
    }
    // Where each pixel reads its streak source, per unit of step.
    int dx = 0, dy = 0;
    if (direction <= 0)
        dy = 1;  // down: from above
    else if (direction == 1)
        dy = -1;  // up: from below
    else if (direction == 2)
        dx = -1;  // right: from the left
    else
        dx = 1;  // left: from the right

    int passes = 0;
    for (int step = 1;; step *= 2) {
        const float fade = static_cast<float>(step) * perStep;
        std::vector<Rgba> next = image.texels;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const Rgba me = image.texels[static_cast<size_t>(y) * image.width + x];
                const int sx = x + dx * step;
                const int sy = y + dy * step;
                if (me.a < 0.0f || sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
                const Rgba o = image.texels[static_cast<size_t>(sy) * image.width + sx];
                const float k = o.a - fade;
                if (o.a >= 0.0f && k > me.a)
                    next[static_cast<size_t>(y) * image.width + x] = halfTexel({o.r, o.g, o.b, k});
            }
        }
        image.texels = std::move(next);
        ++passes;
        const int following = step * 2;
        if (!(following < extent && static_cast<float>(following) <= 2.0f * length)) break;
    }
    return passes;
}

std::vector<Rgba> look(const Frame& frame, const Settings& settings, const SortImage& sorted) {
    const float* p = settings.params;
    const float width = static_cast<float>(frame.width);
    const float height = static_cast<float>(frame.height);
    const float unit = std::min(width, height) / 1080.0f;
    const float period = std::max(2.0f, height / 640.0f);
    const int brightArea = static_cast<int>(p[5] + 0.5f);
    const float mix = std::clamp(settings.mix, 0.0f, 1.0f);
    std::vector<Rgba> out;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const float px = x + 0.5f;
            const float py = y + 0.5f;
            const Rgba src = frame.at(x, y);
            const Rgba s = sorted.texels[static_cast<size_t>(nearest(y, frame.height, sorted.height)) * sorted.width +
                                         nearest(x, frame.width, sorted.width)];
            float alpha = src.a;
            Vec3 col;
            if (s.a < -1.5f) {
                col = {0.027f, 0.016f, 0.027f};
            } else if (s.a < -0.5f) {
                if (brightArea == 0) {
                    const float cellX = std::floor(px / (22.0f * unit));
                    const float cellY = std::floor((height - py) / (22.0f * unit));
                    const bool light = std::fmod(cellX + cellY, 2.0f) < 0.5f;
                    col = light ? Vec3{0.863f, 0.863f, 0.847f} : Vec3{0.702f, 0.698f, 0.706f};
                } else if (brightArea == 1) {
                    col = {0.93f, 0.93f, 0.93f};
                } else if (brightArea == 2) {
                    col = {0, 0, 0};
                    alpha = 0;
                } else {
                    col = src.a > 0.0001f ? Vec3{src.r / src.a, src.g / src.a, src.b / src.a} : Vec3{0, 0, 0};
                }
            } else {
                col = {s.r, s.g, s.b};
            }
            const float wave = 0.5f + 0.5f * std::cos(6.2831853f * px / period);
            const float scan = 1.0f - p[7] * 0.22f * wave;
            const Rgba effect = {std::clamp(col.r * scan * alpha, 0.0f, 1.0f),
                                 std::clamp(col.g * scan * alpha, 0.0f, 1.0f),
                                 std::clamp(col.b * scan * alpha, 0.0f, 1.0f), std::clamp(alpha, 0.0f, 1.0f)};
            out.push_back({src.r + (effect.r - src.r) * mix, src.g + (effect.g - src.g) * mix,
                           src.b + (effect.b - src.b) * mix, src.a + (effect.a - src.a) * mix});
        }
    }
    return out;
}

}  // namespace tessref
