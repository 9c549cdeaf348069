#pragma once
// Light as a stage has it, made to look more like daylight to the networks: a
// network input whose bright end is dark is lifted as a whole, and a colour
// channel far dimmer than the brightest under a coloured wash is raised towards
// it (a red wash leaves green and blue dim). Pictures lit well enough are left
// as they are, since stretching those made the networks worse; the gains are
// capped, so that a black frame stays black and sensor noise is not blown up
// into texture. Pure CPU code, no threads and no GL.
#include <cstddef>

namespace fx {

// rgb: `pixels` interleaved RGB values in 0..1, stretched in place.
void normaliseLight(float* rgb, std::size_t pixels);

}  // namespace fx
