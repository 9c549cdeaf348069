#pragma once
// Loading a shared library and looking up a symbol, on each platform.
#include <string>

namespace fxhost {

// Null on failure, with the system's reason in *error.
void* openLibrary(const std::string& path, std::string* error);
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

}  // namespace fxhost
