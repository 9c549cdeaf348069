#pragma once
// CPU executor for one embedded network. load() validates the model, decodes its
// layers, folds what it can into the layers that produce their inputs, packs the
// weights for the chosen instruction-set level and plans one arena for all
// tensors; run() walks the layers in table order on the calling thread and
// neither allocates nor checks. A network quantised at its source runs in 8-bit
// integers where the level has quantised kernels and the CPU their byte dot
// product (AVX-512 VNNI, AVX-VNNI), in float elsewhere; its input and outputs
// are floats either way.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nn/Isa.h"
#include "nn/Layer.h"
#include "nn/MemoryPlan.h"
#include "nn/Model.h"
#include "nn/PlanCheck.h"

namespace fx {

struct KernelTable;
class QuantisedProgram;

struct NetOptions {
    Isa isa = cpuIsa();       // lowered to what the CPU runs
    bool fuse = true;         // fold activations, residual sums and zero pads into convolutions
    bool shareMemory = true;  // tensors whose lifetimes do not overlap share arena space
    bool quantised = true;    // a quantised network runs in integers where the level can
};

class Net {
public:
    Net();
    ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Replaces any earlier model. Returns false, leaving the Net empty, when the
    // model breaks an invariant, and then says in `why` (when given) which, as
    // validateModel does; a debug build also refuses a plan that breaks a rule
    // its kernels rely on (checkPlan). The engine writes nothing anywhere: the
    // caller reports the reason its own way. Throws std::bad_alloc when memory
    // runs out.
    bool load(const ModelDesc& model, const NetOptions& options = {}, std::string* why = nullptr);
    void unload();
    bool loaded() const { return !shapes_.empty(); }

    // Executes every layer once. With a stop flag, checks it before each layer and
    // returns false, outputs unfinished, once it is set. Does nothing on an empty
    // Net. Never allocates.
    bool run(const std::atomic<bool>* stop = nullptr);

    // The input tensor (the caller fills all its elements before each run) and
    // the outputs (valid after run until the next run, load or destruction);
    // output(1) is the second output, or the first when the model has one.
    float* input() { return tensor(inputIndex_); }
    const float* output(int i = 0) const { return tensor(i == 0 ? outputIndex_ : output2Index_); }
    size_t inputSize() const { return elementCount(inputIndex_); }
    size_t outputSize(int i = 0) const { return elementCount(i == 0 ? outputIndex_ : output2Index_); }

    int32_t tensorCount() const { return int32_t(shapes_.size()); }
    const TensorShape& shape(int32_t t) const { return shapes_[size_t(t)]; }
    size_t elementCount(int32_t t) const;
    // Any tensor's data. With shared memory or fusion, only the input and the
    // outputs are sure to hold their own values after a run; running in
    // integers, only they have float data (quantisedProgram() has the bytes).
    float* tensor(int32_t t) { return reinterpret_cast<float*>(arena_ + plan_.offsets[size_t(t)]); }
    const float* tensor(int32_t t) const { return reinterpret_cast<const float*>(arena_ + plan_.offsets[size_t(t)]); }

    int32_t inputIndex() const { return inputIndex_; }
    int32_t outputIndex(int i = 0) const { return i == 0 ? outputIndex_ : output2Index_; }
    const std::vector<Layer>& layers() const { return layers_; }
    Isa isa() const { return isa_; }
    size_t arenaBytes() const;
    // What a float run relies on, for checkPlan; valid while the Net stays loaded.
    PlanView plan() const { return {shapes_, layers_, kept_, plan_, *kernels_, scratch_.size()}; }

    // Running in integers: the program (its layers() are then empty), else null.
    const QuantisedProgram* quantisedProgram() const { return quantised_.get(); }

    // run() one step at a time, for profiles: the layers, or the integer steps.
    size_t stepCount() const;
    const char* stepName(size_t i) const;
    void runStep(size_t i);

private:
    void runLayer(const Layer& layer);
    void placeFloatInputAndOutputs();
    // Makes the arena for plan_.bytes, its start aligned to kArenaAlignment.
    void allocateArena();

    std::vector<TensorShape> shapes_;
    std::vector<Layer> layers_;
    std::vector<int32_t> kept_;                // the input, then the outputs
    MemoryPlan plan_;                          // where each tensor lies in the arena
    std::vector<unsigned char> arenaStorage_;  // the arena with room to align its start
    unsigned char* arena_ = nullptr;           // kArenaAlignment-aligned
    std::vector<float> scratch_;               // patch rows of the convolutions that gather them
    int32_t inputIndex_ = -1;
    int32_t outputIndex_ = -1;
    int32_t output2Index_ = -1;
    Isa isa_ = Isa::Sse2;
    const KernelTable* kernels_ = nullptr;
    std::unique_ptr<QuantisedProgram> quantised_;
};

}  // namespace fx
