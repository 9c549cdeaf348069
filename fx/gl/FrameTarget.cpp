/*
 * Hands out render targets from one process-wide list, so that users asking for the same thing in
 * one context draw into one target. ensure() keeps the target it holds while that still fits,
 * otherwise drops it and joins a listed one or makes its own; release() counts down and frees the
 * GL objects with the last user. The mutex guards the list and the user counts, while targets are
 * created and freed outside it.
 */
#include "fx/gl/FrameTarget.h"

#include "fx/gl/CurrentContext.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace fx {
namespace {

std::mutex targetsMutex;
std::vector<std::shared_ptr<FrameTarget::Shared>> targets;  // a few per context

// Roles are compared as text, so equal names at different addresses still match.
bool matches(const FrameTarget::Shared& shared, const char* role, const void* context, const ShareGroupRef& group,
             GLint width, GLint height, GLenum format, bool linear, bool repeat) {
    return std::strcmp(shared.role, role) == 0 && shared.context == context && shared.group == group &&
           shared.width == width && shared.height == height && shared.internalFormat == format &&
           shared.linear == linear && shared.repeat == repeat;
}

}  // namespace

bool FrameTarget::ensure(GLint width, GLint height, GLenum format, bool linear, bool repeat) {
    // A 0 x 540 request becomes 1 x 540.
    width = std::max(width, 1);
    height = std::max(height, 1);
    const void* context = currentGlContext();
    // Steady frames find the target they drew into last time, without asking for
    // the share group.
    if (shared && matches(*shared, role, context, shared->group, width, height, format, linear, repeat)) return true;
    release();
    // The group as well as the handle: a context made after a lost one may get its handle.
    const ShareGroupRef group = context ? currentShareGroup() : nullptr;
    // A null handle cannot tell contexts apart, so a target made without one is never listed or
    // shared.
    if (context) {
        std::lock_guard<std::mutex> lock(targetsMutex);
        for (const std::shared_ptr<Shared>& known : targets) {
            if (!matches(*known, role, context, group, width, height, format, linear, repeat)) continue;
            ++known->users;
            shared = known;
            return true;
        }
    }
    auto made = std::make_shared<Shared>(Shared{role, context, group, width, height, format, linear, repeat, {}, 1});
    if (!made->target.create(width, height, format, linear, repeat)) return false;
    shared = made;
    if (context) {
        std::lock_guard<std::mutex> lock(targetsMutex);
        targets.push_back(made);
    }
    return true;
}

void FrameTarget::release() {
    if (!shared) return;
    // Carries the target out of the locked block, so that its GL release runs with the mutex free.
    std::shared_ptr<Shared> last;
    {
        std::lock_guard<std::mutex> lock(targetsMutex);
        if (--shared->users == 0) {
            targets.erase(std::remove(targets.begin(), targets.end(), shared), targets.end());
            last = shared;
        }
    }
    shared.reset();
    if (last) last->target.release();
}

void FrameTarget::bind(GLuint fallback) const {
    if (shared)
        shared->target.bind(fallback);
    else
        glBindFramebuffer(GL_FRAMEBUFFER, fallback);
}

}  // namespace fx
