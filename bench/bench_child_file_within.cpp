// What checking and joining a path from outside costs as the path grows: a
// restored cart path or a package entry may be megabytes of short pieces. The
// time per byte stays flat when the check and the join each walk the text
// once (Complexity reports O(N)).

#include "platform/ChildFileWithin.h"

#include <benchmark/benchmark.h>

namespace
{
// "a/a/a/...": a piece per two bytes, the most pieces a plain path can hold.
juce::String manyPieces (int64_t bytes)
{
    juce::String path;
    path.preallocateBytes ((size_t) bytes + 1);
    for (int64_t i = 0; i + 2 <= bytes; i += 2)
        path << "a/";
    return path << "a";
}

void BM_ChildFileWithin_manyPieces (benchmark::State& state)
{
    const juce::File root ("/profile/library/uploads/media");
    const auto path = manyPieces (state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (plinova::childFileWithin (root, path));
    state.SetBytesProcessed (state.iterations() * state.range (0));
    state.SetComplexityN (state.range (0));
}
BENCHMARK (BM_ChildFileWithin_manyPieces)->RangeMultiplier (4)->Range (1 << 12, 1 << 20)->Complexity (benchmark::oN);
} // namespace
