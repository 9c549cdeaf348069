// Choosing the instruction-set level: what FX_NN_ISA asks for against what the
// CPU has, and the kernel table each level gets.
#include <gtest/gtest.h>

#include "nn/Isa.h"
#include "nn/kernels/KernelTable.h"
#include "tests/nn/RequestedIsa.h"

namespace {

using fx::Isa;

TEST(Isa, RequestedLevelIsUsedOnlyWhenTheCpuHasIt) {
    const struct Case {
        const char* requested;
        Isa cpu, expected;
        const char* note;  // empty: no note
    } cases[] = {
        {nullptr, Isa::Avx512, Isa::Avx512, ""},
        {"", Isa::Avx2, Isa::Avx2, ""},
        {"sse2", Isa::Avx512, Isa::Sse2, ""},
        {"avx2", Isa::Avx512, Isa::Avx2, ""},
        {"avx2", Isa::Avx2, Isa::Avx2, ""},
        {"avx512", Isa::Avx2, Isa::Avx2, "nn: this cpu lacks 'avx512', using 'avx2'"},
        {"avx512", Isa::Sse2, Isa::Sse2, "nn: this cpu lacks 'avx512', using 'sse2'"},
        {"avx2", Isa::Sse2, Isa::Sse2, "nn: this cpu lacks 'avx2', using 'sse2'"},
        {"AVX2", Isa::Avx2, Isa::Avx2, "nn: unknown instruction set 'AVX2', using 'avx2'"},
        {"neon", Isa::Sse2, Isa::Sse2, "nn: unknown instruction set 'neon', using 'sse2'"},
    };
    for (const Case& c : cases) {
        std::string note;
        EXPECT_EQ(fx::resolveIsa(c.requested, c.cpu, &note), c.expected) << (c.requested ? c.requested : "null");
        EXPECT_EQ(note, c.note);
    }
}

TEST(Isa, EveryLevelGetsATableTheCpuCanRun) {
    EXPECT_EQ(fx::usableIsa(Isa::Sse2), Isa::Sse2);
    EXPECT_LE(int(fxtest::requestedIsa()), int(fx::cpuIsa()));
    for (Isa isa : fx::kAllIsas) {
        const fx::KernelTable& table = fx::kernelTable(isa);
        EXPECT_EQ(table.isa, fx::usableIsa(isa)) << fx::isaName(isa);
        EXPECT_LE(int(table.isa), int(fx::cpuIsa()));
        EXPECT_TRUE(table.depthwise && table.activate);
        EXPECT_EQ(table.gemm != nullptr, table.isa != Isa::Sse2);  // the baseline keeps tap-major weights
        EXPECT_EQ(fx::parseIsa(fx::isaName(isa)), isa);
    }
}

}  // namespace
