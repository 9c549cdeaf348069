#include "host/common/DisplayUnit.h"

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fxhost {
namespace {

struct Shown {
    bool ok = false;
    double number = 0;
    int decimals = 0;
    std::string suffix;
};

Shown parseShown(const std::string& text) {
    Shown shown;
    const char* begin = text.c_str();
    char* end = nullptr;
    shown.number = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(shown.number)) return shown;
    const std::string number(begin, static_cast<const char*>(end));
    // Plain decimals only: no exponent, no hexadecimal, nothing strtod reads as "inf".
    if (number.find_first_not_of(" +-0123456789.") != std::string::npos) return shown;
    const size_t point = number.find('.');
    shown.decimals = point == std::string::npos ? 0 : int(number.size() - point - 1);
    shown.suffix = end;
    shown.ok = true;
    return shown;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string DisplayUnit::format() const {
    std::string escaped;
    for (char c : suffix) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return "%." + std::to_string(decimals) + "f" + escaped;
}

std::string DisplayUnit::text(float value) const {
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, shown(value));
    return number + suffix;
}

std::string DisplayUnit::exactText(float value) const {
    // Plain decimals, as read() takes them: no exponent.
    char number[96] = "";
    for (int places = 0; places <= 48; ++places) {
        std::snprintf(number, sizeof number, "%.*f", places, shown(value));
        if (this->value(std::strtod(number, nullptr)) == value) break;
    }
    return number + trimmed(suffix);
}

bool DisplayUnit::read(const std::string& text, double* shownNumber) const {
    const Shown given = parseShown(trimmed(text));
    const std::string givenSuffix = trimmed(given.suffix);
    if (!given.ok || (!givenSuffix.empty() && strcasecmp(givenSuffix.c_str(), trimmed(suffix).c_str()) != 0))
        return false;
    *shownNumber = given.number;
    return true;
}

DisplayUnit learnDisplayUnit(const std::string& atZero, const std::string& atHalf, const std::string& atOne) {
    const Shown zero = parseShown(atZero), half = parseShown(atHalf), one = parseShown(atOne);
    DisplayUnit unit;
    if (!zero.ok || !half.ok || !one.ok || zero.suffix != one.suffix || half.suffix != one.suffix ||
        zero.number == one.number)
        return unit;
    unit.decimals = std::max({zero.decimals, half.decimals, one.decimals});
    // The middle text is rounded to the shown decimals.
    const double step = std::pow(10.0, -unit.decimals);
    if (std::fabs(half.number - (zero.number + one.number) / 2) > step) return unit;
    unit.known = true;
    unit.atZero = zero.number;
    unit.atOne = one.number;
    unit.suffix = one.suffix;
    return unit;
}

}  // namespace fxhost
