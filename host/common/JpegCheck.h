#pragma once
// A check of JPEG bytes that the picture decoder (stb_image 2.27) does not make
// itself: a Huffman table of more than 256 codes makes it write past the end of
// its table.
#include <cstddef>
#include <cstdint>

namespace fxhost {

// False when a Huffman table segment of the JPEG in `data` declares more than
// 256 codes; true otherwise, also for bytes the decoder will refuse on its own.
bool jpegHuffmanTablesFit(const uint8_t* data, size_t size);

}  // namespace fxhost
