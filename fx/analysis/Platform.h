#pragma once
// Process-wide platform services for the analysers' worker threads.

namespace fx {

// Keeps this module loaded for the rest of the process, so that a host unloading
// the plugin cannot pull the code from under a worker thread that is still
// running. Only the first call does anything; later calls return at once.
void pinModule();

}  // namespace fx
