#pragma once
// Where the tools put a file (fxrender's pictures and clips, fxlive's saves,
// fxmodelgen's tables): the one way the project writes an output. A regular file
// (or a new one) is written as a temporary file beside its final name, made with
// a unique name and the permissions the replaced file had (or the umask's), and
// flushed to disk and renamed into place when complete, so nothing ever looks
// finished before it is and an interrupted write leaves the old file. Anything
// else at the path (a device such as /dev/null, a FIFO) is written in place and
// never replaced; a symbolic link is followed to what it names, so the link stays.
#include <string>
#include <string_view>

namespace fxhost {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Decides where to write and creates the temporary file. False, with the
    // reason, for an empty name, a directory, a link that goes round in a circle
    // or a folder that cannot be written to.
    bool open(const std::string& path, std::string* error);

    // The file to write now: the temporary file ("<name>.<random>.partial"), or
    // the target itself in place.
    const std::string& writePath() const { return working; }
    bool inPlace() const { return working == target; }

    // Flushes the temporary file to disk and moves it into place. False, with
    // the reason, on failure (the temporary file is then removed).
    bool commit(std::string* error);
    // Removes the temporary file, if any. Nothing written in place is touched.
    void discard();

private:
    std::string shown;    // the path as the user gave it, for messages
    std::string target;   // where the file ends up (a link resolved)
    std::string working;  // where it is written
    bool pending = false;
};

// The whole of `text` into `path` through an OutputFile. False, with the reason.
bool writeWholeFile(const std::string& path, std::string_view text, std::string* error);

// Whether two paths name one file (the same device and inode, whatever the
// spelling, links followed); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace fxhost
