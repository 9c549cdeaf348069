// Run-time defaults of AddressSanitizer, built into every executable of an
// AddressSanitizer build (see FX_SANITIZE in CMakeLists.txt).
//
// intercept_tls_get_addr=0: when a dynamic TLS block (a module's thread-locals,
// allocated by glibc with malloc) starts 16 bytes into a page, the runtimes of
// gcc 12 and clang 14 take it for a glibc 2.18 block with a header in front, and
// read its range out of the allocator's chunk header. LeakSanitizer's exit-time
// scan of that range crashes its tracer ("Tracer caught signal 11"). Where the
// block lands depends on every allocation before it, so the crash comes and goes
// with the environment and the tests that run. glibc 2.25 and later allocate
// these blocks with malloc, so the leak scan finds them as heap blocks without
// the interception; tests/sanitizer checks both halves.
__attribute__((visibility("default"))) const char* __asan_default_options(void) {
    return "intercept_tls_get_addr=0";
}
