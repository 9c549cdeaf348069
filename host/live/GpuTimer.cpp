#include "host/live/GpuTimer.h"

namespace fxlive {

void GpuTimer::create() {
    if (created) return;
    glGenQueries(kFramesInFlight * 2, &queries[0][0]);
    created = true;
    written = taken = 0;
}

void GpuTimer::release() {
    if (created) glDeleteQueries(kFramesInFlight * 2, &queries[0][0]);
    created = false;
}

void GpuTimer::begin() {
    if (!created) return;
    // A ring slot still unread is dropped rather than waited for.
    if (written - taken >= kFramesInFlight) ++taken;
    glQueryCounter(queries[written % kFramesInFlight][0], GL_TIMESTAMP);
}

void GpuTimer::end() {
    if (!created) return;
    glQueryCounter(queries[written % kFramesInFlight][1], GL_TIMESTAMP);
    ++written;
}

double GpuTimer::take() {
    if (!created || taken == written) return -1;
    const GLuint* pair = queries[taken % kFramesInFlight];
    GLint available = 0;
    glGetQueryObjectiv(pair[1], GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) return -1;
    GLuint64 start = 0, stop = 0;
    glGetQueryObjectui64v(pair[0], GL_QUERY_RESULT, &start);
    glGetQueryObjectui64v(pair[1], GL_QUERY_RESULT, &stop);
    ++taken;
    return stop > start ? double(stop - start) * 1e-9 : 0.0;
}

}  // namespace fxlive
