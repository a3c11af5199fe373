#pragma once

#include <cstdint>

namespace plinova
{
class AppSettingsStore;

// The four hot-start settings: whether long cues start from a decoded head,
// from which length on a cue gets one, how long a head is and how long the
// crossfade from the head onto the full buffer takes.
struct HotStartPolicy
{
    static constexpr const char* enabledKey = "cuepad.hotstart.enabled";
    static constexpr const char* thresholdSecondsKey = "cuepad.hotstart.thresholdSeconds";
    static constexpr const char* headMsKey = "cuepad.hotstart.headMs";
    static constexpr const char* crossfadeMsKey = "cuepad.hotstart.crossfadeMs";

    bool enabled = true;
    int32_t thresholdSeconds = 30; // 1..86400
    int32_t headMs = 2000;         // 200..30000
    int32_t crossfadeMs = 15;      // 1..200

    bool operator== (const HotStartPolicy&) const = default;
};

// The policy with every value limited to its accepted range.
HotStartPolicy clampHotStartPolicy (HotStartPolicy policy) noexcept;

// Reads and clamps the four settings and logs
// "[hotstart] policy loaded enabled=... thresholdSeconds=... headMs=... crossfadeMs=...".
HotStartPolicy loadHotStartPolicy (const AppSettingsStore& settings);

// Head frames of decoding jobs and cold presses: int(max(headMs / 1000 x rate, 1)); 1 when rate <= 0.
int hotStartHeadFramesForDecode (int headMs, double rate) noexcept;

// Head frames for cutting a head from a full buffer: round(headMs / 1000 x rate), rate 48000 when <= 0.
int hotStartHeadFramesForDemotion (int headMs, double rate) noexcept;

// Crossfade frames of the head-to-full hand-off: int(max(crossfadeMs / 1000 x rate, 1)); 1 when rate <= 0.
int hotStartCrossfadeFrames (int crossfadeMs, double rate) noexcept;
} // namespace plinova
