#include "host/live/SettingsLine.h"

#include "host/common/ParameterByName.h"

namespace fxlive {

std::string shellQuoted(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./=:,+%@") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string fxrenderCommandLine(const std::string& tool, const fxhost::PluginDescription& description,
                                const std::vector<fxhost::DisplayUnit>& units, const std::vector<float>& values,
                                const std::string& plugin, int width, int height, const std::string& input,
                                const std::string& output) {
    std::string line = shellQuoted(tool) + " --plugin " + shellQuoted(plugin) + " --size " + std::to_string(width) +
                       "x" + std::to_string(height);
    for (size_t i = 0; i < description.parameters.size() && i < values.size(); ++i) {
        const fxhost::ParameterDescription& parameter = description.parameters[i];
        if (ffgl::isTextType(parameter.type)) continue;
        const std::string value =
            fxhost::settingText(parameter, i < units.size() ? units[i] : fxhost::DisplayUnit{}, values[i]);
        line += " --set " + shellQuoted(parameter.name + "=" + value);
    }
    return line + " " + shellQuoted(input) + " " + shellQuoted(output);
}

}  // namespace fxlive
