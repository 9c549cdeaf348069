#include "fx/analysis/ReadbackRing.h"

namespace fx {

bool fenceSignalled(GLsync fence) {
    const GLenum state = glClientWaitSync(fence, 0, 0);
    return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED;
}

}  // namespace fx
