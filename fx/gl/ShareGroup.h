#pragma once
// The share group of a GL context: the contexts that see each other's textures,
// buffers, programs, shaders and sync objects. Every GL object the plugin makes
// keeps the group it was made in, and is deleted only with a context of that
// group current; elsewhere its name is forgotten, since there it is nothing or
// the host's. No window system says which contexts share, so each group carries
// a tag: a shader object, never compiled, whose source names the group. A
// context sees the tag exactly when it is of the group, and a shader of the
// host's under the same name has another source. Any thread; the GL calls go to
// the calling thread's current context.
#include <memory>

namespace fx {

class ShareGroup;
using ShareGroupRef = std::shared_ptr<const ShareGroup>;

// The group of the current context: a known one whose tag is visible here, or a
// new one, tagged now. Null when no context is current.
ShareGroupRef currentShareGroup();

// Whether the current context is of `group` (never for null).
bool inShareGroup(const ShareGroupRef& group);

}  // namespace fx
