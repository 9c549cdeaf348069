#include "nn/MemoryPlan.h"

#include <algorithm>
#include <numeric>

namespace fx {
namespace {

size_t elementCount(const TensorShape& s) { return size_t(s.h) * size_t(s.w) * size_t(s.c); }

}  // namespace

bool writesInPlace(LayerKind kind) {
    switch (kind) {
    case LayerKind::Add:
    case LayerKind::Mul:
    case LayerKind::HardSwish:
    case LayerKind::Relu:
    case LayerKind::Relu6:
    case LayerKind::Sigmoid:
        return true;
    default:
        return false;
    }
}

namespace {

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
                      const std::vector<int32_t>& kept, bool share, size_t elementSize) {
    MemoryPlan plan;
    plan.offsets.assign(shapes.size(), 0);
    plan.sizes.resize(shapes.size());
    for (size_t t = 0; t < shapes.size(); ++t) plan.sizes[t] = elementCount(shapes[t]) * elementSize;
    if (!share) {
        for (size_t t = 0; t < shapes.size(); ++t) {
            plan.offsets[t] = plan.bytes;
            plan.bytes += arenaSpan(plan.sizes[t]);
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
    // An element-wise layer whose full-size operand has no later reader writes
    // over that operand: its output then lands in lines the layer has just read,
    // with no read of memory for ownership. home[t] is the tensor whose space t
    // takes (t itself unless it writes over another).
    std::vector<size_t> home(shapes.size());
    std::iota(home.begin(), home.end(), size_t(0));
    for (int64_t i = 0; i < end; ++i) {
        const Layer& l = layers[size_t(i)];
        if (!writesInPlace(l.kind)) continue;
        const size_t out = size_t(l.output);
        if (life[out].first < 0) continue;  // kept: holds the last run's result until written
        for (int32_t operand : {l.input, l.input2}) {
            if (operand < 0 || operand == l.output) continue;
            const size_t o = home[size_t(operand)];
            // Element i of the output lands on element i of the operand.
            const bool sameLayout = elementCount(shapes[size_t(operand)]) == elementCount(shapes[out]) &&
                                    plan.sizes[size_t(operand)] == plan.sizes[out];
            if (!sameLayout || life[o].last != i) continue;
            home[out] = o;
            life[o].touch(life[out].last);
            life[out] = {};
            break;
        }
    }
    // Largest first, each at the lowest offset clear of every placed tensor that
    // lives at the same time.
    std::vector<size_t> order(shapes.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return arenaSpan(plan.sizes[a]) > arenaSpan(plan.sizes[b]); });
    std::vector<size_t> placed;
    std::vector<std::pair<size_t, size_t>> busy;  // [begin, end) of overlapping placed tensors
    for (size_t t : order) {
        if (!life[t].used()) continue;
        busy.clear();
        for (size_t p : placed)
            if (life[p].overlaps(life[t]))
                busy.emplace_back(plan.offsets[p], plan.offsets[p] + arenaSpan(plan.sizes[p]));
        std::sort(busy.begin(), busy.end());
        const size_t size = arenaSpan(plan.sizes[t]);
        size_t offset = 0;
        for (const auto& [begin, stop] : busy) {
            if (offset + size <= begin) break;
            offset = std::max(offset, stop);
        }
        plan.offsets[t] = offset;
        plan.bytes = std::max(plan.bytes, offset + size);
        placed.push_back(t);
    }
    for (size_t t = 0; t < shapes.size(); ++t) plan.offsets[t] = plan.offsets[home[t]];
    return plan;
}

}  // namespace fx
