#pragma once
// Reads typed values off the front of a fuzz input. Past the end every value is
// zero, so any input decodes to something.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fxfuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }
    size_t remaining() const { return size_; }
    const uint8_t* rest() const { return data_; }

    template <class T>
    T take() {
        T value{};
        const size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
        if (n) std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    // A value in [0, count); 0 when count is 0.
    uint32_t below(uint32_t count) {
        const uint32_t raw = count <= 256 ? take<uint8_t>() : take<uint32_t>();
        return count ? raw % count : 0;
    }

    bool oneIn(uint32_t n) { return below(n) == 0; }

    // Mostly small values in [low, low + 240) from one byte; a marker byte
    // brings in a whole raw 32-bit value, so extreme values still turn up.
    int32_t smallOrRaw(int32_t low) {
        const uint8_t b = take<uint8_t>();
        return b < 0xF0 ? low + b : take<int32_t>();
    }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace fxfuzz
