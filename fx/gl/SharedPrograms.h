#pragma once
// Linked programs shared by everything that draws in one context. Programs are
// shared GL objects: the instances a host runs in one context can all use one
// compiled copy, so only the first instance's set-up pays for compiling. Each
// program is counted and deleted with its last user. Any thread; a program is
// only handed to users whose context is current, the one it was made in.
#include <GL/glew.h>

#include <functional>
#include <string>

namespace fx {

// The program made from these sources in the current context, made now by
// `link` (which returns 0 on failure) unless one is alive already. 0 when
// `link` failed. Without a known current context nothing is shared.
GLuint acquireSharedProgram(const std::string& vertexSource, const std::string& fragmentSource,
                            const std::function<GLuint()>& link);
// Drops one use of `program`; deletes it with its last (or when it was never
// shared).
void releaseSharedProgram(GLuint program);

}  // namespace fx
