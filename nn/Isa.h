#pragma once
// Instruction-set levels of the layer kernels. The baseline (SSE2) always runs;
// the wider levels need both the CPU's support and the OS saving their registers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fx {

enum class Isa : int { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

constexpr Isa kAllIsas[] = {Isa::Sse2, Isa::Avx2, Isa::Avx512};

const char* isaName(Isa isa);
std::optional<Isa> parseIsa(std::string_view name);

// The widest level this CPU and OS can run: AVX2 means AVX2 + FMA + F16C,
// AVX-512 means F, VL, BW and DQ.
Isa cpuIsa();

// Whether the CPU has AVX-512 VNNI (the 4-way byte dot product) besides the
// AVX-512 level: what the quantised kernels need.
bool cpuHasVnni();

// Whether the CPU has AVX-VNNI (the byte dot product on 256-bit registers)
// besides the AVX2 level: what the AVX2 level's quantised kernels need.
bool cpuHasAvxVnni();

// Whether the CPU also has AVX-512 VBMI (byte permutes across the register),
// which a faster form of the quantised depthwise kernel takes.
bool cpuHasVbmi();

// The level wanted, lowered to what the CPU can run.
Isa usableIsa(Isa wanted);

// The levels this CPU runs, baseline first.
std::vector<Isa> runnableIsas();

// The level to use when `requested` (may be null or empty) names one on a CPU
// that runs up to `cpu`. A name the CPU lacks, or an unknown name, falls back to
// `cpu` and says so in `note`.
Isa resolveIsa(const char* requested, Isa cpu, std::string* note);

// The environment variable through which a run asks for a narrower level than
// the CPU's widest (sse2, avx2, avx512): for tests and benchmarks. The engine
// never reads it; each program reads it at its own edge (a test or benchmark
// program, a tool, the plugin), resolves it with resolveIsa, reports the note
// its own way and passes the level in NetOptions.
constexpr const char* kIsaVariable = "FX_NN_ISA";

}  // namespace fx
