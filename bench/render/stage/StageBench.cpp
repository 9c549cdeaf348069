// How well the person mask finds and cuts out performers at stage scale. Stage
// pictures are made here (bench/render/stage/StageScenes.h): the sample
// portrait's performer, cut out by her matte (testdata/astronaut-matte.png), at
// 100, 60, 35, 20 and 10 % of the frame's height, at seeded positions, on a dark
// stage, an LED wall, a crowd and a backlight, under plain light, a red, blue or
// green wash, low light with noise, haze and motion blur, at 720p and 1080p; two
// and three performers at 35 %; the helmet, the shuttle model and plain shapes
// on the LED wall with no one there; empty stages. Each picture is held still
// for several frames through the analysis-view plugin (View = Mask: green is the
// person mask at output resolution), with exact frames, in a new instance of its
// own, and the first and the last frame are scored against the known alpha
// (bench/render/stage/StageScore.h).
//
// The worker's CPU per analysed frame is the process's CPU time less the render
// thread's, over the frames drawn, divided by the frames (each is analysed with
// exact frames). Run with LP_NUM_THREADS=0 so that llvmpipe draws on the render
// thread and only the analyser's threads remain; pin with taskset.
//
//   stage_bench [--quick] [--frames N] [--plugin file] [--only text] [--save folder] [--csv file]
//
// --only keeps the pictures whose label holds the text ("1080p dark-stage",
// "20%", "x3"); --save writes each picture and its last mask as PNGs; --csv
// writes each picture's scores.
//   stage_bench --still WxH out.png   (the README's scene: a 20 % performer on the dark stage)
#include "bench/CpuModel.h"
#include "bench/nn/ThreadClock.h"
#include "bench/render/stage/StageScenes.h"
#include "bench/render/stage/StageScore.h"
#include "host/HostTextures.h"
#include "host/common/ImageFile.h"
#include "host/render/RenderSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fxbench::stage;

constexpr double kSizes[] = {1.0, 0.6, 0.35, 0.2, 0.1};
constexpr Background kBackgrounds[] = {Background::DarkStage, Background::LedWall, Background::Crowd,
                                       Background::Backlight};
constexpr Light kLights[] = {Light::Plain,    Light::RedWash, Light::BlueWash,  Light::GreenWash,
                             Light::LowLight, Light::Haze,    Light::MotionBlur};
constexpr Frame kFrames[] = {{1280, 720}, {1920, 1080}};
constexpr double kRate = 30;
constexpr int kPositions = 2;
constexpr double kFoundGoal = 90;  // % of pictures, at each size of 20 % and more  // places of a single performer for each size, background, light and frame

enum class Kind { Single, Several, Object, Empty };

struct Case {
    std::string label;
    Kind kind = Kind::Single;
    Scene scene;
    double size = 0;  // of each performer or the object
};

// What the mask made of one case, in its first and its last frame.
struct Score {
    std::vector<bool> found;  // per performer
    double iou = 0, boundaryF = 0;
    bool falsePerson = false;
};

struct Result {
    const Case* which = nullptr;
    Score first, last;
};

struct Cutouts {
    Cutout performer, helmet, shuttle, shapes;
};

std::string percent(double share) { return std::to_string(int(std::lround(share * 100))) + "%"; }

std::string frameName(const Frame& frame) { return std::to_string(frame.height) + "p"; }

// A case's seed comes from its label (FNV-1a), so that adding or dropping
// cases leaves the others' pictures as they were.
uint32_t seedOf(const std::string& label) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : label) hash = (hash ^ c) * 16777619u;
    return hash;
}

std::vector<Case> makeCases(const Cutouts& cutouts, bool quick) {
    std::vector<Case> cases;
    const auto add = [&](Kind kind, const Frame& frame, Background background, Light light, double size,
                         const std::string& what) -> Case& {
        Case c;
        c.kind = kind;
        c.size = size;
        c.scene.frame = frame;
        c.scene.background = background;
        c.scene.light = light;
        c.label = frameName(frame) + " " + nameOf(background) + " " + nameOf(light) + " " + what;
        c.scene.seed = seedOf(c.label);
        cases.push_back(c);
        return cases.back();
    };
    const std::vector<Light> lights =
        quick ? std::vector<Light>{Light::Plain, Light::RedWash, Light::LowLight}
              : std::vector<Light>(std::begin(kLights), std::end(kLights));
    const std::vector<Frame> frames = quick ? std::vector<Frame>{kFrames[0]}
                                            : std::vector<Frame>(std::begin(kFrames), std::end(kFrames));
    for (const Frame& frame : frames) {
        // Where she stands changes what the network makes of her more than
        // most conditions do: each combination has kPositions places.
        for (double size : kSizes)
            for (Background background : kBackgrounds)
                for (Light light : lights)
                    for (int place = 1; place <= kPositions; ++place) {
                        Case& c = add(Kind::Single, frame, background, light, size,
                                      percent(size) + " #" + std::to_string(place));
                        Random random(c.scene.seed);
                        c.scene.items.push_back(placeCutout(cutouts.performer, size, frame, 0, 1, random));
                    }
        for (int people : {2, 3})
            for (Background background : kBackgrounds)
                for (Light light : {Light::Plain, Light::RedWash, Light::LowLight}) {
                    if (quick && light != Light::Plain) continue;
                    Case& c = add(Kind::Several, frame, background, light, 0.35, "35% x" + std::to_string(people));
                    Random random(c.scene.seed);
                    for (int k = 0; k < people; ++k)  // each in its own part of the width
                        c.scene.items.push_back(
                            placeCutout(cutouts.performer, 0.35, frame, double(k) / people, double(k + 1) / people, random));
                }
        const struct {
            const Cutout* cutout;
            const char* name;
        } objects[] = {{&cutouts.helmet, "helmet"}, {&cutouts.shuttle, "shuttle"}, {&cutouts.shapes, "shapes"}};
        for (const auto& object : objects)
            for (double size : {0.6, 0.35, 0.2})
                for (Light light : {Light::Plain, Light::BlueWash}) {
                    if (quick && light != Light::Plain) continue;
                    Case& c = add(Kind::Object, frame, Background::LedWall, light, size,
                                  std::string(object.name) + " " + percent(size));
                    Random random(c.scene.seed);
                    Placement p = placeCutout(*object.cutout, size, frame, 0, 1, random);
                    p.person = false;
                    c.scene.items.push_back(p);
                }
        // The crowd is left out: its heads and shoulders are people's shapes.
        for (Light light : lights) add(Kind::Empty, frame, Background::DarkStage, light, 0, "empty");
        for (Background background : {Background::LedWall, Background::Backlight})
            add(Kind::Empty, frame, background, Light::Plain, 0, "empty");
    }
    return cases;
}

// Rows top first, from the host's bottom-first and back.
std::vector<uint8_t> flipped(const std::vector<uint8_t>& rows, const Frame& frame, int channels) {
    std::vector<uint8_t> out(rows.size());
    const size_t stride = size_t(frame.width) * channels;
    for (int y = 0; y < frame.height; ++y)
        std::copy_n(&rows[size_t(y) * stride], stride, &out[size_t(frame.height - 1 - y) * stride]);
    return out;
}

Mask greenOf(const std::vector<uint8_t>& rgba) {
    Mask mask(rgba.size() / 4);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = rgba[i * 4 + 1];
    return mask;
}

// CPU time of the whole process, every thread.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct WorkerCpu {
    double firstFrames = 0, laterFrames = 0;  // seconds off the render thread
    int firstCount = 0, laterCount = 0;
};

// The analysis-view plugin at one frame size; each picture gets an instance of
// its own, made with exact frames, so that nothing carries over from the last.
class StageRenderer {
public:
    bool open(const std::string& plugin, const Frame& frame, std::string* error) {
        size = frame;
        return session.open(plugin, frame.width, frame.height, false, error) &&
               session.apply({{"View", "Mask"}}, error);
    }

    // The masks of the first and the last of `frames` showings of the picture
    // (top row first).
    bool render(const Picture& picture, int frames, Mask* first, Mask* last, WorkerCpu* cpu, std::string* error) {
        if (!renew(error)) return false;
        const std::vector<uint8_t> upload = flipped(picture.rgba, size, 4);
        fxhost::InputTexture input;
        fxhost::HostFramebuffer output;
        if (!input.create(size.width, size.height, size.width, size.height, upload.data()) ||
            !output.create(size.width, size.height)) {
            *error = "cannot create the host's textures";
            return false;
        }
        bool drawn = true;
        for (int k = 0; k < frames && drawn; ++k) {
            const double process0 = processSeconds(), thread0 = fxbench::threadSeconds();
            fxhost::Frame frame(input, output);
            session.plugin->setTime(session.instance, k / kRate);
            drawn = session.plugin->process(session.instance, &frame.record) == ffgl::kSuccess;
            const std::vector<uint8_t> shown = flipped(output.readPixels(), size, 4);
            const double off = (processSeconds() - process0) - (fxbench::threadSeconds() - thread0);
            (k == 0 ? cpu->firstFrames : cpu->laterFrames) += off;
            ++(k == 0 ? cpu->firstCount : cpu->laterCount);
            if (k == 0) *first = greenOf(shown);
            if (k == frames - 1) *last = greenOf(shown);
        }
        input.release();
        output.release();
        if (!drawn) *error = "the plugin drew nothing";
        return drawn;
    }

private:
    // A new instance in place of the last, exactly as RenderSession makes one.
    bool renew(std::string* error) {
        if (fresh) {
            fresh = false;
            return true;
        }
        session.plugin->deinstantiate(session.instance);
        setenv("FX_EXACT_FRAMES", "1", 1);
        session.instance =
            session.plugin->instantiate(ffgl::Viewport{0, 0, uint32_t(size.width), uint32_t(size.height)});
        unsetenv("FX_EXACT_FRAMES");
        if (!session.instance) {
            *error = "the plugin cannot be instantiated again";
            return false;
        }
        return session.apply({{"View", "Mask"}}, error);
    }

    fxhost::RenderSession session;
    Frame size;
    bool fresh = true;
};

Score scoreOf(const Picture& picture, const Mask& mask) {
    Score s;
    for (const Mask& performer : picture.performers) s.found.push_back(found(performer, mask));
    s.iou = iou(picture.people, mask);
    s.boundaryF = boundaryF(picture.people, mask, picture.frame, boundaryTolerance(picture.frame));
    s.falsePerson = falsePerson(picture.performers.empty() ? Mask{} : picture.people, mask, picture.frame,
                                falsePersonMargin(picture.frame));
    return s;
}

// A running mean.
struct Mean {
    double sum = 0;
    int count = 0;
    void add(double v) { sum += v, ++count; }
    double value() const { return count ? sum / count : std::nan(""); }
};

bool allFound(const Score& s) { return std::all_of(s.found.begin(), s.found.end(), [](bool f) { return f; }); }

enum class Metric { Found, Iou, BoundaryF };

double valueOf(const Score& s, Metric metric) {
    switch (metric) {
        case Metric::Found: return allFound(s) ? 100.0 : 0.0;
        case Metric::Iou: return s.iou;
        case Metric::BoundaryF: return s.boundaryF;
    }
    return 0;
}

const Score& scoreAt(const Result& r, bool last) { return last ? r.last : r.first; }

// The columns of a size x condition table: each background, each light, each
// frame size, and all.
struct Column {
    std::string name;
    bool (*has)(const Case&, int);
    int which;
};

std::vector<Column> columns() {
    std::vector<Column> all;
    for (Background b : kBackgrounds)
        all.push_back({nameOf(b), [](const Case& c, int w) { return int(c.scene.background) == w; }, int(b)});
    for (Light l : kLights) all.push_back({nameOf(l), [](const Case& c, int w) { return int(c.scene.light) == w; }, int(l)});
    for (int f = 0; f < 2; ++f)
        all.push_back({frameName(kFrames[f]), [](const Case& c, int w) { return c.scene.frame.height == kFrames[w].height; },
                       f});
    all.push_back({"all", [](const Case&, int) { return true; }, 0});
    return all;
}

Mean meanOf(const std::vector<Result>& results, Kind kind, double size, bool last, Metric metric,
            bool (*has)(const Case&, int) = nullptr, int which = 0) {
    Mean m;
    for (const Result& r : results) {
        const Case& c = *r.which;
        if (c.kind != kind || std::fabs(c.size - size) > 1e-9 || (has && !has(c, which))) continue;
        m.add(valueOf(scoreAt(r, last), metric));
    }
    return m;
}

void printTable(const std::vector<Result>& results, Metric metric, bool last, int frames) {
    static const char* const kTitles[] = {"found (% of pictures, recall >= 0.5)", "IoU (mean)",
                                          "boundary F (mean; 2 px at 720p, 3 at 1080p)"};
    std::printf("\n%s, single performer, %s frame (of %d)\n", kTitles[int(metric)], last ? "last" : "first", frames);
    const std::vector<Column> cols = columns();
    std::printf("%-6s", "size");
    for (const Column& col : cols) std::printf(" %10s", col.name.c_str());
    std::printf("\n");
    for (double size : kSizes) {
        std::printf("%-6s", percent(size).c_str());
        for (const Column& col : cols) {
            const Mean m = meanOf(results, Kind::Single, size, last, metric, col.has, col.which);
            if (!m.count)
                std::printf(" %10s", "-");
            else if (metric == Metric::Found)
                std::printf(" %10.0f", m.value());
            else
                std::printf(" %10.2f", m.value());
        }
        std::printf("\n");
    }
}

// Several performers, objects and empty stages, by background or light.
void printOthers(const std::vector<Result>& results, bool last) {
    std::printf("\nseveral performers at 35 %%, %s frame: pictures with all found / at least one found (%%)\n",
                last ? "last" : "first");
    for (int people : {2, 3}) {
        std::printf("x%d   ", people);
        for (Background b : kBackgrounds) {
            Mean all, any;
            for (const Result& r : results) {
                const Case& c = *r.which;
                if (c.kind != Kind::Several || int(c.scene.items.size()) != people || c.scene.background != b) continue;
                const Score& s = scoreAt(r, last);
                all.add(allFound(s) ? 100 : 0);
                any.add(std::any_of(s.found.begin(), s.found.end(), [](bool f) { return f; }) ? 100 : 0);
            }
            std::printf(" %s %3.0f / %3.0f (%d)", nameOf(b), all.value(), any.value(), all.count);
        }
        std::printf("\n");
    }
    std::printf("false person (%s frame): a mask region > 1/400 of the frame, 2 %% of the height or more away from "
                "any performer (%% of pictures)\n",
                last ? "last" : "first");
    std::map<std::string, Mean> objects, empties;
    for (const Result& r : results) {
        const Case& c = *r.which;
        const double v = scoreAt(r, last).falsePerson ? 100 : 0;
        if (c.kind == Kind::Object) objects[c.label.substr(c.label.find(' ', c.label.find(' ', 6) + 1) + 1)].add(v);
        if (c.kind == Kind::Empty) empties[std::string(nameOf(c.scene.background)) + " " + nameOf(c.scene.light)].add(v);
    }
    for (const auto& [name, mean] : objects) std::printf("  led-wall %-14s %5.0f (%d)\n", name.c_str(), mean.value(), mean.count);
    for (const auto& [name, mean] : empties) std::printf("  empty %-17s %5.0f (%d)\n", name.c_str(), mean.value(), mean.count);
}

// The figures the task's "done when" list names, on one frame of each picture.
void printSummary(const std::vector<Result>& results, bool last, const WorkerCpu& cpu) {
    std::printf("\nsummary, %s frame\n", last ? "last" : "first");
    const std::vector<Column> cols = columns();
    for (double size : {1.0, 0.6, 0.35, 0.2}) {
        // Every background, light and frame size that misses the goal, by name.
        std::string below;
        for (const Column& col : cols) {
            const Mean m = meanOf(results, Kind::Single, size, last, Metric::Found, col.has, col.which);
            if (m.count && m.value() < kFoundGoal)
                below += " " + col.name + " " + std::to_string(int(std::lround(m.value())));
        }
        const Mean all = meanOf(results, Kind::Single, size, last, Metric::Found);
        std::printf("  found at %-4s: %5.1f %% overall; below 90 %%:%s   [goal >= 90 %% in every background and light]\n",
                    percent(size).c_str(), all.value(), below.empty() ? " none" : below.c_str());
    }
    for (double size : {1.0, 0.6, 0.35, 0.2, 0.1}) {
        const Mean all = meanOf(results, Kind::Single, size, last, Metric::Iou);
        const Mean plain = meanOf(results, Kind::Single, size, last, Metric::Iou,
                                  [](const Case& c, int) { return c.scene.light == Light::Plain; });
        std::printf("  IoU at %-4s: %.2f all, %.2f plain light   [goal %s]\n", percent(size).c_str(), all.value(),
                    plain.value(),
                    size >= 0.99 ? ">= 0.70; plain no worse than today" : size >= 0.3 ? ">= 0.70" : size >= 0.15 ? ">= 0.55" : "-");
    }
    for (int people : {2, 3}) {
        Mean all;
        for (const Result& r : results)
            if (r.which->kind == Kind::Several && int(r.which->scene.items.size()) == people)
                all.add(allFound(scoreAt(r, last)) ? 100 : 0);
        std::printf("  %s at 35 %%: %5.1f %% of pictures   [goal >= 85 %%]\n", people == 2 ? "both of two" : "all three",
                    all.value());
    }
    Mean objects, empty;
    for (const Result& r : results) {
        if (r.which->kind == Kind::Object) objects.add(scoreAt(r, last).falsePerson ? 100 : 0);
        if (r.which->kind == Kind::Empty) empty.add(scoreAt(r, last).falsePerson ? 100 : 0);
    }
    std::printf("  LED-wall objects taken for a person: %5.1f %% of %d   [goal <= 10 %%]\n", objects.value(),
                objects.count);
    std::printf("  empty stages with a person: %5.1f %% of %d   [goal 0]\n", empty.value(), empty.count);
    for (double size : {1.0, 0.35}) {
        const Mean f = meanOf(results, Kind::Single, size, last, Metric::BoundaryF);
        std::printf("  boundary F at %-4s: %.2f   [goal >= %.2f]\n", percent(size).c_str(), f.value(),
                    size >= 0.99 ? 0.60 : 0.45);
    }
    if (!last) return;
    const double firstMs = cpu.firstCount ? 1000 * cpu.firstFrames / cpu.firstCount : 0;
    const double laterMs = cpu.laterCount ? 1000 * cpu.laterFrames / cpu.laterCount : 0;
    const double allMs = 1000 * (cpu.firstFrames + cpu.laterFrames) / std::max(1, cpu.firstCount + cpu.laterCount);
    std::printf("  worker CPU per analysed frame: %.2f ms (first frames of an instance %.2f ms, the rest %.2f ms)   "
                "[goal <= 6 ms]\n",
                allMs, firstMs, laterMs);
}

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// One line a picture: its label and, for the first and the last frame, how
// many performers were found, the IoU, the boundary F and a false person.
bool writeCsv(const std::string& path, const std::vector<Result>& results) {
    std::ofstream csv(path);
    csv << "picture,performers,first found,first iou,first boundary f,first false person,last found,last iou,"
           "last boundary f,last false person\n";
    for (const Result& r : results) {
        csv << r.which->label << ',' << r.first.found.size();
        for (const Score* s : {&r.first, &r.last})
            csv << ',' << std::count(s->found.begin(), s->found.end(), true) << ',' << s->iou << ',' << s->boundaryF
                << ',' << (s->falsePerson ? 1 : 0);
        csv << '\n';
    }
    csv.close();
    return bool(csv);
}

bool savePng(const std::string& path, const Frame& frame, const std::vector<uint8_t>& topFirstRgba, std::string* error) {
    fxhost::Image image{frame.width, frame.height, flipped(topFirstRgba, frame, 4)};
    return fxhost::writePng(path, image, error);
}

std::vector<uint8_t> greyRgba(const Mask& mask) {
    std::vector<uint8_t> rgba(mask.size() * 4, 255);
    for (size_t i = 0; i < mask.size(); ++i) rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = mask[i];
    return rgba;
}

// The README's scene: a performer of a fifth of the frame's height on the dark stage.
int writeStill(const Cutouts& cutouts, const char* sizeText, const std::string& path) {
    Frame frame;
    if (std::sscanf(sizeText, "%dx%d", &frame.width, &frame.height) != 2 || frame.width < 16 || frame.height < 16) {
        std::fprintf(stderr, "stage_bench: --still takes WxH\n");
        return 2;
    }
    Scene scene;
    scene.frame = frame;
    scene.seed = 7;
    Placement p;
    p.cutout = &cutouts.performer;
    p.heightShare = 0.2;
    p.centreX = 0.62;
    p.bottomY = 0.78;
    scene.items.push_back(p);
    std::string error;
    if (!savePng(path, frame, compose(scene).rgba, &error)) {
        std::fprintf(stderr, "stage_bench: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int frames = 6;
    std::string plugin = ANALYSIS_PLUGIN, saveFolder, only, stillSize, stillPath, csvPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--quick")
            quick = true;
        else if (arg == "--frames" && more)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--plugin" && more)
            plugin = argv[++i];
        else if (arg == "--save" && more)
            saveFolder = argv[++i];
        else if (arg == "--only" && more)
            only = argv[++i];
        else if (arg == "--csv" && more)
            csvPath = argv[++i];
        else if (arg == "--still" && i + 2 < argc) {
            stillSize = argv[++i];
            stillPath = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: stage_bench [--quick] [--frames N] [--plugin file] [--only text] [--save folder]\n"
                         "                   [--csv file]\n"
                         "       stage_bench --still WxH out.png\n");
            return 2;
        }
    }
    std::string error;
    Cutouts cutouts;
    if (!loadCutout(SAMPLE_PICTURE, MATTE_DIR "/astronaut-matte.png", &cutouts.performer, &error) ||
        !loadCutout(SAMPLE_PICTURE, MATTE_DIR "/astronaut-helmet.png", &cutouts.helmet, &error) ||
        !loadCutout(SAMPLE_PICTURE, MATTE_DIR "/astronaut-shuttle.png", &cutouts.shuttle, &error)) {
        std::fprintf(stderr, "stage_bench: %s\n", error.c_str());
        return 1;
    }
    cutouts.shapes = plainShapes();
    if (!stillPath.empty()) return writeStill(cutouts, stillSize.c_str(), stillPath);

    std::vector<Case> cases = makeCases(cutouts, quick);
    if (!only.empty())
        cases.erase(std::remove_if(cases.begin(), cases.end(),
                                   [&](const Case& c) { return c.label.find(only) == std::string::npos; }),
                    cases.end());
    const char* lpThreads = std::getenv("LP_NUM_THREADS");
    std::printf("CPU: %s; LP_NUM_THREADS=%s%s\n", fxbench::cpuModel().c_str(), lpThreads ? lpThreads : "(unset)",
                lpThreads && std::string(lpThreads) == "0" ? "" : " (the worker CPU figure includes llvmpipe's threads)");
    std::printf("%zu pictures, each held for %d frames at %g fps with exact frames; plugin %s\n", cases.size(), frames,
                kRate, plugin.c_str());
    if (!saveFolder.empty()) std::filesystem::create_directories(saveFolder);

    const auto start = std::chrono::steady_clock::now();
    std::vector<Result> results;
    WorkerCpu cpu;
    std::map<int, std::unique_ptr<StageRenderer>> renderers;  // by frame height
    for (const Case& c : cases) {
        std::unique_ptr<StageRenderer>& renderer = renderers[c.scene.frame.height];
        if (!renderer) {
            renderer = std::make_unique<StageRenderer>();
            if (!renderer->open(plugin, c.scene.frame, &error)) {
                std::fprintf(stderr, "stage_bench: %s\n", error.c_str());
                return 1;
            }
        }
        const Picture picture = compose(c.scene);
        Mask first, last;
        if (!renderer->render(picture, frames, &first, &last, &cpu, &error)) {
            std::fprintf(stderr, "stage_bench: %s: %s\n", c.label.c_str(), error.c_str());
            return 1;
        }
        results.push_back({&c, scoreOf(picture, first), scoreOf(picture, last)});
        if (!saveFolder.empty()) {
            std::string name = c.label;
            std::replace(name.begin(), name.end(), ' ', '-');
            std::replace(name.begin(), name.end(), '%', 'p');
            if (!savePng(saveFolder + "/" + name + ".png", picture.frame, picture.rgba, &error) ||
                !savePng(saveFolder + "/" + name + "-mask.png", picture.frame, greyRgba(last), &error)) {
                std::fprintf(stderr, "stage_bench: %s\n", error.c_str());
                return 1;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("threads in the process at the end: %d (the render thread, the analyser's, llvmpipe's)\n",
                threadCount());
    for (bool last : {false, true}) {
        for (Metric metric : {Metric::Found, Metric::Iou, Metric::BoundaryF}) printTable(results, metric, last, frames);
        printOthers(results, last);
        printSummary(results, last, cpu);
    }
    if (!csvPath.empty() && !writeCsv(csvPath, results)) {
        std::fprintf(stderr, "stage_bench: cannot write '%s'\n", csvPath.c_str());
        return 1;
    }
    std::printf("\n%zu pictures in %.0f s\n", results.size(), seconds);
    return 0;
}
