#pragma once
// A picture kept in its shape inside an output of another: the largest size of
// its shape that fits, centred, and the frames placed into an output whose
// borders are premultiplied zero, which is transparent where the format keeps
// alpha and black where it does not. Plain functions, safe on any thread.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace fxhost {

struct Placement {
    int width = 0, height = 0;        // the picture inside
    int left = 0, bottom = 0;         // where it lies, from the bottom left corner
    int boxWidth = 0, boxHeight = 0;  // the output
    bool bordered() const { return width != boxWidth || height != boxHeight; }
};

// `aspect`: the picture's shown width over its height.
Placement fitInside(double aspect, int boxWidth, int boxHeight);
// The whole box: the picture stretched over it.
Placement fillBox(int boxWidth, int boxHeight);

// RGBA rows, bottom first, at the placement's size, into `box` at the box's size.
template <typename Channel>
void placeInBox(const Channel* picture, const Placement& placement, std::vector<Channel>* box) {
    const size_t boxRow = size_t(placement.boxWidth) * 4, row = size_t(placement.width) * 4;
    box->assign(boxRow * size_t(placement.boxHeight), Channel(0));
    for (int y = 0; y < placement.height; ++y)
        std::copy(picture + row * size_t(y), picture + row * size_t(y + 1),
                  box->data() + boxRow * size_t(y + placement.bottom) + size_t(placement.left) * 4);
}

}  // namespace fxhost
