/*
 * Answers questions about the voices and meters from atomics, empties the two report rings one
 * record at a time, and offers a few direct stops and tone stores. A query for playing voices
 * loads a voice's state with acquire before its other fields, and those that return details copy
 * them out through snapshotOf. Queries by cart id also require the voice's epoch to equal the
 * engine's setEpoch, so raising the epoch hides voices that still sound from them.
 */
#include "engine/EngineCore.h"

#include "engine/DeckStreamPlayer.h"
#include "engine/BusRouting.h"
#include "engine/EngineCommandQueue.h"
#include "engine/PreviewMixer.h"
#include "engine/SampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace plinova
{
const char* EngineCore::triggerKindTag (int kind) noexcept
{
    switch (kind)
    {
        case grantFull: return "G-FULL";
        case grantStream: return "G-STREAM";
        case grantHead: return "G-HEAD";
        case legacy: return "LEGACY";
        case coldFallback: return "COLD-FB";
        case noGrant: return "NO-GRANT";
        case unbound: return "UNBOUND";
        default: return "";
    }
}

EngineCore::EngineCore()
{
    for (int i = 0; i < voiceCount; ++i)
    {
        voices[(size_t) i].voiceIndex = i;
        startStamps[(size_t) i].store (0, std::memory_order_relaxed);
    }
    for (auto& p : busPeakLeft)
        p.store (0.0f, std::memory_order_relaxed);
    for (auto& p : busPeakRight)
        p.store (0.0f, std::memory_order_relaxed);
    // A new juce::AudioBuffer holds undefined samples, and workBuffer() can be read before a block
    // is rendered.
    work_.clear();
}

EngineCore::~EngineCore() = default;

void EngineCore::stopAllVoicesNow() noexcept
{
    for (auto& v : voices)
        v.stopNow();
}

void EngineCore::startTestTone (int output, float level) noexcept
{
    toneFrequency.store (1000.0f, std::memory_order_relaxed);
    // Clamped to 0..1, so a level of 1.5 plays as 1.0.
    toneLevel.store (juce::jlimit (0.0f, 1.0f, level), std::memory_order_relaxed);
    toneOutput.store (output, std::memory_order_relaxed);
    // Stored last with release: a thread that loads true with acquire also sees the frequency,
    // level and output stored above.
    toneEnabled.store (true, std::memory_order_release);
}


// ---------------------------------------------------------------------------
// Queries

VoiceSnapshot EngineCore::snapshotOf (int index) const noexcept
{
    // Does not check the index or the state; callers pass an index in range, after seeing that
    // voice playing.
    const auto& v = voices[(size_t) index];
    VoiceSnapshot s;
    s.cartId = v.cartId.load (std::memory_order_relaxed);
    s.voiceIndex = index;
    s.voiceToken = v.token.load (std::memory_order_relaxed);
    s.startStamp = (int64_t) startStamps[(size_t) index].load (std::memory_order_relaxed);
    s.positionFrames = v.timelinePosition();
    s.plannerBacked = v.holdsGrant.load (std::memory_order_relaxed);
    return s;
}

bool EngineCore::isCartPlaying (int32_t cartId) const noexcept
{
    // Loaded once, so the whole scan compares against the same epoch.
    const auto epoch = setEpoch.load (std::memory_order_acquire);
    for (const auto& v : voices)
        if (v.state.load (std::memory_order_acquire) == Voice::playing && v.cartId.load (std::memory_order_relaxed) == cartId
            && v.setEpoch.load (std::memory_order_relaxed) == epoch)
            return true;
    return false;
}

int32_t EngineCore::firstPlayingCartId() const noexcept
{
    // Takes the lowest voice index, not the earliest start, and ignores the epoch, so it can name
    // a cart that isCartPlaying denies.
    for (const auto& v : voices)
        if (v.state.load (std::memory_order_acquire) == Voice::playing)
            return v.cartId.load (std::memory_order_relaxed);
    return -1;
}

int64_t EngineCore::cartPlayPosition (int32_t cartId) const noexcept
{
    const auto s = voiceSnapshotForCart (cartId);
    // A found voice has an index of 0 or more, so its position counts even if its cart id is
    // negative.
    return s.cartId >= 0 || s.voiceIndex >= 0 ? s.positionFrames : -1;
}

VoiceSnapshot EngineCore::voiceSnapshotForCart (int32_t cartId) const noexcept
{
    // With several voices on one cart the lowest index wins, whichever started last.
    const auto epoch = setEpoch.load (std::memory_order_acquire);
    for (int i = 0; i < voiceCount; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (v.state.load (std::memory_order_acquire) == Voice::playing && v.cartId.load (std::memory_order_relaxed) == cartId
            && v.setEpoch.load (std::memory_order_relaxed) == epoch)
            return snapshotOf (i);
    }
    return {};
}

VoiceSnapshot EngineCore::latestVoiceSnapshot() const noexcept
{
    int best = -1;
    uint64_t bestStamp = 0;
    for (int i = 0; i < voiceCount; ++i)
    {
        if (voices[(size_t) i].state.load (std::memory_order_acquire) != Voice::playing)
            continue;
        const auto stamp = startStamps[(size_t) i].load (std::memory_order_relaxed);
        // The first playing voice is taken whatever its stamp, even 0; after that only a greater
        // stamp wins. Stamps 5, 9, 7 on voices 0, 1, 2 choose voice 1, and a tie keeps the lower
        // index.
        if (best < 0 || stamp > bestStamp)
        {
            best = i;
            bestStamp = stamp;
        }
    }
    if (best < 0)
    {
        VoiceSnapshot none;
        none.startStamp = 0;
        return none;
    }
    return snapshotOf (best);
}

bool EngineCore::isVoiceCurrent (int32_t voiceIndex, uint32_t token) const noexcept
{
    // The index is checked before it reaches the array, so -1 simply answers false. The token
    // tells the asked-for start from a later one that reuses the same voice.
    if (voiceIndex < 0 || voiceIndex >= voiceCount)
        return false;
    const auto& v = voices[(size_t) voiceIndex];
    return v.state.load (std::memory_order_acquire) == Voice::playing && v.token.load (std::memory_order_relaxed) == token;
}

void EngineCore::collectActiveVoices (std::vector<VoiceSnapshot>& out) const
{
    // Appends in voice order without clearing, so the caller empties the vector if it wants only
    // this result.
    for (int i = 0; i < voiceCount; ++i)
        if (voices[(size_t) i].state.load (std::memory_order_acquire) == Voice::playing)
            out.push_back (snapshotOf (i));
}

bool EngineCore::popHandoffRequest (HandoffRequest& out) noexcept
{
    const auto scope = handoffFifo_.read (1);
    if (scope.blockSize1 < 1)
        return false;
    // Copied before the scope ends, since that hands the slot back to the writer.
    out = handoffRequests_[(size_t) scope.startIndex1];
    return true;
}

bool EngineCore::popTriggerReport (TriggerReport& out) noexcept
{
    const auto scope = reportFifo_.read (1);
    if (scope.blockSize1 < 1)
        return false;
    out = triggerReports_[(size_t) scope.startIndex1];
    return true;
}

int EngineCore::countGrantVoices() const noexcept
{
    int count = 0;
    // Goes by the grant alone, so a voice that holds one counts whatever its state.
    for (const auto& v : voices)
        if (v.holdsGrant.load (std::memory_order_relaxed))
            ++count;
    return count;
}

void EngineCore::stopGrantVoicesNow() noexcept
{
    for (auto& v : voices)
        if (v.holdsGrant.load (std::memory_order_relaxed))
            v.stopNow();
}

float EngineCore::busPeakLeftFor (int bus) const noexcept
{
    // A bus outside 0..5 reads as silence instead of indexing past the array.
    return bus >= 0 && bus < busCount ? busPeakLeft[(size_t) bus].load (std::memory_order_relaxed) : 0.0f;
}

float EngineCore::busPeakRightFor (int bus) const noexcept
{
    return bus >= 0 && bus < busCount ? busPeakRight[(size_t) bus].load (std::memory_order_relaxed) : 0.0f;
}
} // namespace plinova
