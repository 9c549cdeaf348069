#include "host/render/Letterbox.h"

#include <cmath>

namespace fxhost {

Placement fitInside(double aspect, int boxWidth, int boxHeight) {
    Placement placement = fillBox(boxWidth, boxHeight);
    if (!(aspect > 0)) return placement;
    if (aspect > double(boxWidth) / boxHeight)
        placement.height = std::clamp(int(std::lround(boxWidth / aspect)), 1, boxHeight);
    else
        placement.width = std::clamp(int(std::lround(boxHeight * aspect)), 1, boxWidth);
    placement.left = (boxWidth - placement.width) / 2;
    // Centred; an odd row or column of border goes to the bottom or the right.
    placement.bottom = boxHeight - placement.height - (boxHeight - placement.height) / 2;
    return placement;
}

Placement fillBox(int boxWidth, int boxHeight) { return {boxWidth, boxHeight, 0, 0, boxWidth, boxHeight}; }

}  // namespace fxhost
