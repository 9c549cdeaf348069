#include "nn/Isa.h"

#include <cpuid.h>

#include <cstdint>

namespace fx {
namespace {

// XCR0 as the OS set it; read with the raw opcode so this file needs no -mxsave.
uint64_t enabledStateComponents() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t(hi) << 32 | lo;
}

Isa detectIsa() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return Isa::Sse2;
    const bool osxsave = c & (1u << 27), avx = c & (1u << 28), fma = c & (1u << 12), f16c = c & (1u << 29);
    if (!osxsave || !avx) return Isa::Sse2;
    const uint64_t xcr0 = enabledStateComponents();
    const bool ymmSaved = (xcr0 & 0x6) == 0x6;    // SSE and AVX state
    const bool zmmSaved = (xcr0 & 0xE6) == 0xE6;  // plus opmask and both ZMM halves
    if (!ymmSaved || __get_cpuid_max(0, nullptr) < 7) return Isa::Sse2;
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = b & (1u << 5);
    if (!(avx2 && fma && f16c)) return Isa::Sse2;
    const bool f = b & (1u << 16), dq = b & (1u << 17), bw = b & (1u << 30), vl = b & (1u << 31);
    return zmmSaved && f && dq && bw && vl ? Isa::Avx512 : Isa::Avx2;
}

bool detectVnni() {
    if (detectIsa() != Isa::Avx512) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 0, a, b, c, d);
    return c & (1u << 11);
}

bool detectAvxVnni() {
    if (detectIsa() == Isa::Sse2 || __get_cpuid_max(0, nullptr) < 7) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 1, a, b, c, d);
    return a & (1u << 4);
}

bool detectVbmi() {
    if (!cpuHasVnni()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 0, a, b, c, d);
    return c & (1u << 1);
}

}  // namespace

bool cpuHasVnni() {
    static const bool vnni = detectVnni();
    return vnni;
}

bool cpuHasAvxVnni() {
    static const bool avxVnni = detectAvxVnni();
    return avxVnni;
}

bool cpuHasVbmi() {
    static const bool vbmi = detectVbmi();
    return vbmi;
}

const char* isaName(Isa isa) {
    switch (isa) {
    case Isa::Sse2:
        return "sse2";
    case Isa::Avx2:
        return "avx2";
    case Isa::Avx512:
        return "avx512";
    }
    return "sse2";
}

std::optional<Isa> parseIsa(std::string_view name) {
    for (Isa isa : kAllIsas)
        if (name == isaName(isa)) return isa;
    return std::nullopt;
}

Isa resolveIsa(const char* requested, Isa cpu, std::string* note) {
    if (!requested || !*requested) return cpu;
    const std::optional<Isa> wanted = parseIsa(requested);
    if (!wanted) {
        if (note) *note = std::string("nn: unknown instruction set '") + requested + "', using '" + isaName(cpu) + "'";
        return cpu;
    }
    if (int(*wanted) > int(cpu)) {
        if (note) *note = std::string("nn: this cpu lacks '") + requested + "', using '" + isaName(cpu) + "'";
        return cpu;
    }
    return *wanted;
}

Isa cpuIsa() {
    static const Isa isa = detectIsa();
    return isa;
}

Isa usableIsa(Isa wanted) { return int(wanted) <= int(cpuIsa()) ? wanted : cpuIsa(); }

std::vector<Isa> runnableIsas() {
    std::vector<Isa> isas;
    for (Isa isa : kAllIsas)
        if (usableIsa(isa) == isa) isas.push_back(isa);
    return isas;
}

}  // namespace fx
