#pragma once
// 8-bit RGB pictures for fxmodel run: loading, box-filter resizing, grey PNG output.
#include <cstdint>
#include <string>
#include <vector>

namespace fxtool {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, top row first
};

// Any format stb_image reads (PNG, JPEG, ...), converted to RGB. Throws
// std::runtime_error when the file cannot be read.
Picture loadPicture(const std::string& path);

// Area-weighted resize: each output pixel is the mean of the input area it
// covers, partially covered pixels counting by their covered fraction.
Picture boxResize(const Picture& in, int width, int height);

// The part of `in` inside the rectangle, which must lie within the picture.
Picture cropPicture(const Picture& in, int x, int y, int width, int height);

// Writes width x height grey bytes, top row first. Throws on failure.
void writeGreyPng(const std::string& path, int width, int height, const std::vector<uint8_t>& grey);

}  // namespace fxtool
