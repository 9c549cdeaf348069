/*
 * Swaps a fixed set of GLEW function pointers for wrappers that count each call and then forward
 * it to the driver. Constructing a counter clears the counts and installs the wrappers; destroying
 * it puts the saved pointers back. The counts and saved pointers are static, so they belong to the
 * process rather than to the instance. GLEW must have loaded the pointers first, because a wrapper
 * forwards to whatever it found there.
 */
#include "tests/fx/GlCallCounter.h"

#include <GL/glew.h>

#include <cstdlib>
#include <map>
#include <type_traits>

namespace fxtest {
namespace {

std::map<const void*, int> counts;
bool installed = false;

template <auto* Slot, typename Fn>
struct Hook;

// One wrapper per GLEW pointer: counts, then forwards to the driver's function.
template <auto* Slot, typename R, typename... Args>
struct Hook<Slot, R(GLAPIENTRY*)(Args...)> {
    static inline R(GLAPIENTRY* original)(Args...) = nullptr;

    static R GLAPIENTRY call(Args... args) {
        // Keyed by the address of the GLEW pointer, not its value, which is why callsTo takes
        // &__glewUseProgram.
        ++counts[Slot];
        return original(args...);
    }
    static void install() {
        original = *Slot;
        *Slot = &call;
    }
    static void restore() { *Slot = original; }
};

template <auto*... Slots>
struct Hooks {
    // Dereferencing a slot yields a reference type, which has to be stripped before it matches the
    // Hook specialization.
    static void install() { (Hook<Slots, std::remove_reference_t<decltype(*Slots)>>::install(), ...); }
    static void restore() { (Hook<Slots, std::remove_reference_t<decltype(*Slots)>>::restore(), ...); }
};

using Counted =
    Hooks<&__glewGetUniformLocation, &__glewUseProgram, &__glewUniform1f, &__glewUniform1i, &__glewUniform2f,
          &__glewUniform3f, &__glewUniform4f, &__glewUniform1fv, &__glewCreateShader, &__glewCreateProgram,
          &__glewDeleteProgram, &__glewGenFramebuffers, &__glewBindFramebuffer, &__glewFramebufferTexture2D,
          &__glewCheckFramebufferStatus, &__glewDeleteFramebuffers, &__glewGenVertexArrays, &__glewDeleteVertexArrays,
          &__glewBindVertexArray, &__glewActiveTexture, &__glewGenBuffers, &__glewCompileShader, &__glewLinkProgram>;

}  // namespace

GlCallCounter::GlCallCounter() {
    // A second live counter would wrap the wrappers and call itself forever.
    if (installed) std::abort();
    installed = true;
    counts.clear();
    Counted::install();
}

GlCallCounter::~GlCallCounter() {
    Counted::restore();
    installed = false;
}

int GlCallCounter::calls() const {
    int total = 0;
    for (const auto& entry : counts) total += entry.second;
    return total;
}

int GlCallCounter::callsTo(const void* slot) const {
    auto found = counts.find(slot);
    // Zero also for a pointer that is not in the Counted list.
    return found == counts.end() ? 0 : found->second;
}

}  // namespace fxtest
