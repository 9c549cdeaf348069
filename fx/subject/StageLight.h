#pragma once
// Light as a stage has it, made to look like daylight to the networks: each
// colour channel of a network input is stretched between its darker and
// brighter percentiles, which lifts a dark or low-lit stage and takes the cast
// of a coloured wash out (a red wash leaves green and blue dim; stretched, they
// match red again). The gain is capped, so that a black frame stays black and
// sensor noise is not blown up into texture. Pure CPU code, no threads and no GL.
#include <cstddef>

namespace fx {

// rgb: `pixels` interleaved RGB values in 0..1, stretched in place.
void normaliseLight(float* rgb, std::size_t pixels);

}  // namespace fx
