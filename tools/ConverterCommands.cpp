#include "tools/ConverterCommands.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/common/OutputFile.h"
#include "tools/convert/ModelConverter.h"
#include "tools/convert/ModelSource.h"
#include "tools/convert/ModelSummary.h"

namespace fxtool {

const char* const kConverterUsage =
    "  convert <model.tflite> <symbol> <out.cpp>   write the model's tables as C++ source\n"
    "  info <model.tflite>                          convert, validate and summarise a model\n";

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open '" + path + "'");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
    return bytes;
}

// The symbol becomes a C++ constant's name in namespace fx.
bool isIdentifier(const std::string& symbol) {
    auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (symbol.empty() || !letter(symbol[0])) return false;
    return std::all_of(symbol.begin(), symbol.end(), [&](char c) { return letter(c) || digit(c); });
}

int convert(const std::string& modelPath, const std::string& symbol, const std::string& outPath, std::ostream& out) {
    if (!isIdentifier(symbol)) throw std::runtime_error("symbol '" + symbol + "' is not a C++ identifier");
    std::vector<uint8_t> bytes = readFile(modelPath);
    ConvertedModel model = convertModelFile(bytes);
    std::ostringstream source;
    std::string origin = modelPath.substr(modelPath.find_last_of("/\\") + 1);
    writeModelSource(model, symbol, origin, source);
    std::string error;
    if (!fxhost::writeWholeFile(outPath, source.view(), &error)) throw std::runtime_error(error);
    out << symbol << ": " << model.tensors.size() << " tensors, " << model.layers.size() << " layers, "
        << model.weights.size() << " weights\n";
    return 0;
}

int info(const std::string& modelPath, std::ostream& out) {
    std::vector<uint8_t> bytes = readFile(modelPath);
    printSummary(convertModelFile(bytes), out);
    return 0;
}

}  // namespace

std::optional<int> runConverterCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (argc < 2) return std::nullopt;
    std::string command = argv[1];
    try {
        if (command == "convert" && argc == 5) return convert(argv[2], argv[3], argv[4], out);
        if (command == "info" && argc == 3) return info(argv[2], out);
    } catch (const std::exception& e) {
        err << argv[0] << " " << command << ": " << argv[2] << ": " << e.what() << "\n";
        return 1;
    }
    return std::nullopt;
}

}  // namespace fxtool
