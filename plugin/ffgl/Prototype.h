#pragma once
// The process-wide prototype instance that answers the host's queries about the
// plugin and its parameters. It is made through the factory on first need and
// never gets GL set-up.
#include "plugin/ffgl/Plugin.h"

namespace ffgl {

// A new instance from the registered factory, or null.
CFFGLPlugin* createInstance();

// The prototype, made on first call; null when the factory fails. Safe from
// any thread; the host must not deinitialise while it still queries.
CFFGLPlugin* prototype();

// Deletes the prototype; failure when there is none.
Result deletePrototype();

}  // namespace ffgl
