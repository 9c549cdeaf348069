#include "host/live/SaveFolder.h"

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace fxlive {
namespace {

bool writable(const std::filesystem::path& folder) {
#if defined(_WIN32)
    (void)folder;  // access() does not read ACLs; a failed save says why
    return true;
#else
    return access(folder.c_str(), W_OK) == 0;
#endif
}

}  // namespace

std::string saveFolder(const std::string& given, const std::string& source) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!given.empty()) return fs::absolute(given, error).lexically_normal().string();
    if (!source.empty()) {
        const fs::path folder = fs::absolute(source, error).parent_path();
        if (!error && fs::is_directory(folder, error) && writable(folder))
            return folder.lexically_normal().string();
    }
    const fs::path here = fs::current_path(error);
    return error ? std::string(".") : here.string();
}

}  // namespace fxlive
