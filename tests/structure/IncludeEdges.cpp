#include "tests/structure/IncludeEdges.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace structure {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNoGl = {"GL/", "EGL/", "GLFW/", "imgui", "windows.h"};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

const Rule* ruleFor(const IncludeTable& table, const std::string& area) {
    for (const Rule& rule : table.rules)
        if (rule.area == area) return &rule;
    return nullptr;
}

bool isSourceFile(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc" || ext == ".c" || ext == ".inl";
}

std::string rootRelative(const fs::path& path, const fs::path& root) {
    return path.lexically_normal().lexically_relative(root.lexically_normal()).generic_string();
}

std::string folderOf(const std::string& path) { return fs::path(path).parent_path().generic_string(); }

// Folders of one area (nn/ and nn/kernels/) may lean on each other; across areas
// the folders must show the layers.
void noteFolderEdge(const IncludeTable& table, Scan& scan, const std::string& from, const std::string& included) {
    const std::string fromFolder = folderOf(from);
    const std::string includedFolder = folderOf(included);
    if (fromFolder != includedFolder && areaOf(table, from) != areaOf(table, included))
        scan.folderEdges.emplace(fromFolder, includedFolder);
}

}  // namespace

const IncludeTable& projectTable() {
    static const IncludeTable table{
        {
            {"contracts", {"contracts/"}},
            {"ffgl-abi", {"plugin/ffgl/Abi.h"}},
            {"ffgl", {"plugin/ffgl/"}},
            {"plugin", {"plugin/"}},
            {"fx-gl", {"fx/gl/"}},
            {"fx-analysis", {"fx/analysis/"}},
            {"fx-subject", {"fx/subject/"}},
            {"fx-depth", {"fx/depth/"}},
            {"fx-lowblur", {"fx/lowblur/"}},
            {"fx-effect-base", {"fx/"}},
            {"effects", {"effects/"}},
            {"nn", {"nn/"}},
            {"tools", {"tools/"}},
            {"host", {"host/"}},
            {"output-file", {"host/common/OutputFile.h", "host/common/OutputFile.cpp"}},
            {"host-media", {"host/media/"}},
            {"host-render", {"host/render/"}},
            {"host-live", {"host/live/"}},
            {"tests", {"tests/"}},
            {"bench", {"bench/"}},
        },
        {
            {"contracts", {"contracts"}, kNoGl},
            {"ffgl-abi", {"ffgl-abi"}, kNoGl},
            {"ffgl", {"ffgl", "ffgl-abi", "contracts"}, {}},
            // The plugin shell chooses the options its analysers' networks load with.
            {"plugin",
             {"plugin", "ffgl", "ffgl-abi", "contracts", "fx-gl", "fx-analysis", "fx-subject", "fx-depth", "fx-lowblur",
              "fx-effect-base", "effects", "nn"},
             {}},
            {"fx-gl", {"fx-gl", "contracts"}, {}},
            {"fx-analysis", {"fx-analysis", "fx-gl", "contracts"}, {}},
            {"fx-subject", {"fx-subject", "fx-analysis", "fx-gl", "contracts", "nn"}, {}},
            {"fx-depth", {"fx-depth", "fx-analysis", "fx-gl", "contracts", "nn"}, {}},
            {"fx-lowblur", {"fx-lowblur", "fx-gl", "contracts"}, {}},
            {"fx-effect-base", {"fx-effect-base", "fx-gl", "contracts"}, {}},
            {"effects",
             {"effects", "fx-effect-base", "fx-gl", "fx-analysis", "fx-subject", "fx-depth", "fx-lowblur", "contracts"},
             {}},
            {"nn", {"nn"}, kNoGl},
            {"tools", {"tools", "nn", "output-file"}, kNoGl},
            // The shared host code (host/ itself and host/common/) and the media
            // layer serve both tools; neither tool sees into the other. The output
            // file is the one way every tool writes, the model tools' included.
            {"output-file", {"output-file"}, {"GL/", "EGL/", "GLFW/", "imgui"}},  // Win32 file calls allowed
            {"host", {"host", "host-media", "ffgl-abi", "output-file"}, {}},
            {"host-media", {"host-media"}, {}},
            {"host-render", {"host-render", "host", "host-media", "ffgl-abi", "output-file"}, {}},
            {"host-live", {"host-live", "host", "host-media", "ffgl-abi", "output-file"}, {}},
            {"tests", {"*"}, {}},
            {"bench", {"*"}, {}},
        },
    };
    return table;
}

std::string areaOf(const IncludeTable& table, const std::string& path) {
    std::string best;
    std::size_t bestLength = 0;
    for (const Area& area : table.areas) {
        for (const std::string& member : area.members) {
            const bool folder = !member.empty() && member.back() == '/';
            const bool owns = folder ? path.compare(0, member.size(), member) == 0 : path == member;
            if (owns && member.size() > bestLength) {
                best = area.name;
                bestLength = member.size();
            }
        }
    }
    return best;
}

bool edgeAllowed(const IncludeTable& table, const std::string& fromPath, const std::string& includedPath) {
    const Rule* rule = ruleFor(table, areaOf(table, fromPath));
    if (!rule) return false;
    const std::string target = areaOf(table, includedPath);
    return contains(rule->mayInclude, "*") || (!target.empty() && contains(rule->mayInclude, target));
}

bool systemHeaderAllowed(const IncludeTable& table, const std::string& fromPath, const std::string& header) {
    const Rule* rule = ruleFor(table, areaOf(table, fromPath));
    if (!rule) return false;
    return std::none_of(rule->forbiddenSystem.begin(), rule->forbiddenSystem.end(),
                        [&](const std::string& prefix) { return header.compare(0, prefix.size(), prefix) == 0; });
}

Scan scanTree(const IncludeTable& table, const fs::path& root, const std::vector<std::string>& folders) {
    static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    Scan scan;
    for (const std::string& folder : folders) {
        if (!fs::is_directory(root / folder)) {
            scan.violations.push_back(folder + "/: folder not found");
            continue;
        }
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !isSourceFile(entry.path())) continue;
            const std::string from = rootRelative(entry.path(), root);
            ++scan.filesChecked;
            if (!ruleFor(table, areaOf(table, from))) {
                scan.violations.push_back(from + ": no area with a rule owns this file");
                continue;
            }
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch match;
                if (!std::regex_search(line, match, includeLine)) continue;
                const std::string name = match[2];
                // A project header is named from the root or, with quotes, beside the file.
                std::string project;
                if (fs::is_regular_file(root / name))
                    project = fs::path(name).lexically_normal().generic_string();
                else if (match[1] == "\"" && fs::is_regular_file(entry.path().parent_path() / name))
                    project = rootRelative(entry.path().parent_path() / name, root);
                const std::string where = from + ":" + std::to_string(number) + ": ";
                if (!project.empty()) {
                    noteFolderEdge(table, scan, from, project);
                    if (!edgeAllowed(table, from, project))
                        scan.violations.push_back(where + areaOf(table, from) + " may not include " + project + " (" +
                                                  areaOf(table, project) + ")");
                } else if (!systemHeaderAllowed(table, from, name)) {
                    scan.violations.push_back(where + areaOf(table, from) + " may not use <" + name + ">");
                }
            }
        }
    }
    return scan;
}

std::vector<std::string> foldersDependingBothWays(const Scan& scan) {
    std::vector<std::string> pairs;
    for (const auto& [from, to] : scan.folderEdges)
        if (from < to && scan.folderEdges.count({to, from})) pairs.push_back(from + "/ <-> " + to + "/");
    return pairs;
}

}  // namespace structure
