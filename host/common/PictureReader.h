#pragma once
// Pictures as users bring them, for fxrender and fxlive: PNG, JPEG, WebP, TIFF,
// BMP and GIF (its first frame), told apart by their contents, turned the right
// way up by their EXIF orientation, their colours brought into sRGB by their ICC
// profile, and a picture larger than the tools render scaled down on the way in
// (a JPEG decoded at a smaller DCT scale, never whole). Any thread; one picture a call.
#include "host/common/ImageFile.h"

#include <string>

namespace fxhost {

// How large a picture stored larger may come.
struct PictureFit {
    int maxSide = 0;                  // the longer side at most this (resampled to fit; 0: any)
    int minWidth = 0, minHeight = 0;  // a JPEG decoded at a smaller scale stays at least this large
};

// What was done to the picture on its way in, for the tools to say.
struct PictureNotes {
    int orientation = 1;                    // the EXIF orientation it was turned by (1: none)
    bool profileApplied = false;            // its ICC profile brought it into sRGB
    int storedWidth = 0, storedHeight = 0;  // before it was scaled down (and turned)
};

// Whether the file starts like one of the pictures above (rather than a clip).
bool isPicture(const std::string& path);

// The picture at `path` as loadImage gives it (premultiplied, bottom row first;
// 16 bits a channel kept for `depth` AsStored where the format has them).
// False, with a one-line reason naming the file, on failure.
bool readPicture(const std::string& path, Image* out, std::string* error, PictureDepth depth = PictureDepth::EightBits,
                 const PictureFit& fit = {}, PictureNotes* notes = nullptr);

}  // namespace fxhost
