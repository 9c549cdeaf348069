#include "fx/analysis/Platform.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fx {

void pinModule() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    // Any function of this module identifies it; this one is at hand.
    const void* ownAddress = reinterpret_cast<const void*>(&pinModule);
#ifdef _WIN32
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(ownAddress), &module);
#else
    Dl_info info{};
    if (!dladdr(ownAddress, &info) || !info.dli_fname) return;
    // NOLOAD finds the already loaded module; NODELETE makes every later dlclose
    // leave it in place. The extra reference this takes is never dropped.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace fx
