// What setting the plugin's GL state costs a frame: the host's own state noted
// and the default state set on entry to a call, and both again on its way out,
// once each per ProcessOpenGL.
#include "host/GlContext.h"
#include "plugin/GlState.h"

#include <benchmark/benchmark.h>

namespace {

void BM_StateScopePerCall(benchmark::State& state) {
    const char* reason = nullptr;
    if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
        state.SkipWithError(reason ? reason : "no OpenGL 4.1");
        return;
    }
    for (auto _ : state) fx::GlStateScope scope;
}
BENCHMARK(BM_StateScopePerCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
