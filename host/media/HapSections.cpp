#include "host/media/HapSections.h"

#include <snappy-c.h>

#include <algorithm>

namespace fxmedia {
namespace {

// Section types: the high half of a texture's type names its second-stage
// compressor, the low half its texture format.
constexpr uint8_t kNoCompressor = 0x0A, kSnappy = 0x0B, kChunked = 0xC0;
constexpr uint8_t kAlphaTexture = 0x01;
constexpr uint8_t kTwoTextures = 0x0D, kDecodeInstructions = 0x01, kCompressorTable = 0x02, kSizeTable = 0x03;
constexpr size_t kShortSectionLimit = 0xFFFFFF;  // the most a header of 4 bytes can say
constexpr size_t kBytesPerChunkAimed = 512 * 1024;

void putSectionHeader(std::vector<uint8_t>* out, size_t size, uint8_t type) {
    out->push_back(uint8_t(size));
    out->push_back(uint8_t(size >> 8));
    out->push_back(uint8_t(size >> 16));
    out->push_back(type);
}

void putLittle32(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out->push_back(uint8_t(value >> shift));
}

// One 4x4 block: both ends, then a 3-bit code a pixel, first pixel lowest.
// With the larger end first the codes 2..7 mean the six values between the
// ends, from next to the first to next to the second.
void encodeAlphaBlock(const uint8_t* rgba, ptrdiff_t stride, uint8_t* block) {
    uint8_t values[16];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) values[y * 4 + x] = rgba[y * stride + x * 4 + 3];
    const uint8_t low = *std::min_element(values, values + 16), high = *std::max_element(values, values + 16);
    block[0] = high;
    block[1] = low;
    uint64_t codes = 0;
    if (high > low) {
        const int range = high - low;
        for (int i = 0; i < 16; ++i) {
            const int step = ((values[i] - low) * 7 + range / 2) / range;  // 0 = low .. 7 = high
            const uint64_t code = step == 7 ? 0 : step == 0 ? 1 : uint64_t(8 - step);
            codes |= code << (3 * i);
        }
    }
    for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(codes >> (8 * i));
}

}  // namespace

int hapChunkCount(int width, int height, int bytesPerBlock, int requested) {
    const int64_t blocks = int64_t(width / 4) * (height / 4);
    int chunks = requested;
    if (chunks <= 0)
        chunks = int((size_t(blocks) * size_t(bytesPerBlock) + kBytesPerChunkAimed - 1) / kBytesPerChunkAimed);
    chunks = std::clamp(chunks, 1, kHapMaxChunks);
    while (blocks % chunks) --chunks;
    return chunks;
}

std::vector<uint8_t> encodeAlphaBlocks(const uint8_t* rgba, ptrdiff_t stride, int width, int height) {
    std::vector<uint8_t> blocks(size_t(width / 4) * size_t(height / 4) * 8);
    uint8_t* block = blocks.data();
    for (int y = 0; y + 4 <= height; y += 4)
        for (int x = 0; x + 4 <= width; x += 4, block += 8) encodeAlphaBlock(rgba + y * stride + x * 4, stride, block);
    return blocks;
}

std::vector<uint8_t> hapAlphaSection(const std::vector<uint8_t>& blocks, int chunks) {
    const size_t chunkSize = blocks.size() / size_t(chunks);
    std::vector<uint8_t> compressors, data;
    std::vector<uint32_t> sizes;
    std::vector<char> packed(snappy_max_compressed_length(chunkSize));
    for (int i = 0; i < chunks; ++i) {
        const char* chunk = reinterpret_cast<const char*>(blocks.data()) + size_t(i) * chunkSize;
        size_t packedSize = packed.size();
        const bool smaller =
            snappy_compress(chunk, chunkSize, packed.data(), &packedSize) == SNAPPY_OK && packedSize < chunkSize;
        const char* kept = smaller ? packed.data() : chunk;
        const size_t keptSize = smaller ? packedSize : chunkSize;
        compressors.push_back(smaller ? kSnappy : kNoCompressor);
        sizes.push_back(uint32_t(keptSize));
        data.insert(data.end(), kept, kept + keptSize);
    }
    const size_t tables = 4 + size_t(chunks) + 4 + 4 * size_t(chunks);
    std::vector<uint8_t> section;
    section.reserve(8 + tables + data.size());
    putSectionHeader(&section, 4 + tables + data.size(), kChunked | kAlphaTexture);
    putSectionHeader(&section, tables, kDecodeInstructions);
    putSectionHeader(&section, size_t(chunks), kCompressorTable);
    section.insert(section.end(), compressors.begin(), compressors.end());
    putSectionHeader(&section, 4 * size_t(chunks), kSizeTable);
    for (uint32_t size : sizes) putLittle32(&section, size);
    section.insert(section.end(), data.begin(), data.end());
    return section;
}

bool hapQAlphaFits(int width, int height) {
    const size_t pixels = size_t(width / 4) * size_t(height / 4) * 16;
    const size_t chunkTables = 12 + 5 * size_t(kHapMaxChunks);  // a texture's headers and tables at most
    return 4 + 2 * (4 + chunkTables) + pixels + pixels / 2 <= kShortSectionLimit;
}

bool hapQAlphaFrame(const uint8_t* colourPacket, size_t colourSize, const std::vector<uint8_t>& alphaSection,
                    std::vector<uint8_t>* frame, std::string* error) {
    // FFmpeg's encoder opens its section with a header of 8 bytes (size in the
    // last 4); a frame of two textures is read with headers of 4.
    if (colourSize < 8) {
        *error = "FFmpeg's HAP encoder made a colour section of " + std::to_string(colourSize) + " bytes";
        return false;
    }
    const bool longHeader = colourPacket[0] == 0 && colourPacket[1] == 0 && colourPacket[2] == 0;
    const size_t headerSize = longHeader ? 8 : 4;
    const size_t colourBody = colourSize - headerSize;
    const size_t total = 4 + colourBody + alphaSection.size();
    if (total > kShortSectionLimit) {
        *error = "a HAP Q Alpha frame of " + std::to_string(total) + " bytes is more than FFmpeg reads (16 MiB)";
        return false;
    }
    frame->clear();
    frame->reserve(4 + total);
    putSectionHeader(frame, total, kTwoTextures);
    putSectionHeader(frame, colourBody, colourPacket[3]);
    frame->insert(frame->end(), colourPacket + headerSize, colourPacket + colourSize);
    frame->insert(frame->end(), alphaSection.begin(), alphaSection.end());
    return true;
}

}  // namespace fxmedia
