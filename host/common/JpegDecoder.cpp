#include "host/common/JpegDecoder.h"

#include "host/common/ImageFile.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace fxhost {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to decodeJpeg with the message.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jumpBack(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void ignoreWarning(j_common_ptr, int) {}

// The DCT scale, as the denominator of 1/1, 1/2, 1/4 or 1/8. To keep a size:
// the smallest picture that still holds it. To fit the longer side into
// maxSide: the largest picture that fits, or one step larger (resampled to fit
// later) when that one would lose more than a quarter of the side.
unsigned scaleDenominator(const jpeg_decompress_struct& info, JpegScale scale) {
    const auto scaled = [](unsigned size, unsigned denominator) { return (size + denominator - 1) / denominator; };
    if (scale.minWidth > 0 || scale.minHeight > 0) {
        for (unsigned denominator = 8; denominator > 1; denominator /= 2)
            if (scaled(info.image_width, denominator) >= unsigned(scale.minWidth) &&
                scaled(info.image_height, denominator) >= unsigned(scale.minHeight))
                return denominator;
        return 1;
    }
    if (scale.maxSide <= 0) return 1;
    const unsigned limit = unsigned(scale.maxSide);
    const auto longer = [&](unsigned denominator) {
        return std::max(scaled(info.image_width, denominator), scaled(info.image_height, denominator));
    };
    unsigned denominator = 1;
    while (denominator < 8 && longer(denominator) > limit) denominator *= 2;
    if (denominator > 1 && longer(denominator) <= limit && longer(denominator) * 4 < limit * 3) denominator /= 2;
    return denominator;
}

// The EXIF block (APP1) and the ICC profile (APP2, in as many parts as it takes).
void keepTags(jpeg_decompress_struct& info, PictureTags* tags) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 && std::memcmp(marker->data, "Exif\0", 6) == 0)
            tags->exif.assign(marker->data, marker->data + marker->data_length);
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&info, &profile, &length)) tags->icc.assign(profile, profile + length);
    std::free(profile);
}

bool withinLimits(unsigned width, unsigned height, std::string* reason) {
    if (width <= unsigned(kMaxPictureSide) && height <= unsigned(kMaxPictureSide) &&
        int64_t(width) * height <= kMaxPicturePixels)
        return true;
    *reason = "it is " + std::to_string(width) + "x" + std::to_string(height) + " even at 1/8 of its size; at most " +
              std::to_string(kMaxPictureSide) + " pixels on a side and " +
              std::to_string(kMaxPicturePixels / (1 << 20)) + " Mi pixels are read";
    return false;
}

}  // namespace

bool decodeJpeg(const uint8_t* bytes, size_t size, JpegScale scale, StraightPicture* out, PictureTags* tags,
                std::string* reason) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpBack;
    errors.manager.emit_message = ignoreWarning;  // a picture cut short still shows what it holds
    // Nothing with a destructor lives between here and the jumps back.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        *reason = errors.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = scaleDenominator(info, scale);
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&info);
    if (!withinLimits(info.output_width, info.output_height, reason)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    keepTags(info, tags);
    jpeg_start_decompress(&info);
    out->width = int(info.output_width);
    out->height = int(info.output_height);
    out->rgba16.clear();
    out->rgba.resize(size_t(out->width) * size_t(out->height) * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out->rgba[size_t(info.output_scanline) * size_t(out->width) * 4];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace fxhost
