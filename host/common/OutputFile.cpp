#include "host/common/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace fxhost {
namespace {

// Replaces the file at `to`: std::rename refuses an existing target on Windows.
bool moveIntoPlace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// What a chain of symbolic links ends at (the path itself when it is no link).
bool followLinks(std::string path, std::string* resolved, std::string* error) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code failure;
        if (!fs::is_symlink(fs::symlink_status(path, failure))) {
            *resolved = path;
            return true;
        }
        const fs::path link = fs::read_symlink(path, failure);
        if (failure) {
            *error = "cannot follow the link '" + path + "': " + failure.message();
            return false;
        }
        path = (link.is_absolute() ? link : fs::path(path).parent_path() / link).string();
    }
    *error = "'" + path + "' is a circle of links";
    return false;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string* error) {
    discard();
    if (path.empty()) {
        *error = "the output file name is empty";
        return false;
    }
    shown = path;
    if (!followLinks(path, &target, error)) return false;
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        *error = "'" + path + "' is a directory, not a file";
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        working = target;  // a device or FIFO: written in place, never replaced
        return true;
    }
    working = target + "." + std::to_string(getpid()) + ".partial";
    pending = true;
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (!pending) return true;
    if (!moveIntoPlace(working, target)) {
        *error = "cannot move the finished file into place as '" + shown + "': " + std::strerror(errno);
        discard();
        return false;
    }
    pending = false;
    return true;
}

void OutputFile::discard() {
    if (pending) unlink(working.c_str());
    pending = false;
}

}  // namespace fxhost
