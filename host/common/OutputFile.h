#pragma once
// Where fxrender puts a file. A regular file (or a new one) is written beside its
// final name and renamed into place when complete, so nothing ever looks finished
// before it is. Anything else at the path (a device such as /dev/null, a FIFO) is
// written in place and never replaced; a symbolic link is followed to what it
// names, so the link stays.
#include <string>

namespace fxhost {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Decides where to write; creates nothing yet. False, with the reason, for an
    // empty name, a directory or a link that goes round in a circle.
    bool open(const std::string& path, std::string* error);

    // The file to write now: the temporary file, or the target itself in place.
    const std::string& writePath() const { return working; }
    bool inPlace() const { return working == target; }

    // Moves the temporary file into place. False, with the reason, on failure
    // (the temporary file is then removed).
    bool commit(std::string* error);
    // Removes the temporary file, if any. Nothing written in place is touched.
    void discard();

private:
    std::string shown;    // the path as the user gave it, for messages
    std::string target;   // where the file ends up (a link resolved)
    std::string working;  // where it is written
    bool pending = false;
};

}  // namespace fxhost
