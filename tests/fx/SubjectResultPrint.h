#pragma once
// How gtest prints an fx::SubjectResult when a comparison of two fails: every
// field, so that the one that differs can be seen (a field added to the record
// belongs here too). Found by argument-dependent lookup.
#include "contracts/FrameContext.h"

#include <cstddef>
#include <ostream>

namespace fx {

inline void PrintTo(const SubjectResult& r, std::ostream* out) {
    const auto floats = [out](const char* name, const float* values, std::size_t count) {
        *out << ' ' << name << " {";
        for (std::size_t i = 0; i < count; ++i) *out << (i ? ", " : "") << values[i];
        *out << '}';
    };
    *out << "{hasPerson " << r.hasPerson;
    floats("box", r.box, 4);
    floats("head", r.head, 2);
    *out << " headRadius " << r.headRadius << " hasFace " << r.hasFace;
    floats("face", r.face, 4);
    *out << " faceScore " << r.faceScore << " coverage " << r.coverage << " motion " << r.motion
         << " inputHasAlpha " << r.inputHasAlpha;
    floats("personLuma", r.personLuma, 3);
    floats("frameLuma", r.frameLuma, 3);
    *out << '}';
}

}  // namespace fx
