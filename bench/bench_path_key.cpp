// What the path key costs as a path from outside grows: a cart path or a
// media path may be megabytes of short pieces, and the key is taken at every
// de-duplication by path. The time per byte stays flat when the key is built
// in one pass (Complexity reports O(N)).

#include "platform/PathKey.h"

#include <benchmark/benchmark.h>

namespace
{
// "/./././...": nothing to collapse, so the key is as long as the path.
void BM_CanonicalisePathKey_manyPieces (benchmark::State& state)
{
    const auto path = "/" + juce::String::repeatedString ("./", (int) state.range (0) / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize (plinova::canonicalisePathKey (path));
    state.SetBytesProcessed (state.iterations() * state.range (0));
    state.SetComplexityN (state.range (0));
}
BENCHMARK (BM_CanonicalisePathKey_manyPieces)->RangeMultiplier (4)->Range (1 << 12, 1 << 20)->Complexity (benchmark::oN);
} // namespace
