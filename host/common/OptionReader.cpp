#include "host/common/OptionReader.h"

#include "host/common/OptionValues.h"

#include <cstdlib>

namespace fxhost {

bool OptionReader::readAll(bool* help, std::vector<std::string>* positional, const std::function<bool()>& readOption) {
    while (next()) {
        if (isHelp()) {
            *help = true;
            return true;
        }
        if (isPositional())
            positional->push_back(current);
        else if (!readOption())
            return false;
    }
    return true;
}

bool OptionReader::next() {
    if (++index >= count) return false;
    current = arguments[index];
    return true;
}

bool OptionReader::value(std::string* into) {
    if (index + 1 >= count) return fail(current + " needs a value");
    *into = arguments[++index];
    return true;
}

bool OptionReader::nonEmptyValue(std::string* into, const char* what) {
    if (!value(into)) return false;
    return !into->empty() || fail(current + " wants " + what);
}

bool OptionReader::sizeValue(int* width, int* height) {
    std::string text;
    if (!value(&text)) return false;
    const std::string wanted = "<width>x<height> between 1 and " + std::to_string(kMaxOutputSide);
    return parseSize(text, width, height) || refuse(wanted.c_str(), text);
}

bool OptionReader::settingValue(std::vector<std::pair<std::string, std::string>>* settings) {
    std::string text;
    std::pair<std::string, std::string> setting;
    if (!value(&text) || !parseSetting(text, &setting, failure)) return false;
    settings->push_back(std::move(setting));
    return true;
}

bool OptionReader::durationValue(double* seconds, const char* examples, bool positive) {
    std::string text;
    if (!value(&text)) return false;
    const std::string wanted = std::string("a duration such as ") + examples;
    return (parseDuration(text, seconds) && (!positive || *seconds > 0)) || refuse(wanted.c_str(), text);
}

bool OptionReader::wholeValue(int64_t* into, int64_t low, int64_t high, const char* what) {
    std::string text;
    if (!value(&text)) return false;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || number < low || number > high) return refuse(what, text);
    *into = number;
    return true;
}

bool OptionReader::numberValue(double* into, bool (*fits)(double), const char* what) {
    std::string text;
    if (!value(&text)) return false;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !fits(number)) return refuse(what, text);
    *into = number;
    return true;
}

bool OptionReader::fail(const std::string& message) {
    *failure = message;
    return false;
}

bool OptionReader::unknownOption() { return fail("unknown option '" + current + "'"); }

bool OptionReader::refuse(const char* what, const std::string& text) {
    return fail(current + " wants " + what + ", not '" + text + "'");
}

}  // namespace fxhost
