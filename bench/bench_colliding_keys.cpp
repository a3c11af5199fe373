// Maps keyed by text from outside, filled with keys built offline to share
// one std::hash<std::string> value (libstdc++ hashes strings with a fixed
// seed; tests/common/StdHashCollisions.h makes 2^n such names in a blink):
// a standard unordered map takes time in the square of their number, the
// program's maps (SeededStringHash) stay linear, and so do the two readers
// that met such names: a package's entry index and a restore's list of
// missing media paths. Each reports its complexity over 2^10 .. 2^15 keys
// (the standard map stops at 2^13: it already takes seconds there).
#include "BenchSupport.h"
#include "backup/MissingPaths.h"
#include "common/StdHashCollisions.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageArchiveWriter.h"
#include "platform/SeededStringHash.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

using namespace plinova;

namespace
{
constexpr int mostPieces = 15;

// 2^15 names of one std::hash: "media/assets/" + 15 pieces of 16 bytes + ".wav".
const std::vector<std::string>& collidingNames()
{
    static const auto names = test::StdHashCollisions::make ("media/assets/", mostPieces, ".wav");
    return names;
}

// The same for recorded paths of another machine.
const std::vector<std::string>& collidingPaths()
{
    static const auto paths = test::StdHashCollisions::make ("/home/alice/Music/", mostPieces, ".wav");
    return paths;
}

template <typename Hash>
void fillMap (benchmark::State& state)
{
    const auto& names = collidingNames();
    const auto count = (size_t) state.range (0);
    for (auto _ : state)
    {
        std::unordered_map<std::string, int, Hash> map;
        for (size_t i = 0; i < count; ++i)
            map.emplace (names[i], (int) i);
        benchmark::DoNotOptimize (map.size());
    }
    state.SetComplexityN (state.range (0));
}

void BM_StandardHashMapOfCollidingKeys (benchmark::State& state)
{
    fillMap<std::hash<std::string>> (state);
}
BENCHMARK (BM_StandardHashMapOfCollidingKeys)->RangeMultiplier (2)->Range (1 << 10, 1 << 13)->Complexity()->Unit (benchmark::kMillisecond);

void BM_SeededHashMapOfCollidingKeys (benchmark::State& state)
{
    fillMap<SeededStringHash> (state);
}
BENCHMARK (BM_SeededHashMapOfCollidingKeys)->RangeMultiplier (2)->Range (1 << 10, 1 << 15)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);

// A package of that many empty entries with colliding names, opened.
void BM_PackageOpenWithCollidingEntryNames (benchmark::State& state)
{
    static const bench::ScratchBenchFolder folder ("colliding-names");
    const auto count = (int) state.range (0);
    const auto package = folder.file.getChildFile ("names-" + juce::String (count) + ".zip");
    if (! package.existsAsFile())
    {
        PackageArchiveWriter writer;
        const auto empty = std::make_shared<const juce::MemoryBlock>();
        for (int i = 0; i < count; ++i)
            writer.addMemory (juce::String (collidingNames()[(size_t) i]), empty);
        juce::String error;
        if (! writer.writeTo (package, nullptr, {}, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
    }
    for (auto _ : state)
    {
        PackageArchiveReader reader;
        juce::String reason;
        if (reader.open (package, reason) != PackageArchiveReader::OpenResult::ok)
        {
            state.SkipWithError (reason.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (reader.indexOf (juce::String (collidingNames()[(size_t) count - 1])));
    }
    state.SetComplexityN (state.range (0));
}
BENCHMARK (BM_PackageOpenWithCollidingEntryNames)->RangeMultiplier (2)->Range (1 << 10, 1 << 15)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);

// A restore's missing paths, each met twice (once per database).
void BM_MissingPathsOfCollidingNames (benchmark::State& state)
{
    const auto count = (size_t) state.range (0);
    std::vector<juce::String> paths;
    for (size_t i = 0; i < count; ++i)
        paths.push_back (juce::String (collidingPaths()[i]));
    for (auto _ : state)
    {
        juce::StringArray list;
        MissingPaths missing (list);
        for (int round = 0; round < 2; ++round)
            for (const auto& path : paths)
                missing.add (path);
        benchmark::DoNotOptimize (list.size());
    }
    state.SetComplexityN (state.range (0));
}
BENCHMARK (BM_MissingPathsOfCollidingNames)->RangeMultiplier (2)->Range (1 << 10, 1 << 15)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);
} // namespace
