#include "host/render/SequenceFrames.h"

#include "host/render/OutputFormat.h"
#include "host/render/PictureFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace fxhost {
namespace {

// A regular file: what a render may set aside or remove (never a device, a FIFO
// or a link that happens to have a frame's name).
bool isFrameFile(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ".<name up to its number>partial-XXXXXX" beside the first frame.
std::string folderTemplate(const std::string& firstFrame) {
    const fs::path first(firstFrame);
    std::string stem = first.filename().string();
    const size_t digit = stem.find_first_of("0123456789");
    stem = stem.substr(0, digit == std::string::npos ? 0 : digit);
    return (first.parent_path() / ("." + stem + "partial-XXXXXX")).string();
}

}  // namespace

SequenceFrames::~SequenceFrames() { discard(); }

bool SequenceFrames::open(const std::string& namePattern, std::string* error) {
    discard();
    pattern = namePattern;
    written = stale = 0;
    replaced.clear();
    std::string name = folderTemplate(finalName(1));
    if (!::mkdtemp(name.data())) {
        *error = "cannot create '" + finalName(1) + "': " + std::strerror(errno);
        return false;
    }
    folder = name;
    return true;
}

std::string SequenceFrames::finalName(int64_t number) const { return sequenceFileName(pattern, number); }
std::string SequenceFrames::workingName(int64_t number) const { return folder + "/" + std::to_string(number) + ".png"; }
std::string SequenceFrames::keptName(int64_t number) const {
    return folder + "/earlier-" + std::to_string(number) + ".png";
}

bool SequenceFrames::write(const Image& picture, std::string* error) {
    const int64_t number = written + 1;
    // Found now rather than when the frames move into place, which would fail late.
    if (isFolder(finalName(number))) {
        *error = "cannot write '" + finalName(number) + "': it is a folder";
        return false;
    }
    if (!writePicturePng(workingName(number), picture, error)) {
        // The message names the frame as the user knows it.
        const std::string working = workingName(number);
        for (size_t at = error->find(working); at != std::string::npos; at = error->find(working))
            error->replace(at, working.size(), finalName(number));
        return false;
    }
    written = number;
    return true;
}

bool SequenceFrames::commit(std::string* error) {
    if (folder.empty()) return true;
    if (!moveAll(error)) {
        discard();
        return false;
    }
    removeStale();
    discard();
    return true;
}

// Each frame in turn: the earlier one of its number aside into the folder, the
// new one into place.
bool SequenceFrames::moveAll(std::string* error) {
    replaced.assign(size_t(written), false);
    for (int64_t number = 1; number <= written; ++number) {
        const std::string target = finalName(number);
        if (isFrameFile(target)) {
            if (std::rename(target.c_str(), keptName(number).c_str()) != 0) {
                *error = "cannot replace '" + target + "': " + std::strerror(errno);
                putBack(number - 1);
                return false;
            }
            replaced[size_t(number - 1)] = true;
        }
        if (std::rename(workingName(number).c_str(), target.c_str()) != 0) {
            *error = "cannot move the finished frame into place as '" + target + "': " + std::strerror(errno);
            putBack(number);
            return false;
        }
    }
    return true;
}

// Undoes the first `movedCount` moves: the new frames out, the earlier ones back.
void SequenceFrames::putBack(int64_t movedCount) {
    for (int64_t number = movedCount; number >= 1; --number) {
        const std::string target = finalName(number);
        // A frame whose new file is still in the folder never reached its place.
        if (!isFrameFile(workingName(number))) std::rename(target.c_str(), workingName(number).c_str());
        if (replaced[size_t(number - 1)]) std::rename(keptName(number).c_str(), target.c_str());
    }
}

// The earlier render's frames numbered on from the new end, as far as they go.
void SequenceFrames::removeStale() {
    for (int64_t number = written + 1; isFrameFile(finalName(number)); ++number)
        if (std::remove(finalName(number).c_str()) == 0) ++stale;
}

void SequenceFrames::discard() {
    if (folder.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    folder.clear();
}

}  // namespace fxhost
