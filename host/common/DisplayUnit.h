#pragma once
// The unit a parameter shows, learnt from the plugin's own display texts, so that
// a value is read and written in that unit everywhere a user meets it: fxrender's
// --set and --list, fxlive's --set, its sliders and its saved fxrender line. On a
// parameter that shows "55 %", 20 (or "20%") means 20 %, not the raw 0-1 value.
// Plain values, safe on any thread.
#include <string>

namespace fxhost {

struct DisplayUnit {
    bool known = false;  // the texts showed a linear number with one suffix
    double atZero = 0;   // the number shown at the value 0
    double atOne = 1;    // and at 1
    int decimals = 0;    // as many as the texts show
    std::string suffix;  // what follows the number, e.g. " %"

    double shown(float value) const { return atZero + (atOne - atZero) * value; }
    float value(double shownNumber) const { return float((shownNumber - atZero) / (atOne - atZero)); }
    // A printf format that prints a shown number as the plugin does, e.g. "%.0f %%".
    std::string format() const;
    // The value as the plugin shows it, e.g. "55 %".
    std::string text(float value) const;
    // The shortest shown number, with the suffix, that reads back as exactly `value`.
    std::string exactText(float value) const;
    // A shown number, with or without the suffix ("80", "80%", "80 %"); false for anything else.
    bool read(const std::string& text, double* shownNumber) const;
};

// From the display texts at the values 0, 1/2 and 1. Unknown unless all three
// are a number followed by the same suffix, the ends differ, and the middle lies
// halfway between them (to the texts' precision).
DisplayUnit learnDisplayUnit(const std::string& atZero, const std::string& atHalf, const std::string& atOne);

}  // namespace fxhost
