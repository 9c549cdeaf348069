#include "tools/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fxtool {
namespace {

[[noreturn]] void fail(const std::string& path, int error) {
    throw std::runtime_error("cannot write '" + path + "': " + std::strerror(error));
}

// Writes everything or returns the errno of the failure; 0 on success.
int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(size_t(written));
    }
    return 0;
}

void writeInPlace(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) fail(path, errno);
    const int error = writeAll(fd, text);
    if (::close(fd) != 0 && error == 0) fail(path, errno);
    if (error) fail(path, error);
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view text) {
    std::error_code ignored;
    std::string target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored)))
        target = std::filesystem::weakly_canonical(path, ignored).string();

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return writeInPlace(path, text);

    std::string temporaryName = target + ".XXXXXX";
    std::vector<char> temporary(temporaryName.begin(), temporaryName.end());
    temporary.push_back('\0');
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) fail(path, errno);
    int error = ::fchmod(fd, exists ? existing.st_mode & 07777 : newFileMode()) == 0 ? 0 : errno;
    if (!error) error = writeAll(fd, text);
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.data(), target.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.data());
        fail(path, error);
    }
}

}  // namespace fxtool
