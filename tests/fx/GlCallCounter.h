#pragma once
// Counts calls that go through GLEW's function pointers while an instance lives:
// the pointers listed in GlCallCounter.cpp are swapped for counting wrappers and
// restored on destruction. OpenGL 1.1 functions (glGenTextures, glClear,
// glGetError, ...) are linked directly and are not seen here. One counter at a time.
namespace fxtest {

class GlCallCounter {
public:
    GlCallCounter();
    ~GlCallCounter();
    GlCallCounter(const GlCallCounter&) = delete;
    GlCallCounter& operator=(const GlCallCounter&) = delete;

    // All counted calls.
    int calls() const;
    // Calls through one GLEW pointer, e.g. callsTo(&__glewGetUniformLocation).
    int callsTo(const void* slot) const;
};

}  // namespace fxtest
