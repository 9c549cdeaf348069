// fxmodelgen and fxmodel driven as the build and a user drive them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/tools/TestModelFile.h"
#include "tools/run/Picture.h"

namespace {

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr
};

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string tempPath(const std::string& name) { return ::testing::TempDir() + "fxmodel_test_" + name; }

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

const std::string kFaceFile = FX_MODELS_DIR "/face_detection_short_range.tflite";
const std::string kAstronaut = FX_TESTDATA_DIR "/astronaut.png";

TEST(Fxmodelgen, ConvertsAModelIntoSourceDefiningItsConstant) {
    std::string out = tempPath("face.cpp");
    CommandResult r = runCommand(std::string(FXMODELGEN) + " convert " + kFaceFile + " kFaceDetect " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "kFaceDetect: 91 tensors, 90 layers, 101390 weights\n");
    std::vector<uint8_t> source = readBytes(out);
    EXPECT_NE(
        std::string(source.begin(), source.end())
            .find("const fx::ModelDesc fx::kFaceDetect = {kTensors, 91, kLayers, 90, kWeights, 101390, 0, 90, 89, 2, "
                  "nullptr};"),
        std::string::npos);
}

TEST(Fxmodelgen, InfoSummarisesTheModelWithLayerKindsByName) {
    CommandResult r = runCommand(std::string(FXMODELGEN) + " info " + kFaceFile);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.rfind("91 tensors, 90 layers, 101390 binary16 weights\n"
                             "input  tensor 0: 1x128x128x3\n"
                             "output tensor 90: 1x1x896x16\n"
                             "output tensor 89: 1x1x896x1\n",
                             0),
              0u)
        << r.output;
    EXPECT_NE(r.output.find("\n0 Conv2D 0 -1 1 [2 2 0 0 0 1800 5 5] -> 1x64x64x24\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" DepthwiseConv2D "), std::string::npos);
    EXPECT_NE(r.output.find(" MaxPool "), std::string::npos);
}

struct BadFile {
    const char* name;
    std::vector<uint8_t> (*make)();
    const char* message;
};

std::vector<uint8_t> truncatedFace(size_t keep) {
    std::vector<uint8_t> bytes = readBytes(kFaceFile);
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

class FxmodelgenRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(FxmodelgenRejects, WithAMessageAndAFailingExitStatus) {
    std::string path = writeFile(std::string(GetParam().name) + ".tflite", GetParam().make());
    CommandResult r = runCommand(std::string(FXMODELGEN) + " info " + path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(path + ": "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, FxmodelgenRejects,
    ::testing::Values(BadFile{"Empty", [] { return truncatedFace(0); }, "truncated or malformed file: file too short"},
                      BadFile{"CutInTheHeader", [] { return truncatedFace(6); }, "truncated or malformed file"},
                      BadFile{"CutInTheTables", [] { return truncatedFace(600); }, "truncated or malformed file"},
                      BadFile{"CutInTheWeights", [] { return truncatedFace(120000); }, "truncated or malformed file"},
                      BadFile{"CutNearTheEnd", [] { return truncatedFace(readBytes(kFaceFile).size() - 16); },
                              "truncated or malformed file"},
                      BadFile{"WrongIdentifier",
                              [] {
                                  std::vector<uint8_t> bytes = readBytes(kFaceFile);
                                  bytes[4] = 'X';
                                  return bytes;
                              },
                              "not a model file"},
                      BadFile{"UnknownOperator",
                              [] {
                                  fxtest::TestModel m = fxtest::pointwiseModel();
                                  m.operators[0].code = fxtest::kOpSub;
                                  return m.serialize();
                              },
                              "operator 0 (SUB): unsupported operator"},
                      BadFile{"BufferOutOfRange",
                              [] {
                                  fxtest::TestModel m = fxtest::pointwiseModel();
                                  m.tensors[2].buffer = 40;
                                  return m.serialize();
                              },
                              "tensor 't2' names buffer 40 of 3"}),
    [](const auto& test) { return std::string(test.param.name); });

// The face detector's outputs by name: one kept alone drops the other's head.
TEST(Fxmodelgen, InfoKeepsTheOutputsNamedAndRefusesAStrayArgument) {
    CommandResult both = runCommand(std::string(FXMODELGEN) + " info " + kFaceFile);
    CommandResult one = runCommand(std::string(FXMODELGEN) + " info " + kFaceFile + " --outputs classificators");
    ASSERT_EQ(one.status, 0) << one.output;
    EXPECT_NE(one.output.find("output tensor 85: 1x1x896x1\nfloat activations"), std::string::npos) << one.output;
    EXPECT_NE(one.output.rfind("86 tensors, 85 layers", 0), std::string::npos) << one.output;
    EXPECT_NE(both.output.rfind("91 tensors, 90 layers", 0), std::string::npos) << both.output;
    CommandResult stray = runCommand(std::string(FXMODELGEN) + " info " + kFaceFile + " --output classificators");
    EXPECT_NE(stray.status, 0);
    CommandResult unknown = runCommand(std::string(FXMODELGEN) + " info " + kFaceFile + " --outputs scores");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("the model has no output 'scores'; its outputs are 'regressors' (1x896x16), "
                                  "'classificators' (1x896x1)"),
              std::string::npos)
        << unknown.output;
}

TEST(Fxmodelgen, RejectsASymbolThatIsNoIdentifier) {
    for (const std::string symbol : {"", "1kFace", "k-Face", "kFace; int x"}) {
        std::string out = tempPath("symbol.cpp");
        std::remove(out.c_str());
        CommandResult r = runCommand(std::string(FXMODELGEN) + " convert " + kFaceFile + " '" + symbol + "' " + out);
        EXPECT_EQ(r.status, 1) << symbol;
        EXPECT_NE(r.output.find("symbol '" + symbol + "' is not a C++ identifier"), std::string::npos) << r.output;
        EXPECT_TRUE(readBytes(out).empty()) << symbol;
    }
}

// A write that fails part-way (here the file size limit; a full disk alike)
// names the system's reason and leaves the earlier file whole, with no
// temporary file beside it.
TEST(Fxmodelgen, AFailedWriteKeepsTheEarlierFile) {
    const std::filesystem::path folder = tempPath("atomic");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string out = (folder / "face.cpp").string();
    writeFile("atomic/face.cpp", {'o', 'l', 'd'});
    CommandResult r = runCommand("sh -c \"trap '' XFSZ; ulimit -f 64; exec " + std::string(FXMODELGEN) + " convert " +
                                 kFaceFile + " kFaceDetect " + out + "\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot write '" + out + "': File too large"), std::string::npos) << r.output;
    EXPECT_EQ(readBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    r = runCommand(std::string(FXMODELGEN) + " convert " + kFaceFile + " kFaceDetect " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_GT(readBytes(out).size(), 100000u);
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::owner_read,
              std::filesystem::perms::owner_read);
}

// Devices and links stay what they are: a device is written in place (and a
// full one reports why), a link keeps pointing at the file it names.
TEST(Fxmodelgen, WritesThroughLinksAndIntoDevices) {
    const std::string device = tempPath("full-device");
    std::filesystem::remove(device);
    std::filesystem::create_symlink("/dev/full", device);
    CommandResult r = runCommand(std::string(FXMODELGEN) + " convert " + kFaceFile + " kFaceDetect " + device);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot write '" + device + "': No space left on device"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));

    const std::string file = tempPath("linked.cpp"), link = tempPath("link.cpp");
    std::filesystem::remove(link);
    writeFile("linked.cpp", {'o', 'l', 'd'});
    std::filesystem::create_symlink(file, link);
    r = runCommand(std::string(FXMODELGEN) + " convert " + kFaceFile + " kFaceDetect " + link);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_GT(readBytes(file).size(), 100000u);
}

TEST(Fxmodelgen, ReportsAMissingFile) {
    CommandResult r = runCommand(std::string(FXMODELGEN) + " info /nonexistent/model.tflite");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot open '/nonexistent/model.tflite'"), std::string::npos) << r.output;
}

TEST(Fxmodel, ShowsUsageForAnUnknownCommand) {
    CommandResult r = runCommand(std::string(FXMODEL) + " frobnicate");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: fxmodel <command>"), std::string::npos);
    EXPECT_NE(r.output.find("  run <square|wide|face|depth>"), std::string::npos);
}

TEST(Fxmodel, RunWritesTheMaskAsGreyPngAndRawFloats) {
    std::string png = tempPath("mask.png"), raw = tempPath("mask.f32");
    CommandResult r =
        runCommand(std::string(FXMODEL) + " run square " + kAstronaut + " --png " + png + " --raw " + raw);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("square: input 1x256x256x3 from a 512x512 picture; load "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" ms, run "), std::string::npos);
    EXPECT_NE(r.output.find("output tensor 136: 1x256x256x1"), std::string::npos);

    std::vector<uint8_t> floats = readBytes(raw);
    ASSERT_EQ(floats.size(), 256u * 256 * 4);
    fxtool::Picture mask = fxtool::loadPicture(png);
    ASSERT_EQ(mask.width, 256);
    ASSERT_EQ(mask.height, 256);
    // The grey PNG is the probability times 255, top row first: compare at her face.
    float probability;
    std::memcpy(&probability, floats.data() + (size_t(50) * 256 + 113) * 4, 4);
    EXPECT_NEAR(mask.rgb[(size_t(50) * 256 + 113) * 3], probability * 255, 0.6);
    EXPECT_GT(probability, 0.9f);
}

TEST(Fxmodel, RunWritesTheBestFaceAnchorsAsJson) {
    std::string json = tempPath("faces.json");
    CommandResult r =
        runCommand(std::string(FXMODEL) + " run face " + kAstronaut + " --crop 96,0,320,320 --json " + json);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("output tensor 90: 1x1x896x16\noutput tensor 89: 1x1x896x1\nbest anchor "),
              std::string::npos)
        << r.output;
    std::vector<uint8_t> bytes = readBytes(json);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("{\"faces\": [{\"anchor\": ", 0), 0u) << text;
    EXPECT_NE(text.find("\"score\": 0.9"), std::string::npos) << text;
    size_t entries = 0;
    for (size_t at = text.find("\"box\": ["); at != std::string::npos; at = text.find("\"box\": [", at + 1)) ++entries;
    EXPECT_EQ(entries, 5u);
}

TEST(Fxmodel, RunRejectsBadArguments) {
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"run round " + kAstronaut, "unknown network 'round'"},
        {"run square /nonexistent.png", "cannot read picture '/nonexistent.png'"},
        {"run square " + kAstronaut + " --crop 1,2", "--crop takes x,y,w,h"},
        {"run face " + kAstronaut + " --crop 400,400,200,200", "crop rectangle lies outside the picture"},
        {"run square " + kAstronaut + " --colour red", "unknown option '--colour'"},
        {"run square", "run needs a network and a picture"},
        {"run pose " + kAstronaut, "the pose network needs --model <file.tflite>"},
        {"run square " + kAstronaut + " --model " + kFaceFile, "the square network is embedded and takes no --model"},
        {"run pose_detect " + kAstronaut + " --model /nonexistent.tflite", "cannot open '/nonexistent.tflite'"},
        {"run pose " + kAstronaut + " --model " + kFaceFile, "the model has no output 'Identity_2'"},
    };
    for (const auto& c : cases) {
        CommandResult r = runCommand(std::string(FXMODEL) + " " + c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << ": " << r.output;
    }
}

}  // namespace
