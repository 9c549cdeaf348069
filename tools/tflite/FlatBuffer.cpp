/*
 * Walks a flatbuffer in place: tables and vectors are positions into the caller's bytes, which
 * must outlive them. A table's constructor resolves its vtable and end once; later lookups go
 * through fieldPos to an inline position, and through follow to a target elsewhere in the file.
 * Position 0 stands for an absent field, which becomes an invalid table, an empty vector or an
 * empty string.
 */
#include "tools/tflite/FlatBuffer.h"

namespace fxtool {

namespace {

// Copies with memcpy because pos may be unaligned for T. It checks no bounds itself, so callers
// must first establish that pos + sizeof(T) fits.
template <class T>
T readAt(std::span<const uint8_t> file, size_t pos) {
    T value;
    std::memcpy(&value, file.data() + pos, sizeof(T));
    return value;
}

}  // namespace

void FlatTable::fail(const char* what, size_t pos) {
    throw FormatError("truncated or malformed file: " + std::string(what) + " at byte " + std::to_string(pos));
}

FlatTable FlatTable::root(std::span<const uint8_t> file, const char* identifier) {
    if (file.size() < 8) fail("file too short for a flatbuffer header", 0);
    if (std::memcmp(file.data() + 4, identifier, 4) != 0)
        throw FormatError(std::string("not a model file: identifier is not '") + identifier + "'");
    return FlatTable(file, readAt<uint32_t>(file, 0));
}

FlatTable::FlatTable(std::span<const uint8_t> file, size_t pos) : file_(file), pos_(pos) {
    if (pos < 4 || pos > file.size() || file.size() - pos < 4) fail("table offset out of range", pos);
    // The stored offset is signed and subtracted: a table at 100 holding 20 has its vtable at 80,
    // and a negative offset puts the vtable after the table.
    int64_t vtable = int64_t(pos) - readAt<int32_t>(file, pos);
    if (vtable < 0 || uint64_t(vtable) + 4 > file.size()) fail("vtable offset out of range", pos);
    vtable_ = size_t(vtable);
    vtableSize_ = readAt<uint16_t>(file, vtable_);
    size_t inlineSize = readAt<uint16_t>(file, vtable_ + 2);
    if (vtableSize_ < 4 || vtableSize_ % 2 != 0 || vtable_ + vtableSize_ > file.size())
        fail("vtable runs past the end of the file", vtable_);
    if (inlineSize < 4 || pos + inlineSize > file.size()) fail("table runs past the end of the file", pos);
    tableEnd_ = pos + inlineSize;
}

size_t FlatTable::fieldPos(int field) const {
    if (!valid()) return 0;
    // Two 16-bit sizes precede the entries, so field 3 has its entry at vtable byte 10. A vtable
    // that ends earlier means the field is absent, not malformed.
    size_t entry = 4 + 2 * size_t(field);
    if (entry + 2 > vtableSize_) return 0;
    size_t offset = readAt<uint16_t>(file_, vtable_ + entry);
    if (offset == 0) return 0;
    if (offset < 4 || pos_ + offset >= tableEnd_) fail("field offset outside its table", pos_);
    return pos_ + offset;
}

size_t FlatTable::follow(int field) const {
    size_t pos = fieldPos(field);
    if (pos == 0) return 0;
    if (pos + 4 > tableEnd_) fail("offset field runs past its table", pos);
    // Offsets count from their own position, which is above 0, so a real target can't be mistaken
    // for the absent marker.
    uint64_t target = uint64_t(pos) + readAt<uint32_t>(file_, pos);
    if (target >= file_.size()) fail("offset points past the end of the file", pos);
    return size_t(target);
}

FlatTable FlatTable::table(int field) const {
    size_t target = follow(field);
    return target == 0 ? FlatTable() : FlatTable(file_, target);
}

FlatVector FlatTable::vector(int field, size_t elementSize) const {
    size_t target = follow(field);
    return target == 0 ? FlatVector() : FlatVector(file_, target, elementSize);
}

std::string FlatTable::string(int field) const {
    FlatVector chars = vector(field, 1);
    auto bytes = chars.bytes();
    return std::string(bytes.begin(), bytes.end());
}

FlatVector::FlatVector(std::span<const uint8_t> file, size_t pos, size_t elementSize)
    : file_(file), begin_(pos + 4), elementSize_(elementSize) {
    if (pos > file.size() || file.size() - pos < 4) FlatTable::fail("vector length out of range", pos);
    count_ = readAt<uint32_t>(file, pos);
    // The check above keeps begin_ within the file, so this subtraction can't wrap.
    if (uint64_t(count_) * elementSize > file.size() - begin_)
        FlatTable::fail("vector runs past the end of the file", pos);
}

FlatTable FlatVector::tableAt(size_t i) const {
    size_t slot = begin_ + i * elementSize_;
    if (i >= count_ || elementSize_ != 4) FlatTable::fail("table vector index out of range", begin_);
    uint64_t target = uint64_t(slot) + at<uint32_t>(i);
    if (target >= file_.size()) FlatTable::fail("table offset points past the end of the file", slot);
    return FlatTable(file_, size_t(target));
}

}  // namespace fxtool
