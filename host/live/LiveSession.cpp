#include "host/live/LiveSession.h"

#include "host/GlStateCheck.h"
#include "host/common/ParameterByName.h"
#include "host/live/LogLines.h"

namespace fxlive {
namespace {

// The observer has no context argument; the last report keeps a state that a
// plugin leaves behind on every frame from filling the log.
std::string lastStateReport;

void checkGlState(uint32_t code) {
    const std::string problems = fxhost::glStateProblems();
    if (problems.empty() || problems == lastStateReport) return;
    lastStateReport = problems;
    std::string lines = problems;
    if (!lines.empty() && lines.back() == '\n') lines.pop_back();
    logf("after call %u the plugin left the GL state changed: %s", code, lines.c_str());
}

}  // namespace

bool LiveSession::open(const std::string& pluginPath, int width, int height, bool checkState, std::string* error) {
    close();
    path = pluginPath;
    plugin = fxhost::Plugin::load(pluginPath, error);
    if (!plugin) {
        *error = "cannot load '" + pluginPath + "': " + *error;
        return false;
    }
    plugin->installLogCallback(pluginLogFunction);
    checkingState = checkState;
    lastFrameDrawn = true;
    if (checkState) plugin->setCallObserver(checkGlState);
    if (plugin->initialise() != ffgl::kSuccess) {
        *error = "'" + pluginPath + "' refuses to initialise";
        plugin.reset();
        return false;
    }
    if (!fxhost::describePlugin(*plugin, nullptr, &described, error)) {
        *error = "'" + pluginPath + "': " + *error;
    } else if (described.type != ffgl::kTypeEffect) {
        *error =
            "'" + pluginPath + "' is a " + fxhost::pluginTypeName(described.type) + " plugin; fxlive shows effects";
    } else if (!output.create(width, height)) {
        *error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer";
    } else if (!(instance = plugin->instantiate(ffgl::Viewport{0, 0, uint32_t(width), uint32_t(height)}))) {
        *error = "'" + pluginPath + "' cannot be instantiated (InitGL failed)";
    }
    if (!instance) {
        output.release();
        plugin->deinitialise();
        plugin.reset();
        return false;
    }
    values.assign(described.parameters.size(), 0.0f);
    displays.assign(described.parameters.size(), {});
    for (uint32_t i = 0; i < values.size(); ++i) refresh(i);
    units = fxhost::learnDisplayUnits(*plugin, instance, described);
    timer.create();
    return true;
}

void LiveSession::close() {
    if (!plugin) return;
    if (instance) plugin->deinstantiate(instance);
    instance = nullptr;
    plugin->deinitialise();
    plugin.reset();
    output.release();
    timer.release();
}

void LiveSession::refresh(uint32_t index) {
    if (ffgl::isTextType(described.parameters[index].type)) return;
    values[index] = plugin->getParameter(instance, index);
    const char* text = plugin->display(instance, index);
    displays[index] = text ? text : "";
}

bool LiveSession::setParameter(uint32_t index, float value) {
    if (!instance || index >= values.size() || ffgl::isTextType(described.parameters[index].type)) return false;
    const bool accepted = plugin->setParameter(instance, index, value) == ffgl::kSuccess;
    refresh(index);
    ++changeCount;
    return accepted;
}

void LiveSession::resetToDefaults() {
    for (uint32_t i = 0; i < values.size(); ++i) setParameter(i, described.parameters[i].defaultValue);
}

bool LiveSession::applySettings(const std::vector<std::pair<std::string, std::string>>& settings, std::string* error) {
    for (const auto& [name, value] : settings) {
        fxhost::ParameterValue parameter;
        if (!fxhost::resolveParameter(described, units, name, value, &parameter, error)) return false;
        if (!parameter.warning.empty()) logf("%s", parameter.warning.c_str());
        if (!setParameter(parameter.index, parameter.value)) {
            *error = "the plugin refuses " + name + "=" + value;
            return false;
        }
    }
    return true;
}

bool LiveSession::resize(int width, int height) {
    if (!instance) return false;
    if (width == output.width && height == output.height) return true;
    ++changeCount;
    if (!output.create(width, height)) return false;
    return plugin->resize(instance, ffgl::Viewport{0, 0, uint32_t(width), uint32_t(height)}) == ffgl::kSuccess;
}

bool LiveSession::process(fxhost::InputTexture& input, double seconds) {
    if (!instance) return false;
    // An error left by the host's own drawing must not be blamed on the plugin.
    for (GLenum e = glGetError(); checkingState && e != GL_NO_ERROR; e = glGetError())
        logf("GL error 0x%x in fxlive's own drawing", e);
    plugin->setTime(instance, seconds);
    plugin->setBeatInfo(instance, beat.first, beat.second);
    fxhost::Frame frame(input, output);
    // As a host does: its framebuffer bound and the viewport covering it.
    glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
    glViewport(0, 0, output.width, output.height);
    timer.begin();
    const bool drawn = plugin->process(instance, &frame.record) == ffgl::kSuccess;
    timer.end();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (drawn != lastFrameDrawn)
        logf("%s", drawn ? "the plugin draws frames again" : "the plugin answers failure to ProcessOpenGL");
    lastFrameDrawn = drawn;
    return drawn;
}

}  // namespace fxlive
