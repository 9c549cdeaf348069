#pragma once
// The size of fxlive's first window: the panel beside the output (and the input,
// when shown) at their own size where the monitor's work area has room, scaled
// down as a whole where it has not, so that the window never reaches past the
// screen. Plain values, safe on any thread.
namespace fxlive {

struct WindowLayout {
    int panelWidth = 0;
    int outputWidth = 0, outputHeight = 0;
    int outputs = 1;                    // pictures side by side: the output, and the input when shown
    int minWidth = 0, minHeight = 0;    // the smallest window
    int areaWidth = 0, areaHeight = 0;  // the monitor's work area; 0 when unknown
};

struct WindowSize {
    int width = 0, height = 0;
};

WindowSize firstWindowSize(const WindowLayout& layout);

}  // namespace fxlive
