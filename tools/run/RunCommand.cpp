#include "tools/run/RunCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "nn/Models.h"
#include "nn/Net.h"
#include "tools/ConverterCommands.h"
#include "tools/convert/ModelConverter.h"
#include "tools/run/NetworkInput.h"
#include "tools/run/SsdCandidates.h"

namespace fxtool {

const char* const kRunUsage =
    "  run <square|wide|face|depth> <picture> [--crop x,y,w,h] [--png out.png] [--raw out.f32] [--json out.json]\n"
    "      run an embedded network; --png writes the mask or depth map as grey, --raw the output\n"
    "      floats (little-endian, row-major), --json the face network's best anchors\n"
    "  run <pose|pose_detect> <picture> --model <file.tflite> [the options above]\n"
    "      run a network converted from the file: pose, a pose-landmark model's person mask\n"
    "      (--png) and pose flag; pose_detect, the person detector's people (--json), the\n"
    "      picture letterboxed into its input\n";

namespace {

enum class Output { Mask, Faces, Depth, PoseMask, People };

// An embedded network, or (model null) one converted from --model's file,
// keeping the file's outputs of those names.
struct Network {
    const char* name;
    const fx::ModelDesc* model;
    InputRange range;
    Output output;
    const char* keptOutputs = nullptr;
};

const Network kNetworks[] = {
    {"square", &fx::kSegmentSquare, InputRange::Unit, Output::Mask},
    {"wide", &fx::kSegmentWide, InputRange::Unit, Output::Mask},
    {"face", &fx::kFaceDetect, InputRange::Signed, Output::Faces},
    {"depth", &fx::kDepthModel, InputRange::Unit, Output::Depth},
    // The segmentation logits and the pose flag of pose_landmark_{lite,full,heavy}.tflite.
    {"pose", nullptr, InputRange::Unit, Output::PoseMask, "Identity_2,Identity_1"},
    // pose_detection.tflite: boxes with keypoints, and scores, per anchor.
    {"pose_detect", nullptr, InputRange::Signed, Output::People},
};

struct RunOptions {
    const Network* network = nullptr;
    fx::Isa isa = fx::cpuIsa();
    std::string picture, png, raw, json, modelFile;
    bool crop = false;
    int cropRect[4] = {};
};

RunOptions parseOptions(int argc, char** argv) {
    if (argc < 4) throw std::invalid_argument("run needs a network and a picture");
    RunOptions options;
    for (const Network& n : kNetworks)
        if (std::strcmp(argv[2], n.name) == 0) options.network = &n;
    if (!options.network) throw std::invalid_argument(std::string("unknown network '") + argv[2] + "'");
    options.picture = argv[3];
    for (int i = 4; i < argc; i += 2) {
        std::string flag = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument("'" + flag + "' needs a value");
        std::string value = argv[i + 1];
        if (flag == "--png")
            options.png = value;
        else if (flag == "--raw")
            options.raw = value;
        else if (flag == "--json")
            options.json = value;
        else if (flag == "--model")
            options.modelFile = value;
        else if (flag == "--crop") {
            options.crop = std::sscanf(value.c_str(), "%d,%d,%d,%d", &options.cropRect[0], &options.cropRect[1],
                                       &options.cropRect[2], &options.cropRect[3]) == 4;
            if (!options.crop) throw std::invalid_argument("--crop takes x,y,w,h");
        } else {
            throw std::invalid_argument("unknown option '" + flag + "'");
        }
    }
    if (!options.network->model && options.modelFile.empty())
        throw std::invalid_argument(std::string("the ") + argv[2] + " network needs --model <file.tflite>");
    if (options.network->model && !options.modelFile.empty())
        throw std::invalid_argument(std::string("the ") + argv[2] + " network is embedded and takes no --model");
    return options;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string shapeText(const fx::TensorShape& s) {
    return std::to_string(s.n) + "x" + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c);
}

void writeRaw(const std::string& path, const std::vector<const std::vector<float>*>& outputs) {
    std::ofstream file(path, std::ios::binary);
    for (const std::vector<float>* values : outputs)
        file.write(reinterpret_cast<const char*>(values->data()), std::streamsize(values->size() * sizeof(float)));
    file.close();
    if (!file) throw std::runtime_error("cannot write '" + path + "'");
}

// Mask: probability to byte; depth: scaled so the largest value is white.
std::vector<uint8_t> greyOutput(const std::vector<float>& values, bool scaleToMax) {
    float top = 1.0f;
    if (scaleToMax) {
        top = 0.0f;
        for (float v : values)
            if (std::isfinite(v)) top = std::max(top, v);
    }
    std::vector<uint8_t> grey(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        float v = std::isfinite(values[i]) && top > 0 ? values[i] / top : 0.0f;
        grey[i] = uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
    return grey;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-std::clamp(x, -100.0f, 100.0f))); }

// The people the detector finds (score 0.5 or more, overlaps of more than 0.3
// dropped, as the detector's own pipeline does), in picture pixels: the box,
// and the circle around the body (centre the hip keypoint, through the next).
void reportPeople(const fx::Net& net, const Letterbox& box, const Picture& picture, const std::string& jsonPath,
                  std::ostream& out) {
    if (net.outputSize(0) != kPersonAnchorCount * 12 || net.outputSize(1) != kPersonAnchorCount)
        throw std::runtime_error("the detector's outputs do not hold 2254 anchors");
    const std::vector<SsdCandidate> all = decodeCandidates(kPersonLayout, net.output(0), net.output(1));
    const std::vector<SsdCandidate> people = suppressOverlaps(all, 0.5f, 0.3f);
    const float best = bestCandidates(all, 1)[0].score;
    auto px = [&](float x) { return (x - box.x) / box.width * float(picture.width); };
    auto py = [&](float y) { return (y - box.y) / box.height * float(picture.height); };
    out << people.size() << " people (best score " << best << "); boxes and body circles in picture pixels\n";
    std::ofstream json;
    if (!jsonPath.empty()) json.open(jsonPath);
    json << "{\"best\": " << best << ", \"people\": [";
    for (size_t i = 0; i < people.size(); ++i) {
        const SsdCandidate& c = people[i];
        const float cx = px(c.keypoints[0]), cy = py(c.keypoints[1]);
        const float radius = std::hypot(px(c.keypoints[2]) - cx, py(c.keypoints[3]) - cy);
        out << "  score " << c.score << ", box " << px(c.box[0]) << " " << py(c.box[1]) << " " << px(c.box[2]) << " "
            << py(c.box[3]) << ", body centre " << cx << " " << cy << " radius " << radius << "\n";
        json << (i ? ", " : "") << "{\"score\": " << c.score << ", \"box\": [" << px(c.box[0]) << ", "
             << py(c.box[1]) << ", " << px(c.box[2]) << ", " << py(c.box[3]) << "], \"body\": [" << cx << ", " << cy
             << ", " << radius << "]}";
    }
    json << "]}\n";
    if (!jsonPath.empty()) {
        json.close();
        if (!json) throw std::runtime_error("cannot write '" + jsonPath + "'");
    }
}

void reportFaces(const fx::Net& net, const std::string& jsonPath, std::ostream& out) {
    if (net.outputSize(0) != kFaceAnchorCount * 16 || net.outputSize(1) != kFaceAnchorCount)
        throw std::runtime_error("the face network's outputs do not hold 896 anchors");
    std::vector<FaceCandidate> best = bestFaceCandidates(net.output(0), net.output(1), 5);
    out << "best anchor " << best[0].anchor << ": score " << best[0].score << ", box " << best[0].box[0] << " "
        << best[0].box[1] << " " << best[0].box[2] << " " << best[0].box[3] << " (crop coordinates, y down)\n";
    if (jsonPath.empty()) return;
    std::ofstream json(jsonPath);
    json << "{\"faces\": [";
    for (size_t i = 0; i < best.size(); ++i) {
        const FaceCandidate& c = best[i];
        json << (i ? ", " : "") << "{\"anchor\": " << c.anchor << ", \"score\": " << c.score << ", \"box\": ["
             << c.box[0] << ", " << c.box[1] << ", " << c.box[2] << ", " << c.box[3] << "]}";
    }
    json << "]}\n";
    json.close();
    if (!json) throw std::runtime_error("cannot write '" + jsonPath + "'");
}

// The file's network, converted keeping the outputs the run reads.
ConvertedModel convertFile(const std::string& path, const Network& network) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open '" + path + "'");
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ConvertOptions convert;
    if (network.keptOutputs) convert.outputs = outputNames(network.keptOutputs);
    try {
        return convertModelFile(bytes, convert);
    } catch (const std::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

int run(const RunOptions& options, std::ostream& out) {
    const Network& network = *options.network;
    Picture picture = loadPicture(options.picture);
    if (options.crop)
        picture =
            cropPicture(picture, options.cropRect[0], options.cropRect[1], options.cropRect[2], options.cropRect[3]);

    auto start = std::chrono::steady_clock::now();
    const ConvertedModel converted = network.model ? ConvertedModel{} : convertFile(options.modelFile, network);
    fx::Net net;
    std::string why;
    if (!net.load(network.model ? *network.model : converted.desc(), {options.isa}, &why))
        throw std::runtime_error(std::string("the ") + network.name + " network cannot be loaded: " + why);
    double loadMs = millisecondsSince(start);

    const fx::TensorShape& in = net.shape(net.inputIndex());
    std::vector<float> input(net.inputSize());
    Letterbox letterbox;
    if (network.output == Output::People)
        letterbox = fillLetterboxedInput(picture, in.w, in.h, network.range, input);
    else
        fillNetworkInput(picture, in.w, in.h, network.range, input);
    std::copy(input.begin(), input.end(), net.input());
    start = std::chrono::steady_clock::now();
    net.run();
    double runMs = millisecondsSince(start);

    out << network.name << ": input " << shapeText(in) << " from a " << picture.width << "x" << picture.height
        << " picture; load " << loadMs << " ms, run " << runMs << " ms\n";
    const std::vector<float> first(net.output(0), net.output(0) + net.outputSize(0));
    std::vector<float> second;
    std::vector<const std::vector<float>*> outputs = {&first};
    out << "output tensor " << net.outputIndex(0) << ": " << shapeText(net.shape(net.outputIndex(0))) << "\n";
    const bool twoOutputs =
        network.output == Output::Faces || network.output == Output::People || network.output == Output::PoseMask;
    if (twoOutputs) {
        second.assign(net.output(1), net.output(1) + net.outputSize(1));
        outputs.push_back(&second);
        out << "output tensor " << net.outputIndex(1) << ": " << shapeText(net.shape(net.outputIndex(1))) << "\n";
    }
    if (network.output == Output::Faces) {
        reportFaces(net, options.json, out);
    } else if (network.output == Output::People) {
        reportPeople(net, letterbox, picture, options.json, out);
    } else if (network.output == Output::PoseMask) {
        out << "pose flag " << second[0] << "\n";
        if (!options.png.empty()) {
            std::vector<float> probability(first.size());
            std::transform(first.begin(), first.end(), probability.begin(), sigmoid);
            const fx::TensorShape& s = net.shape(net.outputIndex(0));
            writeGreyPng(options.png, s.w, s.h, greyOutput(probability, false));
        }
    } else if (!options.png.empty()) {
        const fx::TensorShape& s = net.shape(net.outputIndex(0));
        writeGreyPng(options.png, s.w, s.h, greyOutput(first, network.output == Output::Depth));
    }
    if (!options.raw.empty()) writeRaw(options.raw, outputs);
    return 0;
}

// The level FX_NN_ISA asks for, read at the command's edge; a fallback is noted on `err`.
fx::Isa requestedIsa(std::ostream& err) {
    std::string note;
    const fx::Isa isa = fx::resolveIsa(std::getenv(fx::kIsaVariable), fx::cpuIsa(), &note);
    if (!note.empty()) err << note << "\n";
    return isa;
}

}  // namespace

int runNetworkCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    try {
        RunOptions options = parseOptions(argc, argv);
        options.isa = requestedIsa(err);
        return run(options, out);
    } catch (const std::exception& e) {
        err << argv[0] << " run: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace fxtool
