#pragma once
// Loads the OpenGL entry points through GLEW, once per process, with the host's
// context current.
namespace ffgl {

// True once the entry points are loaded; a failed attempt is retried next time.
// Safe from any thread.
bool loadGlEntryPoints();

}  // namespace ffgl
