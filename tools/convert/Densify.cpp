#include "tools/convert/Densify.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tools/convert/ConvertError.h"

namespace fxtool {

namespace {

constexpr size_t kMaxElements = size_t(1) << 28;  // far above any network's weight tensor
constexpr size_t kMaxLevels = 16;                 // the walk recurses once per level
// A dense tensor may hold this many times the values stored (at least a small
// tensor's worth), so a small file cannot ask for a huge one.
constexpr size_t kMaxGrowth = 256, kMinGrownElements = 4096;

// Walks the stored values in traversal order. Level L walks dimension
// traversalOrder[L] of the expanded shape (the shape's dimensions, each split
// by its block size, then the block dimensions); a dense level visits every
// position, a compressed one the indices of its outer position's segment.
class Densifier {
public:
    explicit Densifier(const TfTensor& t) : t_(t), s_(*t.sparsity), rank_(t.shape.size()) {
        elementSize_ = tensorTypeSize(t.type);
        if (elementSize_ == 0) fail("has type " + std::string(tensorTypeName(t.type)) + ", which is not read");
        size_t total = 1;
        for (int32_t d : t.shape) {
            if (d <= 0) fail("has a dimension of " + std::to_string(d));
            if (total > kMaxElements / size_t(d)) fail("has more than " + std::to_string(kMaxElements) + " elements");
            total *= size_t(d);
        }
        levels_ = rank_ + s_.blockMap.size();
        if (levels_ > kMaxLevels)
            fail("has " + std::to_string(levels_) + " dimensions with its blocks, at most " +
                 std::to_string(kMaxLevels) + " are read");
        if (s_.traversalOrder.size() != levels_ || s_.dimensions.size() != levels_)
            fail("has " + std::to_string(s_.traversalOrder.size()) + " traversed and " +
                 std::to_string(s_.dimensions.size()) + " described dimensions, its shape and blocks need " +
                 std::to_string(levels_));
        checkTraversalOrder();
        findExtents();
        checkLevels();
        if (t.data.size() != storedPositions_ * elementSize_)
            fail("holds " + std::to_string(t.data.size()) + " bytes, its index lists " +
                 std::to_string(storedPositions_) + " values");
        if (total > kMaxGrowth * std::max(storedPositions_, kMinGrownElements))
            fail("stores " + std::to_string(storedPositions_) + " of " + std::to_string(total) + " values, more than " +
                 std::to_string(kMaxGrowth) + " times fewer than it would grow to");
        dense_.assign(total * elementSize_, 0);
        index_.assign(levels_, 0);
    }

    std::vector<uint8_t> run() {
        visit(0, 0);
        return std::move(dense_);
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ConvertError("sparse tensor '" + t_.name + "' " + what);
    }

    void checkTraversalOrder() {
        std::vector<bool> seen(levels_, false);
        for (int32_t d : s_.traversalOrder) {
            if (d < 0 || size_t(d) >= levels_ || seen[size_t(d)]) fail("has a traversal order that is no permutation");
            seen[size_t(d)] = true;
        }
        std::vector<bool> blocked(rank_, false);
        for (int32_t d : s_.blockMap) {
            if (d < 0 || size_t(d) >= rank_ || blocked[size_t(d)]) fail("has a block map that names no dimension once");
            blocked[size_t(d)] = true;
        }
    }

    // Each block dimension's size is its own level's dense size; the shape
    // dimension it splits is walked in whole blocks.
    void findExtents() {
        extent_.assign(levels_, 0);
        for (size_t d = 0; d < rank_; ++d) extent_[d] = t_.shape[d];
        blockSize_.assign(s_.blockMap.size(), 1);
        for (size_t level = 0; level < levels_; ++level) {
            const size_t e = size_t(s_.traversalOrder[level]);
            if (e < rank_) continue;
            const SparseDimension& dim = s_.dimensions[level];
            const int32_t size = dim.denseSize;
            const int32_t split = s_.blockMap[e - rank_];
            if (dim.compressed || size <= 0 || t_.shape[size_t(split)] % size != 0)
                fail("has a block of " + std::to_string(size) + " that does not divide dimension " +
                     std::to_string(split));
            blockSize_[e - rank_] = size;
            extent_[e] = size;
            extent_[size_t(split)] = t_.shape[size_t(split)] / size;
        }
    }

    // Dense levels must span their dimension; compressed ones need one
    // segment per outer position, rising from 0 to their index count, and
    // indices inside the dimension.
    void checkLevels() {
        size_t positions = 1;  // positions of the level above
        for (size_t level = 0; level < levels_; ++level) {
            const SparseDimension& dim = s_.dimensions[level];
            const int64_t extent = extent_[size_t(s_.traversalOrder[level])];
            const std::string where = "level " + std::to_string(level);
            if (!dim.compressed) {
                if (dim.denseSize != extent)
                    fail(where + " is dense over " + std::to_string(dim.denseSize) + ", its dimension is " +
                         std::to_string(extent));
                positions *= size_t(extent);  // at most the element count
                continue;
            }
            if (dim.segments.size() != positions + 1 || dim.segments.front() != 0 ||
                size_t(dim.segments.back()) != dim.indices.size() ||
                !std::is_sorted(dim.segments.begin(), dim.segments.end()))
                fail(where + " has segments that do not cover its " + std::to_string(dim.indices.size()) +
                     " indices in order");
            for (int32_t i : dim.indices)
                if (i < 0 || i >= extent) fail(where + " has index " + std::to_string(i) + " outside its dimension");
            positions = dim.indices.size();
        }
        storedPositions_ = positions;
    }

    void visit(size_t level, size_t position) {
        if (level == levels_) return store();
        const SparseDimension& dim = s_.dimensions[level];
        if (!dim.compressed) {
            for (int32_t i = 0; i < dim.denseSize; ++i) {
                index_[level] = i;
                visit(level + 1, position * size_t(dim.denseSize) + size_t(i));
            }
            return;
        }
        for (int32_t k = dim.segments[position]; k < dim.segments[position + 1]; ++k) {
            index_[level] = dim.indices[size_t(k)];
            visit(level + 1, size_t(k));
        }
    }

    // The value's place in the shape: each block index refines its dimension's.
    void store() {
        std::vector<int64_t> at(rank_, 0);
        for (size_t level = 0; level < levels_; ++level) {
            const size_t e = size_t(s_.traversalOrder[level]);
            if (e < rank_) at[e] += int64_t(index_[level]) * blockOf(e);
        }
        for (size_t level = 0; level < levels_; ++level) {
            const size_t e = size_t(s_.traversalOrder[level]);
            if (e >= rank_) at[size_t(s_.blockMap[e - rank_])] += index_[level];
        }
        size_t offset = 0;
        for (size_t d = 0; d < rank_; ++d) offset = offset * size_t(t_.shape[d]) + size_t(at[d]);
        std::memcpy(dense_.data() + offset * elementSize_, t_.data.data() + next_ * elementSize_, elementSize_);
        ++next_;
    }

    // The block size that splits shape dimension d, 1 when none does.
    int64_t blockOf(size_t d) const {
        for (size_t b = 0; b < s_.blockMap.size(); ++b)
            if (size_t(s_.blockMap[b]) == d) return blockSize_[b];
        return 1;
    }

    const TfTensor& t_;
    const Sparsity& s_;
    size_t rank_ = 0, levels_ = 0, elementSize_ = 0;
    std::vector<int64_t> extent_;
    std::vector<int32_t> blockSize_;
    size_t storedPositions_ = 0, next_ = 0;
    std::vector<int32_t> index_;
    std::vector<uint8_t> dense_;
};

}  // namespace

std::vector<uint8_t> densify(const TfTensor& tensor) {
    if (!tensor.sparsity) throw ConvertError("tensor '" + tensor.name + "' is not sparse");
    return Densifier(tensor).run();
}

}  // namespace fxtool
