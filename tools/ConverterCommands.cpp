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
    "  convert <model.tflite> <symbol> <out.cpp> [--outputs a,b]\n"
    "                                               write the model's tables as C++ source\n"
    "  info <model.tflite> [--outputs a,b]          convert, validate and summarise a model\n"
    "      --outputs keeps the graph outputs of those names (one or two) and what they need\n";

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

int convert(const std::string& modelPath, const std::string& symbol, const std::string& outPath,
            const ConvertOptions& options, std::ostream& out) {
    if (!isIdentifier(symbol)) throw std::runtime_error("symbol '" + symbol + "' is not a C++ identifier");
    std::vector<uint8_t> bytes = readFile(modelPath);
    ConvertedModel model = convertModelFile(bytes, options);
    std::ostringstream source;
    std::string origin = modelPath.substr(modelPath.find_last_of("/\\") + 1);
    writeModelSource(model, symbol, origin, source);
    std::string error;
    if (!fxhost::writeWholeFile(outPath, source.view(), &error)) throw std::runtime_error(error);
    out << symbol << ": " << model.tensors.size() << " tensors, " << model.layers.size() << " layers, "
        << model.weights.size() << " weights\n";
    return 0;
}

int info(const std::string& modelPath, const ConvertOptions& options, std::ostream& out) {
    std::vector<uint8_t> bytes = readFile(modelPath);
    printSummary(convertModelFile(bytes, options), out);
    return 0;
}

// The arguments after the command's own: none, or --outputs with names.
std::optional<ConvertOptions> trailingOptions(int argc, char** argv, int first) {
    if (argc == first) return ConvertOptions{};
    if (argc != first + 2 || std::string(argv[first]) != "--outputs") return std::nullopt;
    return ConvertOptions{outputNames(argv[first + 1])};
}

}  // namespace

std::vector<std::string> outputNames(const std::string& list) {
    std::vector<std::string> names;
    std::string name;
    std::istringstream in(list);
    while (std::getline(in, name, ','))
        if (!name.empty()) names.push_back(name);
    return names;
}

std::optional<int> runConverterCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (argc < 2) return std::nullopt;
    std::string command = argv[1];
    try {
        if (command == "convert" && argc >= 5)
            if (std::optional<ConvertOptions> options = trailingOptions(argc, argv, 5))
                return convert(argv[2], argv[3], argv[4], *options, out);
        if (command == "info" && argc >= 3)
            if (std::optional<ConvertOptions> options = trailingOptions(argc, argv, 3))
                return info(argv[2], *options, out);
    } catch (const std::exception& e) {
        err << argv[0] << " " << command << ": " << argv[2] << ": " << e.what() << "\n";
        return 1;
    }
    return std::nullopt;
}

}  // namespace fxtool
