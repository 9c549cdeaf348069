#pragma once
// Option values that fxrender and fxlive both take on their command lines.
#include <string>
#include <utility>

namespace fxhost {

// The longest output side the tools render: larger frames cost minutes and
// gigabytes per picture on a software rasteriser.
constexpr int kMaxOutputSide = 8192;

// "1s", "250ms", "2.5" (seconds), "0". Negative or malformed → false.
bool parseDuration(const std::string& text, double* seconds);

// "<width>x<height>", each 1 to kMaxOutputSide.
bool parseSize(const std::string& text, int* width, int* height);

// "<name>=<value>" of --set; the name must not be empty.
bool parseSetting(const std::string& text, std::pair<std::string, std::string>* setting, std::string* error);

}  // namespace fxhost
