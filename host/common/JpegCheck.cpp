#include "host/common/JpegCheck.h"

namespace fxhost {
namespace {

constexpr uint8_t kDefineHuffmanTables = 0xC4;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr size_t kMaxCodes = 256;

bool standalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

// The tables of the segment whose length field is at `pos`, read the way the
// decoder reads them: a class/slot byte, 16 code counts, then the codes, for as
// long as the length says bytes are left, past the segment's end and as zeros
// past the data's if need be. `next` receives where the decoder goes on.
bool tablesFit(const uint8_t* data, size_t size, size_t pos, size_t length, size_t* next) {
    const auto byteAt = [&](size_t offset) { return offset < size ? data[offset] : uint8_t(0); };
    size_t at = pos + 2;
    long left = long(length) - 2;
    while (left > 0) {
        size_t codes = 0;
        for (size_t i = 1; i <= 16; ++i) codes += byteAt(at + i);
        if (codes > kMaxCodes) return false;
        at += 17 + codes;
        left -= long(17 + codes);
    }
    // A table that overran its length makes the decoder give up after this segment.
    *next = left == 0 ? at : size;
    return true;
}

}  // namespace

bool jpegHuffmanTablesFit(const uint8_t* data, size_t size) {
    size_t pos = 2;  // after the start-of-image marker
    while (pos + 1 < size) {
        if (data[pos] != 0xFF) {  // padding: the decoder looks further for a marker
            ++pos;
            continue;
        }
        const uint8_t marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == kEndOfImage) return true;
        if (standalone(marker)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > size) return true;
        const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length < 2) return true;
        if (marker == kDefineHuffmanTables) {
            if (!tablesFit(data, size, pos + 2, length, &pos)) return false;
            continue;
        }
        pos = pos + 2 + length < size ? pos + 2 + length : size;
        if (marker != kStartOfScan) continue;
        // Tables may follow a scan (progressive pictures): skip its coded data up
        // to the next marker, which is an 0xFF not followed by 0 or a restart.
        while (pos + 1 < size &&
               !(data[pos] == 0xFF && data[pos + 1] != 0 && (data[pos + 1] < 0xD0 || data[pos + 1] > 0xD7)))
            ++pos;
    }
    return true;
}

}  // namespace fxhost
