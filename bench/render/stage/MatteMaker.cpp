// Makes the stage benchmark's mattes of the sample portrait (run by hand, its
// output shipped in testdata/): the performer, the helmet she holds and the
// shuttle model behind her. The performer's matte is the embedded square
// segmenter's mask, averaged over overlapping crops at several scales (each crop
// seen at up to twice the picture's resolution), cut at one half and corrected
// by hand-placed polygons where the network is wrong (it takes the helmet and
// bits of the flag for her); the objects are hand-placed polygons and circles.
// Every matte gets a soft edge of about a pixel.
//
//   stage_matte_maker testdata/astronaut.png testdata [--debug folder]
//
// --debug also writes the averaged probability and each matte over flat green.
#include "nn/Models.h"
#include "nn/Net.h"
#include "tools/run/NetworkInput.h"
#include "tools/run/Picture.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fxtool::Picture;

struct Point {
    float x, y;  // picture pixels, top row first
};

// A shape that sets (or clears) the matte wherever it covers a pixel's centre.
struct Shape {
    std::vector<Point> polygon;  // empty: the circle
    Point centre{0, 0};
    float radius = 0;
};

bool inside(const Shape& shape, float x, float y) {
    if (shape.polygon.empty()) {
        const float dx = x - shape.centre.x, dy = y - shape.centre.y;
        return dx * dx + dy * dy <= shape.radius * shape.radius;
    }
    bool in = false;
    const std::vector<Point>& p = shape.polygon;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    return in;
}

void paint(std::vector<float>& matte, int width, int height, const Shape& shape, float value) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (inside(shape, x + 0.5f, y + 0.5f)) matte[size_t(y) * width + x] = value;
}

// The helmet she holds, in front of her: its outline traced by hand, the
// fittings on its right included.
const Shape kHelmet = {{{277, 512}, {275, 487}, {279, 456}, {288, 425}, {303, 394}, {320, 372}, {341, 357},
                        {366, 347}, {396, 341}, {432, 344}, {462, 361}, {486, 389}, {497, 419}, {500, 445},
                        {503, 453}, {512, 457}, {512, 512}}};

// The flag beside her lower left sleeve, which the network takes for her.
const Shape kFlagBesideSleeve = {{{0, 380}, {21, 380}, {20, 400}, {24, 440}, {25, 467}, {31, 500}, {34, 512}, {0, 512}}};

// The grey backdrop between her right sleeve and the helmet's top.
const Shape kBackdropBesideSleeve = {{{361, 326}, {370, 326}, {370, 352}, {362, 352}}};

// The shuttle model on its stand, behind her right shoulder.
const Shape kShuttle = {{{413, 0},   {420, 0},   {431, 18},  {436, 42},  {443, 38},  {450, 46},  {454, 62},
                         {455, 205}, {457, 230}, {458, 258}, {470, 276}, {480, 284}, {480, 292}, {370, 292},
                         {368, 270}, {358, 240}, {354, 220}, {356, 214}, {379, 186}, {378, 60},  {382, 44},
                         {387, 40},  {393, 48},  {398, 22},  {406, 4}}};

// The square segmenter's person probability, averaged over every crop of each
// scale that covers a pixel.
std::vector<float> personProbability(const Picture& picture) {
    fx::Net net;
    std::string why;
    if (!net.load(fx::kSegmentSquare, {}, &why)) throw std::runtime_error("the square network: " + why);
    const fx::TensorShape& in = net.shape(net.inputIndex());
    const fx::TensorShape& out = net.shape(net.outputIndex(0));
    std::vector<float> sum(size_t(picture.width) * picture.height), weight(sum.size());
    std::vector<float> input(net.inputSize());
    for (int side : {512, 448, 384, 320}) {
        const int step = 32;
        for (int top = 0; top + side <= picture.height; top += step)
            for (int left = 0; left + side <= picture.width; left += step) {
                const Picture crop = fxtool::cropPicture(picture, left, top, side, side);
                fxtool::fillNetworkInput(crop, in.w, in.h, fxtool::InputRange::Unit, input);
                std::copy(input.begin(), input.end(), net.input());
                net.run();
                const float* mask = net.output(0);
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const int mx = std::min(out.w - 1, x * out.w / side);
                        const int my = std::min(out.h - 1, y * out.h / side);
                        const size_t at = size_t(top + y) * picture.width + left + x;
                        sum[at] += mask[size_t(my) * out.w + mx];
                        weight[at] += 1;
                    }
            }
    }
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = weight[i] > 0 ? sum[i] / weight[i] : 0;
    return sum;
}

// A 3 x 3 box blur: a hard cut becomes an edge about a pixel soft.
std::vector<float> soften(const std::vector<float>& matte, int width, int height) {
    std::vector<float> soft(matte.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = std::clamp(x + dx, 0, width - 1), sy = std::clamp(y + dy, 0, height - 1);
                    sum += matte[size_t(sy) * width + sx];
                }
            soft[size_t(y) * width + x] = sum / 9;
        }
    return soft;
}

std::vector<uint8_t> bytes(const std::vector<float>& values) {
    std::vector<uint8_t> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = uint8_t(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 255));
    return out;
}

// The picture where the matte says so, over flat green, to look at.
void writeOverGreen(const std::string& path, const Picture& picture, const std::vector<float>& matte) {
    Picture shown = picture;
    for (size_t i = 0; i < matte.size(); ++i) {
        const float a = matte[i];
        const uint8_t green[3] = {0, 200, 0};
        for (int c = 0; c < 3; ++c)
            shown.rgb[i * 3 + c] = uint8_t(std::lround(picture.rgb[i * 3 + c] * a + green[c] * (1 - a)));
    }
    if (!stbi_write_png(path.c_str(), shown.width, shown.height, 3, shown.rgb.data(), shown.width * 3))
        throw std::runtime_error("cannot write '" + path + "'");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stage_matte_maker <astronaut.png> <out-folder> [--debug folder]\n");
        return 2;
    }
    const std::string debug = argc >= 5 && std::string(argv[3]) == "--debug" ? argv[4] : "";
    try {
        const Picture picture = fxtool::loadPicture(argv[1]);
        const int w = picture.width, h = picture.height;
        const std::vector<float> probability = personProbability(picture);
        if (!debug.empty()) fxtool::writeGreyPng(debug + "/probability.png", w, h, bytes(probability));
        std::vector<float> person(probability.size());
        for (size_t i = 0; i < person.size(); ++i) person[i] = probability[i] >= 0.5f ? 1.0f : 0.0f;
        for (const Shape* notHer : {&kHelmet, &kFlagBesideSleeve, &kBackdropBesideSleeve, &kShuttle}) paint(person, w, h, *notHer, 0);
        std::vector<float> helmet(person.size()), shuttle(person.size());
        paint(helmet, w, h, kHelmet, 1);
        paint(shuttle, w, h, kShuttle, 1);
        const std::string folder = argv[2];
        const struct {
            const char* name;
            const std::vector<float>& matte;
        } mattes[] = {{"astronaut-matte", person}, {"astronaut-helmet", helmet}, {"astronaut-shuttle", shuttle}};
        for (const auto& m : mattes) {
            const std::vector<float> soft = soften(m.matte, w, h);
            fxtool::writeGreyPng(folder + "/" + m.name + ".png", w, h, bytes(soft));
            if (!debug.empty()) writeOverGreen(debug + "/" + m.name + "-over-green.png", picture, soft);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stage_matte_maker: %s\n", e.what());
        return 1;
    }
    return 0;
}
