#pragma once
// The sections of a HAP frame that FFmpeg's HAP encoder does not write: the
// alpha plane as an RGTC1 (BC4) texture, Snappy-compressed chunk by chunk, and
// the frame of two textures that HAP Q Alpha stores (the encoder's scaled YCoCg
// DXT5 colour, then that alpha). Pure functions of their arguments; any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fxmedia {

// HAP splits a texture into at most this many chunks, each decoded on its own.
constexpr int kHapMaxChunks = 64;

// The chunk count for a texture of `width` x `height` pixels (sides multiples of
// 4) at `bytesPerBlock` bytes a 4x4 block: `requested` (0: about one for every
// 512 KiB of texture, so that decoders spread a frame over their threads),
// lowered until the chunks hold whole blocks alike, as FFmpeg's encoder does.
int hapChunkCount(int width, int height, int bytesPerBlock, int requested);

// The RGTC1 blocks of the alpha channel of straight RGBA, top row first, rows
// `stride` bytes apart: 8 bytes for each 4x4 block, rows of blocks top first.
std::vector<uint8_t> encodeAlphaBlocks(const uint8_t* rgba, ptrdiff_t stride, int width, int height);

// A complete alpha section (RGTC1, in `chunks` Snappy-compressed chunks, each
// kept raw where Snappy gains nothing), header included.
std::vector<uint8_t> hapAlphaSection(const std::vector<uint8_t>& blocks, int chunks);

// Whether every HAP Q Alpha frame of this size fits those headers, however
// little its chunks compress.
bool hapQAlphaFits(int width, int height);

// A HAP Q Alpha frame from the packet FFmpeg's HAP encoder made of the colour
// (format hap_q) and the alpha section. False, with the reason, for a frame
// too large for the short section headers that FFmpeg's decoder reads in a
// frame of two textures (16 MiB).
bool hapQAlphaFrame(const uint8_t* colourPacket, size_t colourSize, const std::vector<uint8_t>& alphaSection,
                    std::vector<uint8_t>* frame, std::string* error);

}  // namespace fxmedia
