#include "bench/render/stage/StageScore.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace fxbench::stage {
namespace {

bool on(uint8_t value) { return value >= 128; }

// Pixels of `mask` with a 4-neighbour inside the frame that is not in it.
std::vector<bool> boundaryOf(const Mask& mask, Frame frame) {
    const int w = frame.width, h = frame.height;
    std::vector<bool> edge(mask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * w + x;
            if (!on(mask[at])) continue;
            edge[at] = (x > 0 && !on(mask[at - 1])) || (x + 1 < w && !on(mask[at + 1])) ||
                       (y > 0 && !on(mask[at - w])) || (y + 1 < h && !on(mask[at + w]));
        }
    return edge;
}

// The share of `from`'s boundary pixels that have one of `to`'s within the
// disc of `offsets`; -1 when `from` has none.
double matchedShare(const std::vector<bool>& from, const std::vector<bool>& to, Frame frame,
                    const std::vector<std::pair<int, int>>& offsets) {
    size_t count = 0, matched = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            if (!from[size_t(y) * frame.width + x]) continue;
            ++count;
            for (const auto& [dx, dy] : offsets) {
                const int sx = x + dx, sy = y + dy;
                if (sx < 0 || sy < 0 || sx >= frame.width || sy >= frame.height) continue;
                if (to[size_t(sy) * frame.width + sx]) {
                    ++matched;
                    break;
                }
            }
        }
    return count ? double(matched) / double(count) : -1;
}

// Grows `mask` by `radius` pixels in x and y (a square), along rows, then columns.
std::vector<bool> grown(const Mask& mask, Frame frame, int radius) {
    const int w = frame.width, h = frame.height;
    std::vector<bool> rows(mask.size()), out(mask.size());
    for (int y = 0; y < h; ++y) {
        int lastOn = -1 - radius;  // the nearest pixel on at or before x
        for (int x = 0; x < w; ++x) {
            if (on(mask[size_t(y) * w + x])) lastOn = x;
            rows[size_t(y) * w + x] = x - lastOn <= radius;
        }
        int nextOn = w + radius;  // the nearest pixel on at or after x
        for (int x = w - 1; x >= 0; --x) {
            if (on(mask[size_t(y) * w + x])) nextOn = x;
            if (nextOn - x <= radius) rows[size_t(y) * w + x] = true;
        }
    }
    for (int x = 0; x < w; ++x) {
        int last = -1 - radius;
        for (int y = 0; y < h; ++y) {
            if (rows[size_t(y) * w + x]) last = y;
            out[size_t(y) * w + x] = y - last <= radius;
        }
        int next = h + radius;
        for (int y = h - 1; y >= 0; --y) {
            if (rows[size_t(y) * w + x]) next = y;
            if (next - y <= radius) out[size_t(y) * w + x] = true;
        }
    }
    return out;
}

}  // namespace

double recall(const Mask& performer, const Mask& mask) {
    size_t truth = 0, covered = 0;
    for (size_t i = 0; i < performer.size(); ++i) {
        if (!on(performer[i])) continue;
        ++truth;
        covered += on(mask[i]);
    }
    return truth ? double(covered) / double(truth) : 1;
}

bool found(const Mask& performer, const Mask& mask) { return recall(performer, mask) >= kFoundRecall; }

double iou(const Mask& truth, const Mask& mask) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        both += on(truth[i]) && on(mask[i]);
        either += on(truth[i]) || on(mask[i]);
    }
    return either ? double(both) / double(either) : 1;
}

double boundaryF(const Mask& truth, const Mask& mask, Frame frame, double tolerance) {
    std::vector<std::pair<int, int>> offsets;
    const int reach = int(std::floor(tolerance));
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (dx * dx + dy * dy <= tolerance * tolerance) offsets.emplace_back(dx, dy);
    const std::vector<bool> truthEdge = boundaryOf(truth, frame), maskEdge = boundaryOf(mask, frame);
    const double precision = matchedShare(maskEdge, truthEdge, frame, offsets);
    const double recalled = matchedShare(truthEdge, maskEdge, frame, offsets);
    if (precision < 0 && recalled < 0) return 1;
    if (precision <= 0 || recalled <= 0) return 0;
    return 2 * precision * recalled / (precision + recalled);
}

double boundaryTolerance(Frame frame) { return 2.0 * frame.height / 720.0; }

bool falsePerson(const Mask& people, const Mask& mask, Frame frame, int margin) {
    const int w = frame.width, h = frame.height;
    std::vector<bool> left = people.empty() ? std::vector<bool>(mask.size()) : grown(people, frame, margin);
    // `left` marks pixels near a performer, and then those already counted.
    const size_t limit = size_t(kFalsePersonShare * double(w) * double(h));
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (left[size_t(start)] || !on(mask[size_t(start)])) continue;
        size_t area = 0;
        stack.assign(1, start);
        left[size_t(start)] = true;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            ++area;
            const int x = at % w, y = at / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                    const size_t next = size_t(sy) * w + sx;
                    if (left[next] || !on(mask[next])) continue;
                    left[next] = true;
                    stack.push_back(int(next));
                }
        }
        if (area > limit) return true;
    }
    return false;
}

int falsePersonMargin(Frame frame) { return int(std::lround(0.02 * frame.height)); }

}  // namespace fxbench::stage
