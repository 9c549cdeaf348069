#pragma once
// The allowed dependencies between the folders of the source tree, and a check of
// every #include against them. Each source file belongs to the most specific area
// whose folder (or file) contains it; an area may include only the areas its
// rule lists. To add a folder, give it an area, or let it fall into an enclosing one.
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace structure {

struct Area {
    std::string name;
    std::vector<std::string> members;  // folders end in '/', anything else is one file
};

struct Rule {
    std::string area;
    std::vector<std::string> mayInclude;       // area names; "*" allows every area
    std::vector<std::string> forbiddenSystem;  // prefixes of <...> headers it must not use
};

struct IncludeTable {
    std::vector<Area> areas;
    std::vector<Rule> rules;
};

// The project's table.
const IncludeTable& projectTable();

// The area owning a path relative to the source root ("fx/gl/Program.h"), or ""
// when none does.
std::string areaOf(const IncludeTable& table, const std::string& path);

// Whether a file of `fromPath` may include the project file `includedPath`.
bool edgeAllowed(const IncludeTable& table, const std::string& fromPath, const std::string& includedPath);

// Whether a file of `fromPath` may include the system or third-party header `header`.
bool systemHeaderAllowed(const IncludeTable& table, const std::string& fromPath, const std::string& header);

// Every source file under the given top folders of `root`, each checked: one line
// per file without an area and per include against the table. Every include of a
// project file of another area is also kept as a folder edge ("fx/subject"
// includes from "contracts").
struct Scan {
    int filesChecked = 0;
    std::vector<std::string> violations;
    std::set<std::pair<std::string, std::string>> folderEdges;  // (including folder, included folder)
};
Scan scanTree(const IncludeTable& table, const std::filesystem::path& root, const std::vector<std::string>& folders);

// The folder pairs of a scan where each includes from the other, one line each
// ("a/ <-> b/"): their layers then cannot be read from the tree.
std::vector<std::string> foldersDependingBothWays(const Scan& scan);

}  // namespace structure
