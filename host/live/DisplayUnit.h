#pragma once
// The unit a slider shows, learnt from the plugin's own display texts, so that a
// value typed into the slider is read in that unit: on a slider that shows
// "55 %", typing 20 means 20 %, not the raw 0-1 value.
#include <string>

namespace fxlive {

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
};

// From the display texts at the values 0, 1/2 and 1. Unknown unless all three
// are a number followed by the same suffix, the ends differ, and the middle lies
// halfway between them (to the texts' precision).
DisplayUnit learnDisplayUnit(const std::string& atZero, const std::string& atHalf, const std::string& atOne);

}  // namespace fxlive
