#include "tests/windows/HostSession.h"

#include "host/GlContext.h"
#include "host/GlStateCheck.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>  // needs windows.h first

#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace fxwin {

const char* const kPluginPath = FX_PLUGIN_PATH;
const char* const kPhotoPath = FX_PHOTO_PATH;
const wchar_t* const kPluginModuleName = FX_PLUGIN_MODULE_NAME;

namespace {

std::mutex logMutex;
std::vector<std::string> logged;

void captureLog(char* text) {
    std::lock_guard<std::mutex> lock(logMutex);
    logged.emplace_back(text ? text : "(null)");
}

// Fails the running test when the plugin left an error or changed GL state.
void checkAfter(const char* call) {
    const std::string problems = glProblems();
    if (!problems.empty()) ADD_FAILURE() << "after " << call << ":\n" << problems;
}

}  // namespace

std::string glProblems() {
    std::string problems;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        char line[48];
        std::snprintf(line, sizeof line, "GL error 0x%x\n", error);
        problems += line;
    }
    return problems + fxhost::glStateProblems();
}

std::vector<std::string> takeLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    return std::exchange(logged, {});
}

int threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process) ++count;
    CloseHandle(snapshot);
    return count;
}

HostSession::~HostSession() {
    if (loaded) {
        if (instanceHandle) deinstantiate();
        deinitialise();
        unload();
    }
    input.release();
    framebuffer.release();
}

bool HostSession::open(std::string* error) {
    const char* reason = nullptr;
    if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
        *error = std::string("no OpenGL 4.1 context: ") + (reason ? reason : "GLEW cannot load it");
        return false;
    }
    if (!fxhost::loadImage(kPhotoPath, &picture, error)) return false;
    // Inside storage twice its size, as hosts with power-of-two textures hand it over.
    if (!input.create(picture.width, picture.height, 2 * picture.width, 2 * picture.height, picture.rgba.data())) {
        *error = "cannot upload the photo";
        return false;
    }
    loaded = fxhost::Plugin::load(kPluginPath, error);
    if (!loaded) return false;
    if (!loaded->hasLogCallback()) {
        *error = "the DLL exports no SetLogCallback";
        return false;
    }
    loaded->installLogCallback(captureLog);
    if (loaded->initialise() != ffgl::kSuccess) {
        *error = "the DLL refuses to initialise";
        return false;
    }
    checkAfter("initialise");
    return true;
}

bool HostSession::instantiate(int width, int height) {
    if (!framebuffer.create(width, height)) return false;
    instanceHandle = loaded->instantiate(ffgl::Viewport{0, 0, uint32_t(width), uint32_t(height)});
    checkAfter("instantiate");
    frames = 0;
    return instanceHandle != nullptr;
}

bool HostSession::resize(int width, int height) {
    if (!framebuffer.create(width, height)) return false;
    const bool resized =
        loaded->resize(instanceHandle, ffgl::Viewport{0, 0, uint32_t(width), uint32_t(height)}) == ffgl::kSuccess;
    checkAfter("resize");
    return resized;
}

uint32_t HostSession::processFrame() {
    framebuffer.clear(kUntouched[0] / 255.0f, kUntouched[1] / 255.0f, kUntouched[2] / 255.0f, kUntouched[3] / 255.0f);
    const double seconds = frames / 60.0;
    ++frames;
    loaded->setTime(instanceHandle, seconds);
    checkAfter("set time");
    loaded->setBeatInfo(instanceHandle, 120.0f, float(std::fmod(seconds * 0.5, 1.0)));
    checkAfter("beat info");
    fxhost::Frame frame(input, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.fbo);
    const uint32_t result = loaded->process(instanceHandle, &frame.record);
    checkAfter("process");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return result;
}

bool HostSession::setParameter(const char* name, float value) {
    const uint32_t count = loaded->parameterCount();
    for (uint32_t i = 0; i < count; ++i) {
        const char* parameterName = loaded->parameterName(i);
        if (parameterName && std::strcmp(parameterName, name) == 0) {
            const bool set = loaded->setParameter(instanceHandle, i, value) == ffgl::kSuccess;
            checkAfter("set parameter");
            return set;
        }
    }
    ADD_FAILURE() << "the DLL has no parameter '" << name << "'";
    return false;
}

bool HostSession::deinstantiate() {
    const bool done = loaded->deinstantiate(instanceHandle) == ffgl::kSuccess;
    instanceHandle = nullptr;
    checkAfter("deinstantiate");
    return done;
}

bool HostSession::deinitialise() {
    const bool done = loaded->deinitialise() == ffgl::kSuccess;
    checkAfter("deinitialise");
    return done;
}

void HostSession::unload() {
    loaded.reset();
    instanceHandle = nullptr;
}

fxhost::Image HostSession::output() const {
    return fxhost::Image{framebuffer.width, framebuffer.height, framebuffer.readPixels()};
}

}  // namespace fxwin
