// The pose package's networks on stage pictures, beside the embedded selfie
// segmenters: does the person detector find a performer in the whole frame,
// and how well does the pose-landmark model's segmentation cut out a tight crop
// around the performer compared with the square segmenter on the same crop?
// Opt-in, as the networks' files stay out of the repository:
//
//   pose_stage_bench POSE_DIR [--quick] [--write DIR]
//
// --write DIR writes, for the first picture of each size on the dark stage,
// the tight crop beside the masks of the square segmenter, the pose lite and
// the pose full, and the matte (DIR/crop-<size>.png).
//
// POSE_DIR holds pose_landmark_lite.tflite, pose_landmark_full.tflite and
// pose_solution_packed_assets.data (the detector). The pictures are the stage benchmark's: the portrait's
// performer cut out by her matte at 100 .. 10 % of a 1280 x 720 frame's height
// on four stages under three lights, four placements each, and the empty
// stages and objects for false people. Networks run in fp32 on the widest
// level of this CPU; masks are scored against the matte at frame resolution.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/render/stage/StageScenes.h"
#include "bench/render/stage/StageScore.h"
#include "host/common/ImageFile.h"
#include "nn/Models.h"
#include "nn/Net.h"
#include "tools/ConverterCommands.h"
#include "tools/convert/ModelConverter.h"
#include "tools/run/NetworkInput.h"
#include "tools/run/Picture.h"
#include "tools/run/SsdCandidates.h"

namespace {

using namespace fxbench::stage;

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels, x1 and y1 past the end
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool contains(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

Box boundsOf(const Mask& mask, const Frame& frame) {
    Box b{frame.width, frame.height, 0, 0};
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (mask[size_t(y) * frame.width + x] >= 128) {
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
            }
    return b;
}

fxtool::Picture rgbOf(const fxbench::stage::Picture& p) {
    fxtool::Picture out{p.frame.width, p.frame.height,
                        std::vector<uint8_t>(size_t(p.frame.width) * p.frame.height * 3)};
    for (size_t i = 0; i < out.rgb.size() / 3; ++i) std::memcpy(&out.rgb[i * 3], &p.rgba[i * 4], 3);
    return out;
}

// A network converted from the pose package's file, or an embedded one, loaded.
struct Network {
    fxtool::ConvertedModel converted;
    fx::Net net;
};

bool loadFile(Network& n, const std::string& path, const std::vector<std::string>& outputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        n.converted = fxtool::convertModelFile(bytes, {outputs});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        return false;
    }
    return n.net.load(n.converted.desc(), {fx::cpuIsa(), true, true, false});
}

// The network's one-channel output over `box` of the frame, bilinearly scaled
// up, as bytes of a frame mask (zero elsewhere); `logits` take a sigmoid.
void paste(const float* values, int w, int h, bool logits, const Box& box, const Frame& frame, Mask& mask) {
    for (int y = std::max(0, box.y0); y < std::min(frame.height, box.y1); ++y)
        for (int x = std::max(0, box.x0); x < std::min(frame.width, box.x1); ++x) {
            const double u = std::clamp((x - box.x0 + 0.5) * w / box.width() - 0.5, 0.0, w - 1.0);
            const double v = std::clamp((y - box.y0 + 0.5) * h / box.height() - 0.5, 0.0, h - 1.0);
            const int u0 = int(u), v0 = int(v), u1 = std::min(u0 + 1, w - 1), v1 = std::min(v0 + 1, h - 1);
            const double fu = u - u0, fv = v - v0;
            auto at = [&](int yy, int xx) {
                const float p = values[size_t(yy) * w + xx];
                return logits ? 1.0 / (1.0 + std::exp(-std::clamp(double(p), -80.0, 80.0))) : double(p);
            };
            const double p =
                (at(v0, u0) * (1 - fu) + at(v0, u1) * fu) * (1 - fv) + (at(v1, u0) * (1 - fu) + at(v1, u1) * fu) * fv;
            mask[size_t(y) * frame.width + x] = uint8_t(std::lround(std::clamp(p, 0.0, 1.0) * 255));
        }
}

// Runs a segmenter on `box` of the picture (box-filtered to its input) and
// returns its mask over the frame.
Mask segment(fx::Net& net, bool logits, const fxtool::Picture& picture, const Box& box, const Frame& frame) {
    const fx::TensorShape& in = net.shape(net.inputIndex());
    std::vector<float> input(net.inputSize());
    fxtool::fillNetworkInput(fxtool::cropPicture(picture, box.x0, box.y0, box.width(), box.height()), in.w, in.h,
                             fxtool::InputRange::Unit, input);
    std::copy(input.begin(), input.end(), net.input());
    net.run();
    const fx::TensorShape& out = net.shape(net.outputIndex());
    Mask mask(size_t(frame.width) * frame.height, 0);
    paste(net.output(), out.w, out.h, logits, box, frame, mask);
    return mask;
}

// The square crop with the performer at 90 % of its height, centred on her
// box, moved (and at most shrunk) to lie inside the frame.
Box tightCrop(const Box& performer, const Frame& frame) {
    const int side = std::min({int(std::lround(performer.height() / 0.9)), frame.width, frame.height});
    const int cx = (performer.x0 + performer.x1) / 2, cy = (performer.y0 + performer.y1) / 2;
    const int x0 = std::clamp(cx - side / 2, 0, frame.width - side),
              y0 = std::clamp(cy - side / 2, 0, frame.height - side);
    return {x0, y0, x0 + side, y0 + side};
}

struct Detection {
    double score;
    double boxX, boxY;            // the box's centre, pixels
    double bodyX, bodyY, radius;  // the body circle, pixels
};

// The detector on each square tile of `side` pixels (the whole frame
// letterboxed when side is 0), tiles overlapping by at least a quarter; the
// people of all tiles together, overlaps suppressed as within one.
std::vector<Detection> detect(fx::Net& net, const fxtool::Picture& picture, int side) {
    std::vector<Box> tiles;
    if (side == 0) {
        tiles.push_back({0, 0, picture.width, picture.height});
    } else {
        auto starts = [&](int length) {
            const int n = length <= side ? 1 : 1 + int(std::ceil((length - side) / (0.75 * side)));
            std::vector<int> at;
            for (int i = 0; i < n; ++i)
                at.push_back(n == 1 ? 0 : int(std::lround(double(length - side) * i / (n - 1))));
            return at;
        };
        for (int y : starts(picture.height))
            for (int x : starts(picture.width)) tiles.push_back({x, y, x + side, y + side});
    }
    std::vector<fxtool::SsdCandidate> all;
    std::vector<float> input(net.inputSize());
    for (const Box& tile : tiles) {
        const fxtool::Letterbox lb =
            fxtool::fillLetterboxedInput(fxtool::cropPicture(picture, tile.x0, tile.y0, tile.width(), tile.height()),
                                         224, 224, fxtool::InputRange::Signed, input);
        std::copy(input.begin(), input.end(), net.input());
        net.run();
        // Input coordinates to the frame's (0 to 1).
        auto fx = [&](float x) { return (tile.x0 + (x - lb.x) / lb.width * tile.width()) / picture.width; };
        auto fy = [&](float y) { return (tile.y0 + (y - lb.y) / lb.height * tile.height()) / picture.height; };
        for (fxtool::SsdCandidate& c : fxtool::decodeCandidates(fxtool::kPersonLayout, net.output(0), net.output(1))) {
            if (c.score < 0.5f) continue;
            c.box[0] = fx(c.box[0]), c.box[2] = fx(c.box[2]), c.box[1] = fy(c.box[1]), c.box[3] = fy(c.box[3]);
            for (size_t k = 0; k < c.keypoints.size(); k += 2)
                c.keypoints[k] = fx(c.keypoints[k]), c.keypoints[k + 1] = fy(c.keypoints[k + 1]);
            all.push_back(std::move(c));
        }
    }
    std::vector<Detection> out;
    for (const fxtool::SsdCandidate& c : fxtool::suppressOverlaps(std::move(all), 0.5f, 0.3f)) {
        auto px = [&](float x) { return double(x) * picture.width; };
        auto py = [&](float y) { return double(y) * picture.height; };
        const double bx = px(c.keypoints[0]), by = py(c.keypoints[1]);
        out.push_back({c.score, px((c.box[0] + c.box[2]) / 2), py((c.box[1] + c.box[3]) / 2), bx, by,
                       std::hypot(px(c.keypoints[2]) - bx, py(c.keypoints[3]) - by)});
    }
    return out;
}

// Share of the performer's pixels inside the square around the body circle.
double bodyRecall(const Detection& d, const Mask& performer, const Frame& frame) {
    size_t in = 0, all = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            if (performer[size_t(y) * frame.width + x] < 128) continue;
            ++all;
            in += std::abs(x + 0.5 - d.bodyX) <= d.radius && std::abs(y + 0.5 - d.bodyY) <= d.radius;
        }
    return all ? double(in) / double(all) : 1.0;
}

// The detector's tilings: the whole frame, two squares of its height, six
// squares of two thirds of it.
constexpr int kTilings = 3;
int tileSide(int tiling, const Frame& frame) {
    return tiling == 0 ? 0 : tiling == 1 ? frame.height : frame.height * 2 / 3;
}

struct Tally {
    int pictures = 0, detected = 0, falseDetections = 0;
    int tiledDetected[kTilings] = {}, tiledFalse[kTilings] = {};
    double bodyRecall = 0, bodyArea = 0;  // of the detected: their share of her pixels, area over her box's
    int squareFound = 0, poseFound = 0, fullFound = 0, wideFound = 0;
    double squareIou = 0, poseIou = 0, fullIou = 0, wideIou = 0, squareF = 0, poseF = 0, fullF = 0, poseFlag = 0;
    int bodyCropFound = 0;  // the square segmenter on the 2-tile detection's body square, of all pictures
    double bodyCropIou = 0;

    Tally& operator+=(const Tally& o) {
        pictures += o.pictures, detected += o.detected, falseDetections += o.falseDetections;
        for (int k = 0; k < kTilings; ++k) tiledDetected[k] += o.tiledDetected[k], tiledFalse[k] += o.tiledFalse[k];
        bodyRecall += o.bodyRecall, bodyArea += o.bodyArea;
        squareFound += o.squareFound, poseFound += o.poseFound, fullFound += o.fullFound, wideFound += o.wideFound;
        squareIou += o.squareIou, poseIou += o.poseIou, fullIou += o.fullIou, wideIou += o.wideIou;
        squareF += o.squareF, poseF += o.poseF, fullF += o.fullF, poseFlag += o.poseFlag;
        bodyCropFound += o.bodyCropFound, bodyCropIou += o.bodyCropIou;
        return *this;
    }
};

// The crop, then the masks over it, side by side, bottom row first for the PNG writer.
void writeCropStrip(const std::string& path, const fxbench::stage::Picture& composed, const Box& crop,
                    const std::vector<const Mask*>& masks) {
    const int side = crop.width(), panels = int(masks.size()) + 1, width = side * panels;
    fxhost::Image image{width, side, std::vector<uint8_t>(size_t(width) * side * 4, 255)};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const size_t from = size_t(crop.y0 + y) * composed.frame.width + size_t(crop.x0 + x);
            uint8_t* row = &image.rgba[size_t(side - 1 - y) * width * 4];
            std::memcpy(row + size_t(x) * 4, &composed.rgba[from * 4], 3);
            for (int m = 0; m < int(masks.size()); ++m)
                std::memset(row + (size_t(m + 1) * side + x) * 4, (*masks[size_t(m)])[from], 3);
        }
    std::string error;
    if (!fxhost::writePng(path, image, &error)) std::fprintf(stderr, "%s\n", error.c_str());
}

struct Networks {
    Network lite, full, detector;
    fx::Net square, wide;
};

void score(Networks& n, const Scene& scene, Tally& t, const std::string& stripPath = "") {
    const fxbench::stage::Picture composed = compose(scene);
    const Frame frame = composed.frame;
    const fxtool::Picture picture = rgbOf(composed);
    ++t.pictures;
    const Box box = composed.performers.empty() ? Box{} : boundsOf(composed.performers[0], frame);
    std::vector<Detection> found, twoTiles;
    for (int tiling = kTilings - 1; tiling >= 0; --tiling) {
        found = detect(n.detector.net, picture, tileSide(tiling, frame));
        if (tiling == 1) twoTiles = found;
        const auto inside = [&](const Detection& d) { return box.contains(d.boxX, d.boxY); };
        t.tiledDetected[tiling] += std::any_of(found.begin(), found.end(), inside);
        t.tiledFalse[tiling] +=
            int(std::count_if(found.begin(), found.end(), [&](const Detection& d) { return !inside(d); }));
    }
    if (composed.performers.empty()) {
        t.falseDetections += found.empty() ? 0 : 1;
        return;
    }
    const Mask& truth = composed.performers[0];
    const auto hit =
        std::find_if(found.begin(), found.end(), [&](const Detection& d) { return box.contains(d.boxX, d.boxY); });
    if (hit != found.end()) {
        ++t.detected;
        t.bodyRecall += bodyRecall(*hit, truth, frame);
        t.bodyArea += 4 * hit->radius * hit->radius / (double(box.width()) * box.height());
    }
    t.falseDetections += int(
        std::count_if(found.begin(), found.end(), [&](const Detection& d) { return !box.contains(d.boxX, d.boxY); }));
    const double tolerance = boundaryTolerance(frame);
    const Box crop = tightCrop(box, frame);
    const Mask square = segment(n.square, false, picture, crop, frame);
    const Mask pose = segment(n.lite.net, true, picture, crop, frame);
    t.poseFlag += n.lite.net.output(1)[0];
    const Mask full = segment(n.full.net, true, picture, crop, frame);
    const Mask wide = segment(n.wide, false, picture, {0, 0, frame.width, frame.height}, frame);
    // What a pipeline without the matte would crop: the body square of the
    // detection (2 tiles) that found her, inside the frame.
    const auto twoTileHit = std::find_if(twoTiles.begin(), twoTiles.end(),
                                         [&](const Detection& d) { return box.contains(d.boxX, d.boxY); });
    if (twoTileHit != twoTiles.end()) {
        const Detection& d = *twoTileHit;
        const Box body{std::max(0, int(d.bodyX - d.radius)), std::max(0, int(d.bodyY - d.radius)),
                       std::min(frame.width, int(d.bodyX + d.radius)), std::min(frame.height, int(d.bodyY + d.radius))};
        if (body.width() > 0 && body.height() > 0) {
            const Mask bodyMask = segment(n.square, false, picture, body, frame);
            t.bodyCropFound += fxbench::stage::found(truth, bodyMask);
            t.bodyCropIou += iou(truth, bodyMask);
        }
    }
    t.squareFound += fxbench::stage::found(truth, square);
    t.poseFound += fxbench::stage::found(truth, pose);
    t.fullFound += fxbench::stage::found(truth, full);
    t.fullIou += iou(truth, full);
    t.fullF += boundaryF(truth, full, frame, tolerance);
    t.wideFound += fxbench::stage::found(truth, wide);
    t.squareIou += iou(truth, square);
    t.poseIou += iou(truth, pose);
    t.wideIou += iou(truth, wide);
    if (!stripPath.empty()) writeCropStrip(stripPath, composed, crop, {&square, &pose, &full, &truth});
    t.squareF += boundaryF(truth, square, frame, tolerance);
    t.poseF += boundaryF(truth, pose, frame, tolerance);
}

void printRow(const char* label, const Tally& t) {
    const double n = std::max(1, t.pictures), d = std::max(1, t.detected);
    std::printf(
        "%-22s %4d | %5.0f%% %6.2f %6.2f %5d | %5.0f%% %4d %5.0f%% %4d | %5.0f%% %5.2f %5.2f | %5.0f%% %5.2f %5.2f %5.2f "
        "| %5.0f%% %5.2f %5.2f | %5.0f%% %5.2f | %5.0f%% %5.2f\n",
        label, t.pictures, 100 * t.detected / n, t.bodyRecall / d, t.bodyArea / d, t.falseDetections,
        100 * t.tiledDetected[1] / n, t.tiledFalse[1], 100 * t.tiledDetected[2] / n, t.tiledFalse[2],
        100 * t.squareFound / n, t.squareIou / n, t.squareF / n, 100 * t.poseFound / n, t.poseIou / n, t.poseF / n,
        t.poseFlag / n, 100 * t.fullFound / n, t.fullIou / n, t.fullF / n, 100 * t.wideFound / n, t.wideIou / n,
        100 * t.bodyCropFound / n, t.bodyCropIou / n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s POSE_DIR [--quick] [--write DIR]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool quick = false;
    std::string writeDir;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) writeDir = argv[++i];
    }
    Networks n;
    if (!loadFile(n.lite, dir + "/pose_landmark_lite.tflite", {"Identity_2", "Identity_1"}) ||
        !loadFile(n.full, dir + "/pose_landmark_full.tflite", {"Identity_2", "Identity_1"}) ||
        !loadFile(n.detector, dir + "/pose_solution_packed_assets.data", {}) ||
        !n.square.load(fx::kSegmentSquare, {fx::cpuIsa(), true, true, false}) ||
        !n.wide.load(fx::kSegmentWide, {fx::cpuIsa(), true, true, false})) {
        std::fprintf(stderr, "a network did not load\n");
        return 1;
    }
    Cutout performer, helmet, shuttle;
    std::string error;
    if (!loadCutout(SAMPLE_PICTURE, MATTE_DIR "/astronaut-matte.png", &performer, &error) ||
        !loadCutout(SAMPLE_PICTURE, MATTE_DIR "/astronaut-helmet.png", &helmet, &error) ||
        !loadCutout(SAMPLE_PICTURE, MATTE_DIR "/astronaut-shuttle.png", &shuttle, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const Cutout shapes = plainShapes();
    const Frame frame{1280, 720};
    const Background backgrounds[] = {Background::DarkStage, Background::LedWall, Background::Crowd,
                                      Background::Backlight};
    const Light lights[] = {Light::Plain, Light::LowLight, Light::RedWash};
    const int placements = quick ? 1 : 4;
    uint32_t seed = 1;

    std::printf(
        "1280x720; detector on the whole frame (found: a box centre inside her box; body: her pixels inside "
        "the body square, its area over her box's; false: other boxes) and on tiles;\nsegmenters on the square "
        "crop with her at 90 %% of its height (square selfie, pose lite with its mean pose flag, pose full); wide "
        "selfie on the whole frame;\nthe square selfie on the body square of the 2-tile detection that found her "
        "(of all pictures)\n\n");
    std::printf(
        "%-22s %4s | %6s %6s %6s %5s | %6s %4s %6s %4s | %6s %5s %5s | %6s %5s %5s %5s | %6s %5s %5s | %6s "
        "%5s | %6s %5s\n",
        "size / stage", "pics", "found", "body", "area", "false", "found", "fal", "found", "fal", "found", "IoU", "F",
        "found", "IoU", "F", "flag", "found", "IoU", "F", "found", "IoU", "found", "IoU");
    std::printf("%-22s      | %-27s | %-11s %-11s | %-19s | %-25s | %-19s | %-12s | %s\n", "", "detector, whole frame",
                "2 tiles", "6 tiles", "square, tight crop", "pose lite, tight crop", "pose full, tight crop",
                "wide, whole", "square, body");
    for (double size : {1.0, 0.6, 0.35, 0.2, 0.1}) {
        Tally all;
        for (Background background : backgrounds) {
            Tally stage;
            for (Light light : lights)
                for (int k = 0; k < placements; ++k) {
                    Random random(seed);
                    Scene scene;
                    scene.frame = frame;
                    scene.background = background;
                    scene.light = light;
                    scene.seed = seed++;
                    scene.items.push_back(placeCutout(performer, size, frame, 0, 1, random));
                    Tally one;
                    const bool first = background == Background::DarkStage && light == Light::Plain && k == 0;
                    score(n, scene, one,
                          first && !writeDir.empty() ? writeDir + "/crop-" + std::to_string(int(size * 100)) + ".png"
                                                     : "");
                    stage += one;
                    all += one;
                }
            printRow((std::to_string(int(size * 100)) + "% " + nameOf(background)).c_str(), stage);
        }
        printRow((std::to_string(int(size * 100)) + "% all").c_str(), all);
    }

    // False people: empty stages, and the helmet, the shuttle and the shapes on the LED wall.
    Tally empty, objects;
    for (Background background : backgrounds)
        for (Light light : lights)
            for (int k = 0; k < placements; ++k) {
                Scene scene;
                scene.frame = frame;
                scene.background = background;
                scene.light = light;
                scene.seed = seed++;
                score(n, scene, empty);
            }
    for (const Cutout* object : {&std::as_const(helmet), &std::as_const(shuttle), &shapes})
        for (Light light : lights)
            for (int k = 0; k < placements; ++k) {
                Random random(seed);
                Scene scene;
                scene.frame = frame;
                scene.background = Background::LedWall;
                scene.light = light;
                scene.seed = seed++;
                Placement p = placeCutout(*object, 0.35, frame, 0, 1, random);
                p.person = false;
                scene.items.push_back(p);
                score(n, scene, objects);
            }
    std::printf(
        "\ndetector's false people (pictures with any, whole frame; boxes, 2 / 6 tiles): empty stages %d of %d "
        "(%d / %d), objects on the LED wall %d of %d (%d / %d)\n",
        empty.falseDetections, empty.pictures, empty.tiledFalse[1], empty.tiledFalse[2], objects.falseDetections,
        objects.pictures, objects.tiledFalse[1], objects.tiledFalse[2]);
    return 0;
}
