// Makes glibc place a dynamic TLS block 16 bytes into a page, keeps a heap
// block reachable only through it, optionally leaks another one, and exits
// normally, so that LeakSanitizer's exit-time scan meets exactly that layout.
//   dynamic_tls_probe <module> [leak]
// Exit status 0 when the scan passed; 3 when the layout could not be made.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The size glibc asks malloc for when it makes the module's TLS block.
constexpr size_t kBlockSize = 3 * sizeof(void*);

// Kept in a global, so that the leak scan sees them as used.
constexpr size_t kFillerLimit = 1 << 16;
void* filler[kFillerLimit];

uintptr_t pageOffset(const void* p) { return reinterpret_cast<uintptr_t>(p) % 4096; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto slots = reinterpret_cast<void** (*)()>(dlsym(module, "threadLocalSlots"));
    if (!slots) return 2;

    // Same-sized blocks come from one size class, one after the other: fill it
    // until the next one starts 16 bytes into a page, then let glibc take it.
    filler[0] = std::malloc(kBlockSize);
    filler[1] = std::malloc(kBlockSize);
    const uintptr_t stride = reinterpret_cast<uintptr_t>(filler[1]) - reinterpret_cast<uintptr_t>(filler[0]);
    size_t count = 2;
    while (pageOffset(static_cast<char*>(filler[count - 1]) + stride) != 16 && count < kFillerLimit)
        filler[count++] = std::malloc(kBlockSize);
    void** tls = slots();
    std::printf("dynamic TLS block at page offset %u\n", unsigned(pageOffset(tls)));
    if (pageOffset(tls) != 16) return 3;

    tls[0] = std::malloc(100);  // reachable through the TLS block alone
    std::memset(tls[0], 1, 100);
    if (argc > 2 && std::strcmp(argv[2], "leak") == 0) std::memset(std::malloc(200), 2, 200);
    std::fflush(stdout);
    return 0;
}
