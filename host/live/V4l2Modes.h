#pragma once
// The capture modes a V4L2 device offers, asked of its driver: every pixel format
// FFmpeg can read, each frame size, and each frame rate at that size.
#include "host/live/CameraModes.h"

#include <string>
#include <vector>

namespace fxlive {

// False, with the reason, when the device cannot be asked (not there, or not a
// V4L2 capture device). Formats that FFmpeg has no name for are left out.
bool listV4l2Modes(const std::string& device, std::vector<CameraMode>* modes, std::string* error);

}  // namespace fxlive
