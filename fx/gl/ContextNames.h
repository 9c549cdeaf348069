#pragma once
// Names of one container object, a vertex array or a framebuffer, in each context
// its owner uses. Containers are not shared between contexts, even of one share
// group: an owner that draws in several contexts makes one in each, on first use
// there. One thread at a time, with the context in question current.
#include "fx/gl/ShareGroup.h"

#include <GL/glew.h>

#include <vector>

namespace fx {

enum class Container { VertexArray, Framebuffer };

class ContextNames {
public:
    explicit ContextNames(Container containerKind) : kind(containerKind) {}

    // The name made in the current context, or 0. One whose context is gone and
    // whose handle now names a new context is no container there: forgotten.
    GLuint current();
    // A new name made in the current context, kept until release(); 0 on failure.
    GLuint make();
    // Deletes the name made in the current context when it is of the group the
    // names were made in, and forgets the others: a container can only be deleted
    // in its own context, and goes with it.
    void release();

private:
    struct Entry {
        const void* context;
        GLuint name;
    };
    bool isContainer(GLuint name) const;

    const Container kind;
    ShareGroupRef group;         // of every context in entries
    std::vector<Entry> entries;  // one per context, mostly just one
};

}  // namespace fx
