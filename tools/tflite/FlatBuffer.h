#pragma once
// A bounds-checked reader for the flatbuffer binary layout. Every offset read
// from the file is checked against the file's size before it is followed, so a
// truncated or corrupted file ends in a FormatError instead of a wild read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

namespace fxtool {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FlatVector;

// One table: its position in the file, its vtable and its inline size.
class FlatTable {
public:
    FlatTable() = default;
    // The root table of a file whose 4-byte identifier follows the root offset.
    static FlatTable root(std::span<const uint8_t> file, const char* identifier);

    bool valid() const { return !file_.empty(); }
    bool has(int field) const { return fieldPos(field) != 0; }

    template <class T>
    T scalar(int field, T fallback) const {
        size_t pos = fieldPos(field);
        if (pos == 0) return fallback;
        if (pos + sizeof(T) > tableEnd_) fail("field runs past its table", pos);
        T value;
        std::memcpy(&value, file_.data() + pos, sizeof(T));
        return value;
    }
    FlatTable table(int field) const;                        // invalid table when the field is absent
    FlatVector vector(int field, size_t elementSize) const;  // empty when absent
    std::string string(int field) const;                     // "" when absent

private:
    FlatTable(std::span<const uint8_t> file, size_t pos);
    size_t fieldPos(int field) const;
    size_t follow(int field) const;  // target of an offset field, 0 when absent
    [[noreturn]] static void fail(const char* what, size_t pos);

    std::span<const uint8_t> file_;
    size_t pos_ = 0;
    size_t vtable_ = 0;
    size_t vtableSize_ = 0;
    size_t tableEnd_ = 0;

    friend class FlatVector;
};

// A vector of scalars, structs or tables (element size 4 for table offsets).
class FlatVector {
public:
    FlatVector() = default;
    FlatVector(std::span<const uint8_t> file, size_t pos, size_t elementSize);

    size_t size() const { return count_; }
    std::span<const uint8_t> bytes() const { return file_.subspan(begin_, count_ * elementSize_); }

    template <class T>
    T at(size_t i) const {
        if (i >= count_ || sizeof(T) > elementSize_) FlatTable::fail("vector index out of range", begin_);
        T value;
        std::memcpy(&value, file_.data() + begin_ + i * elementSize_, sizeof(T));
        return value;
    }
    FlatTable tableAt(size_t i) const;

private:
    std::span<const uint8_t> file_;
    size_t begin_ = 0;
    size_t count_ = 0;
    size_t elementSize_ = 1;
};

}  // namespace fxtool
