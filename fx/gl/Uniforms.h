#pragma once
// Setting a uniform by name on the program in use. A location of -1 (a name the
// program does not use, or a program that failed to build) skips the call.
#include "fx/gl/Program.h"

namespace fx {

inline void setUniform1i(Program& program, const char* name, GLint value) {
    const GLint location = program.location(name);
    if (location >= 0) glUniform1i(location, value);
}

inline void setUniform1f(Program& program, const char* name, float value) {
    const GLint location = program.location(name);
    if (location >= 0) glUniform1f(location, value);
}

inline void setUniform2f(Program& program, const char* name, float x, float y) {
    const GLint location = program.location(name);
    if (location >= 0) glUniform2f(location, x, y);
}

inline void setUniform3f(Program& program, const char* name, float x, float y, float z) {
    const GLint location = program.location(name);
    if (location >= 0) glUniform3f(location, x, y, z);
}

inline void setUniform4f(Program& program, const char* name, float x, float y, float z, float w) {
    const GLint location = program.location(name);
    if (location >= 0) glUniform4f(location, x, y, z, w);
}

}  // namespace fx
