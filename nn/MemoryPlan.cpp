#include "nn/MemoryPlan.h"

#include <algorithm>
#include <numeric>

namespace fx {
namespace {

constexpr size_t kAlignFloats = 16;

size_t roundedSize(const TensorShape& s) {
    const size_t n = size_t(s.h) * size_t(s.w) * size_t(s.c);
    return (n + kAlignFloats - 1) / kAlignFloats * kAlignFloats;
}

struct Lifetime {
    int64_t first = INT64_MAX, last = -1;  // layer positions; empty while first > last
    bool used() const { return first <= last; }
    bool overlaps(const Lifetime& o) const { return first <= o.last && o.first <= last; }
    void touch(int64_t at) {
        first = std::min(first, at);
        last = std::max(last, at);
    }
};

}  // namespace

MemoryPlan planMemory(const std::vector<TensorShape>& shapes, const std::vector<Layer>& layers,
                      const std::vector<int32_t>& kept, bool share) {
    MemoryPlan plan;
    plan.offsets.assign(shapes.size(), 0);
    if (!share) {
        for (size_t t = 0; t < shapes.size(); ++t) {
            plan.offsets[t] = plan.floats;
            plan.floats += roundedSize(shapes[t]);
        }
        return plan;
    }
    std::vector<Lifetime> life(shapes.size());
    const int64_t end = int64_t(layers.size());
    for (int64_t i = 0; i < end; ++i) {
        const Layer& l = layers[size_t(i)];
        for (int32_t t : {l.input, l.input2, l.output, l.epilogue.residual})
            if (t >= 0) life[size_t(t)].touch(i);
    }
    for (int32_t t : kept) {
        life[size_t(t)].touch(-1);
        life[size_t(t)].touch(end);
    }
    // Largest first, each at the lowest offset clear of every placed tensor that
    // lives at the same time.
    std::vector<size_t> order(shapes.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return roundedSize(shapes[a]) > roundedSize(shapes[b]); });
    std::vector<size_t> placed;
    std::vector<std::pair<size_t, size_t>> busy;  // [begin, end) of overlapping placed tensors
    for (size_t t : order) {
        if (!life[t].used()) continue;
        busy.clear();
        for (size_t p : placed)
            if (life[p].overlaps(life[t])) busy.emplace_back(plan.offsets[p], plan.offsets[p] + roundedSize(shapes[p]));
        std::sort(busy.begin(), busy.end());
        const size_t size = roundedSize(shapes[t]);
        size_t offset = 0;
        for (const auto& [begin, stop] : busy) {
            if (offset + size <= begin) break;
            offset = std::max(offset, stop);
        }
        plan.offsets[t] = offset;
        plan.floats = std::max(plan.floats, offset + size);
        placed.push_back(t);
    }
    return plan;
}

}  // namespace fx
