#pragma once
// Linked programs shared by everything that draws in one share group. Programs
// are shared GL objects: the instances a host runs in the contexts of one group
// can all use one compiled copy, so only the first instance's set-up pays for
// compiling. Each program is counted and deleted with its last user, when a
// context of its group is current then (otherwise it is forgotten). Any thread.
#include "fx/gl/ShareGroup.h"

#include <GL/glew.h>

#include <functional>
#include <string>

namespace fx {

// The program made from these sources in `group`, the current context's, made
// now by `link` (which returns 0 on failure) unless one is alive already. 0 when
// `link` failed. Without a group nothing is shared.
GLuint acquireSharedProgram(const ShareGroupRef& group, const std::string& vertexSource,
                            const std::string& fragmentSource, const std::function<GLuint()>& link);
// Drops one use of `program`, acquired for `group`; deletes it with its last (or
// when it was never shared) if the current context is of the group.
void releaseSharedProgram(const ShareGroupRef& group, GLuint program);

}  // namespace fx
