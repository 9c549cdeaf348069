#include "host/common/PictureTags.h"

#include <libexif/exif-data.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace fxhost {
namespace {

const uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

uint32_t bigEndian32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

uint32_t littleEndian32(const uint8_t* at) {
    return uint32_t(at[3]) << 24 | uint32_t(at[2]) << 16 | uint32_t(at[1]) << 8 | uint32_t(at[0]);
}

// An EXIF block as libexif reads it: with the "Exif\0\0" header that PNG and
// WebP may leave out.
void setExif(const uint8_t* data, size_t size, PictureTags* tags) {
    tags->exif.clear();
    if (size < sizeof kExifHeader || std::memcmp(data, kExifHeader, sizeof kExifHeader) != 0)
        tags->exif.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
    tags->exif.insert(tags->exif.end(), data, data + size);
}

// iCCP: the profile's name, a zero, the method (0) and the zlib stream.
void setCompressedProfile(const uint8_t* data, size_t size, PictureTags* tags) {
    const auto* nameEnd = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!nameEnd || size_t(nameEnd - data) + 2 > size || nameEnd[1] != 0) return;
    const uint8_t* stream = nameEnd + 2;
    const size_t streamSize = size - size_t(stream - data);
    constexpr size_t kLargestProfile = size_t(16) << 20;
    for (uLongf room = uLongf(std::max<size_t>(streamSize * 4, 4096)); room <= kLargestProfile; room *= 4) {
        tags->icc.resize(room);
        uLongf length = room;
        const int code = uncompress(tags->icc.data(), &length, stream, uLong(streamSize));
        if (code == Z_OK) {
            tags->icc.resize(length);
            return;
        }
        if (code != Z_BUF_ERROR) break;
    }
    tags->icc.clear();
}

}  // namespace

void findPngTags(const uint8_t* bytes, size_t size, PictureTags* tags) {
    // Chunks after the 8-byte signature: length, type, data, CRC.
    for (size_t at = 8; at + 12 <= size;) {
        const size_t length = bigEndian32(bytes + at);
        if (length > size - at - 12) return;
        const uint8_t* type = bytes + at + 4;
        const uint8_t* data = bytes + at + 8;
        if (std::memcmp(type, "eXIf", 4) == 0) setExif(data, length, tags);
        if (std::memcmp(type, "iCCP", 4) == 0) setCompressedProfile(data, length, tags);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return;
        at += 12 + length;
    }
}

void findWebpTags(const uint8_t* bytes, size_t size, PictureTags* tags) {
    // "RIFF", its size, "WEBP", then chunks: a name, a size and the data, padded to even.
    for (size_t at = 12; at + 8 <= size;) {
        const size_t length = littleEndian32(bytes + at + 4);
        if (length > size - at - 8) return;
        const uint8_t* data = bytes + at + 8;
        if (std::memcmp(bytes + at, "EXIF", 4) == 0) setExif(data, length, tags);
        if (std::memcmp(bytes + at, "ICCP", 4) == 0) tags->icc.assign(data, data + length);
        at += 8 + length + (length & 1);
    }
}

int exifOrientation(const std::vector<uint8_t>& exif) {
    if (exif.empty()) return 1;
    ExifData* data = exif_data_new_from_data(exif.data(), unsigned(exif.size()));
    if (!data) return 1;
    int orientation = 1;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2)
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
    exif_data_unref(data);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

fxmedia::Orientation orientationFromExif(int orientation) {
    // Mirrored first, then turned clockwise: 2 mirrors, 4 flips upside down (a
    // mirror and a half turn), 5 and 7 swap the picture across its diagonals.
    static const fxmedia::Orientation kTurns[9] = {{0, false}, {0, false}, {0, true}, {2, false}, {2, true},
                                                   {3, true},  {1, false}, {1, true}, {3, false}};
    return orientation >= 1 && orientation <= 8 ? kTurns[orientation] : fxmedia::Orientation{};
}

}  // namespace fxhost
