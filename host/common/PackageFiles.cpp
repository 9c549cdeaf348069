#include "host/common/PackageFiles.h"

#include <filesystem>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#if !defined(FX_PACKAGE_NAME) || !defined(FX_EFFECT_PLUGIN_FILE) || !defined(FX_ANALYSIS_PLUGIN_FILE) || \
    !defined(FX_SAMPLE_PICTURE_FILE)
#error "the build names the package and its files"
#endif

namespace fxhost {
namespace {

namespace fs = std::filesystem;

// The folder of the running program; empty when the system does not tell.
std::string executableFolder() {
#if defined(_WIN32)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer)) return {};
    return fs::path(std::wstring(buffer, length)).parent_path().string();
#else
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
#endif
}

std::string existingFile(const char* folder, const char* name) {
    const std::string program = executableFolder();
    if (program.empty()) return {};
    const fs::path path = (fs::path(program) / ".." / folder / FX_PACKAGE_NAME / name).lexically_normal();
    std::error_code error;
    return fs::is_regular_file(path, error) ? path.string() : std::string();
}

}  // namespace

std::string packagedEffectPlugin() { return existingFile("lib", FX_EFFECT_PLUGIN_FILE); }
std::string packagedAnalysisPlugin() { return existingFile("lib", FX_ANALYSIS_PLUGIN_FILE); }
std::string packagedSamplePicture() { return existingFile("share", FX_SAMPLE_PICTURE_FILE); }

std::string packagedProgram(const char* name) {
    const std::string folder = executableFolder();
    if (folder.empty()) return {};
#if defined(_WIN32)
    const fs::path path = fs::path(folder) / (std::string(name) + ".exe");
#else
    const fs::path path = fs::path(folder) / name;
#endif
    std::error_code error;
    return fs::is_regular_file(path, error) ? path.string() : std::string();
}

}  // namespace fxhost
