#include "host/common/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace fxhost {
namespace {

constexpr const char* kPartialSuffix = ".partial";

#if defined(_WIN32)
// The text of the last Win32 error; errno says nothing about Win32 calls.
std::string lastSystemError() {
    char text[512] = {};
    const DWORD code = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

// Replaces the file at `to`: std::rename refuses an existing target on Windows.
bool moveIntoPlace(const std::string& from, const std::string& to, std::string* reason) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    *reason = lastSystemError();
    return false;
}

// "<prefix><random><suffix>", created exclusively; -1 with errno set when none could be.
int createUnique(const std::string& prefix, std::string* name) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix + std::to_string(random() % 1000000000u) + kPartialSuffix;
        const int fd = _open(name->c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool flushToDisk(int fd) { return _commit(fd) == 0; }
int closeFile(int fd) { return _close(fd); }
int openForFlush(const std::string& path) { return _open(path.c_str(), _O_WRONLY | _O_BINARY); }
#else
bool moveIntoPlace(const std::string& from, const std::string& to, std::string* reason) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    *reason = std::strerror(errno);
    return false;
}

int createUnique(const std::string& prefix, std::string* name) {
    std::string pattern = prefix + "XXXXXX" + kPartialSuffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), int(std::strlen(kPartialSuffix)));
    if (fd >= 0) *name = buffer.data();
    return fd;
}

bool flushToDisk(int fd) { return ::fsync(fd) == 0; }
int closeFile(int fd) { return ::close(fd); }
int openForFlush(const std::string& path) { return ::open(path.c_str(), O_WRONLY); }

// The permissions a new file gets from the umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
#endif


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
    const int fd = createUnique(target + ".", &working);
    if (fd < 0) {
        *error = "cannot create '" + path + "': " + std::strerror(errno);
        working.clear();
        return false;
    }
    pending = true;
#if !defined(_WIN32)
    // mkstemp makes the file private; the finished file gets what the one it
    // replaces had, or what any new file gets.
    if (::fchmod(fd, exists ? info.st_mode & 07777 : newFileMode()) != 0) {
        *error = "cannot create '" + path + "': " + std::strerror(errno);
        closeFile(fd);
        discard();
        return false;
    }
#endif
    closeFile(fd);
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (!pending) return true;
    // On disk before the rename, so that a crash cannot leave an empty file under the final name.
    const int fd = openForFlush(working);
    const bool flushed = fd >= 0 && flushToDisk(fd);
    const int flushError = errno;
    if (fd >= 0) closeFile(fd);
    std::string reason;
    if (!flushed) {
        *error = "cannot write '" + shown + "': " + std::strerror(flushError);
        discard();
        return false;
    }
    if (!moveIntoPlace(working, target, &reason)) {
        *error = "cannot move the finished file into place as '" + shown + "': " + reason;
        discard();
        return false;
    }
    pending = false;
    return true;
}

void OutputFile::discard() {
    if (pending) std::remove(working.c_str());
    pending = false;
}

bool writeWholeFile(const std::string& path, std::string_view text, std::string* error) {
    OutputFile output;
    if (!output.open(path, error)) return false;
    std::FILE* file = std::fopen(output.writePath().c_str(), "wb");
    if (!file) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written) {
        *error = "cannot write '" + path + "': " + std::strerror(written ? errno : writeError);
        return false;
    }
    return output.commit(error);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code failure;
    return fs::equivalent(a, b, failure) && !failure;
}

}  // namespace fxhost
