/*
 * Finds, makes and deletes container names by the handle of the current context. A caller asks
 * current() first and calls make() only on 0, since make() adds an entry without looking for an
 * existing one. The first make() records the share group, and release() clears it so that a later
 * make() records it afresh.
 */
#include "fx/gl/ContextNames.h"

#include "fx/gl/CurrentContext.h"

#include <algorithm>

namespace fx {

bool ContextNames::isContainer(GLuint name) const {
    return kind == Container::VertexArray ? glIsVertexArray(name) == GL_TRUE : glIsFramebuffer(name) == GL_TRUE;
}

GLuint ContextNames::current() {
    const void* context = currentGlContext();
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.context == context; });
    if (it == entries.end()) return 0;
    if (isContainer(it->name)) return it->name;
    entries.erase(it);
    return 0;
}

GLuint ContextNames::make() {
    if (!group) group = currentShareGroup();
    GLuint name = 0;
    if (kind == Container::VertexArray)
        glGenVertexArrays(1, &name);
    else
        glGenFramebuffers(1, &name);
    if (name != 0) entries.push_back({currentGlContext(), name});
    return name;
}

void ContextNames::release() {
    if (entries.empty()) return;
    const void* context = currentGlContext();
    const bool inGroup = inShareGroup(group);
    for (Entry& entry : entries) {
        // A skipped name is still forgotten below; deleting its number here could hit another
        // context's container.
        if (!inGroup || entry.context != context || !isContainer(entry.name)) continue;
        if (kind == Container::VertexArray)
            glDeleteVertexArrays(1, &entry.name);
        else
            glDeleteFramebuffers(1, &entry.name);
    }
    entries.clear();
    group.reset();
}

}  // namespace fx
