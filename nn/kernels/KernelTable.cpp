#include "nn/kernels/KernelTable.h"

#include "nn/kernels/Kernels.h"

namespace fx {

// The baseline has no panel GEMM: its convolutions run on tap-major weights.
const KernelTable kSse2Kernels{Isa::Sse2,
                               nullptr,
                               depthwiseConv2D,
                               activateValues,
                               binaryValues,
                               poolValues,
                               resizeBilinearValues,
                               depthToSpaceOneChannelValues,
                               {.lanes = kSse2Lanes,
                                .tilePixels = kSse2TilePixels,
                                .tileChannels = kSse2TileChannels,
                                .blockPixels = 0,
                                .narrowColumns = 0,
                                .narrowDepth = 0,
                                .depthwisePixels = 1,
                                .depthwiseStride2Pixels = 1,
                                .channelBlock = kSse2ChannelBlock,
                                .resizeColumns = 0},
                               nullptr};

const KernelTable& kernelTable(Isa isa) {
    switch (usableIsa(isa)) {
    case Isa::Avx512:
        return kAvx512Kernels;
    case Isa::Avx2:
        return kAvx2Kernels;
    case Isa::Sse2:
        break;
    }
    return kSse2Kernels;
}

std::vector<Isa> quantisedIsas() {
    std::vector<Isa> isas;
    for (Isa isa : runnableIsas()) {
        const QuantKernels* quant = kernelTable(isa).quant;
        if (quant && quant->runsOnThisCpu()) isas.push_back(isa);
    }
    return isas;
}

}  // namespace fx
