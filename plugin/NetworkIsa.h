#pragma once
// The instruction-set level the plugin's networks run at: the widest this CPU
// runs unless the environment variable FX_NN_ISA (sse2, avx2, avx512) names a
// narrower one, as scripts/test.sh does to run the plugin's tests on each level.
// Read at the plugin's edge, once per process when the first instance is made,
// and handed to the analyser as an option; the engine itself reads no
// environment. A name this CPU cannot run is logged and the widest level used.
// Any thread: the first call reads the variable, later calls answer the same.
#include "nn/Isa.h"

namespace fx {

Isa networkIsa();

}  // namespace fx
