#include "host/live/CameraModes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace fxlive {
namespace {

constexpr int kLargestWidth = 1920, kLargestHeight = 1080;
constexpr double kWantedRate = 30;
// 29.97 fps counts as 30.
constexpr double kRateTolerance = 0.99;

using Modes = std::vector<CameraMode>;

Modes where(const Modes& modes, const std::function<bool(const CameraMode&)>& keep) {
    Modes kept;
    std::copy_if(modes.begin(), modes.end(), std::back_inserter(kept), keep);
    return kept;
}

// Raw pixels cost no decoding; MJPEG decodes fast and without delay; other codecs last.
int formatCost(const CameraMode& mode) { return !mode.compressed ? 0 : mode.format == "mjpeg" ? 1 : 2; }

long area(const CameraMode& mode) { return long(mode.width) * mode.height; }

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string rateText(double framesPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(framesPerSecond * 100) / 100);
    return text;
}

std::string formatsOf(const Modes& modes) {
    std::vector<std::string> names;
    for (const CameraMode& mode : modes)
        if (std::find(names.begin(), names.end(), mode.format) == names.end()) names.push_back(mode.format);
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The modes of the one size nearest to width x height (a larger one on a tie).
Modes nearestSize(const Modes& modes, int width, int height) {
    const auto distance = [&](const CameraMode& m) { return std::abs(m.width - width) + std::abs(m.height - height); };
    const auto nearest = std::min_element(modes.begin(), modes.end(), [&](const auto& a, const auto& b) {
        return distance(a) != distance(b) ? distance(a) < distance(b) : area(a) > area(b);
    });
    return where(modes, [&](const CameraMode& m) { return m.width == nearest->width && m.height == nearest->height; });
}

}  // namespace

CameraChoice chooseCameraMode(const std::vector<CameraMode>& modes, const CameraRequest& request) {
    CameraChoice choice;
    if (modes.empty()) return choice;
    Modes pool = modes;

    if (!request.format.empty()) {
        Modes named = where(pool, [&](const CameraMode& m) { return m.format == request.format; });
        if (named.empty())
            choice.notes.push_back("the camera has no format '" + request.format + "' (it has " + formatsOf(pool) +
                                   ")");
        else
            pool = std::move(named);
    }

    if (request.width > 0 && request.height > 0) {
        Modes sized =
            where(pool, [&](const CameraMode& m) { return m.width == request.width && m.height == request.height; });
        if (sized.empty()) {
            sized = nearestSize(pool, request.width, request.height);
            choice.notes.push_back("the camera has no " + sizeText(request.width, request.height) + " picture" +
                                   (request.format.empty() ? "" : " in " + request.format) + "; the nearest is " +
                                   sizeText(sized[0].width, sized[0].height));
        }
        pool = std::move(sized);
    } else {
        Modes fitting =
            where(pool, [](const CameraMode& m) { return m.width <= kLargestWidth && m.height <= kLargestHeight; });
        if (fitting.empty()) fitting = nearestSize(pool, 0, 0);  // the smallest the camera has
        pool = std::move(fitting);
    }

    const double wanted = request.framesPerSecond > 0 ? request.framesPerSecond : kWantedRate;
    const Modes fast = where(pool, [&](const CameraMode& m) { return m.framesPerSecond() >= wanted * kRateTolerance; });
    if (fast.empty()) {
        // Nothing reaches the rate: the fastest mode, then the largest.
        choice.mode = *std::max_element(pool.begin(), pool.end(), [](const auto& a, const auto& b) {
            if (a.framesPerSecond() != b.framesPerSecond()) return a.framesPerSecond() < b.framesPerSecond();
            if (area(a) != area(b)) return area(a) < area(b);
            return formatCost(a) > formatCost(b);
        });
    } else {
        // The largest picture, in the cheapest format; then the rate asked for (the
        // nearest above it), or without a request the highest.
        const auto rateScore = [&](const CameraMode& m) {
            return request.framesPerSecond > 0 ? -m.framesPerSecond() : m.framesPerSecond();
        };
        choice.mode = *std::max_element(fast.begin(), fast.end(), [&](const auto& a, const auto& b) {
            if (area(a) != area(b)) return area(a) < area(b);
            if (formatCost(a) != formatCost(b)) return formatCost(a) > formatCost(b);
            return rateScore(a) < rateScore(b);
        });
    }
    const double rate = choice.mode.framesPerSecond();
    if (request.framesPerSecond > 0 && std::abs(rate - request.framesPerSecond) > 0.01 * request.framesPerSecond)
        choice.notes.push_back("the camera has no " + rateText(request.framesPerSecond) + " fps at " +
                               sizeText(choice.mode.width, choice.mode.height) + "; the nearest is " + rateText(rate) +
                               " fps");
    choice.found = true;
    return choice;
}

std::vector<std::pair<std::string, std::string>> cameraDeviceOptions(const CameraChoice& choice,
                                                                     const CameraRequest& request) {
    std::vector<std::pair<std::string, std::string>> options;
    if (choice.found) {
        const CameraMode& mode = choice.mode;
        options.emplace_back("input_format", mode.format);
        options.emplace_back("video_size", sizeText(mode.width, mode.height));
        options.emplace_back("framerate",
                             std::to_string(mode.rateNumerator) + "/" + std::to_string(mode.rateDenominator));
        return options;
    }
    // No list to choose from: the driver makes what it can of the request.
    if (!request.format.empty()) options.emplace_back("input_format", request.format);
    if (request.width > 0 && request.height > 0)
        options.emplace_back("video_size", sizeText(request.width, request.height));
    if (request.framesPerSecond > 0) options.emplace_back("framerate", rateText(request.framesPerSecond));
    return options;
}

std::string describeCameraMode(int width, int height, const std::string& format, double framesPerSecond) {
    std::string text = sizeText(width, height);
    if (!format.empty()) text += " " + format;
    if (framesPerSecond > 0) text += ", " + rateText(framesPerSecond) + " fps";
    return text;
}

}  // namespace fxlive
