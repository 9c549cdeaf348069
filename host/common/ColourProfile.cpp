#include "host/common/ColourProfile.h"

#include <lcms2.h>

#include <string>

namespace fxhost {
namespace {

// Whether a profile calls itself sRGB: then the pixels are sRGB already, and
// stay exactly as stored.
bool describesSrgb(cmsHPROFILE profile) {
    char description[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    return std::string(description).find("sRGB") != std::string::npos;
}

}  // namespace

bool convertToSrgb(const std::vector<uint8_t>& icc, StraightPicture* picture) {
    if (icc.empty()) return false;
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    if (!from) return false;
    if (cmsGetColorSpace(from) != cmsSigRgbData || describesSrgb(from)) {
        cmsCloseProfile(from);
        return false;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsUInt32Number format = picture->sixteenBits() ? TYPE_RGBA_16 : TYPE_RGBA_8;
    // Alpha goes through unchanged; the colours are converted in place.
    cmsHTRANSFORM transform = cmsCreateTransform(from, format, srgb, format, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
    if (!transform) return false;
    const cmsUInt32Number pixels = cmsUInt32Number(size_t(picture->width) * size_t(picture->height));
    if (picture->sixteenBits())
        cmsDoTransform(transform, picture->rgba16.data(), picture->rgba16.data(), pixels);
    else
        cmsDoTransform(transform, picture->rgba.data(), picture->rgba.data(), pixels);
    cmsDeleteTransform(transform);
    return true;
}

}  // namespace fxhost
