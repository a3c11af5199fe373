/*
 * Formats a snapshot as one line of space-separated key=value fields, logs it and returns the same
 * text. The cache total and its share of the budget are worked out here; the other figures come
 * straight from the snapshot.
 */
#include "diagnostics/RuntimeMemorySnapshot.h"

namespace plinova
{
juce::String sanitiseMemoryCaptureReason (const juce::String& reason)
{
    auto text = reason.trim();
    if (text.isEmpty())
        return "manual";
    // A space or "=" inside the reason would break the line's fields apart: "a=b c" becomes
    // "a-b_c".
    text = text.replaceCharacters (" \t\r\n=", "____-");
    // One pass only halves a run, so it repeats: "____" becomes "__", then "_".
    while (text.contains ("__"))
        text = text.replace ("__", "_");
    return text;
}

juce::String logRuntimeMemory (const RuntimeMemorySnapshot& s)
{
    // The shift rounds down to whole MiB, field by field: full and head at 1.5 MiB each print 1
    // and 1, while their total prints 3.
    auto mb = [] (uint64_t bytes) { return juce::String ((juce::uint64) (bytes >> 20)); };
    auto flag = [] (bool on) { return juce::String (on ? "1" : "0"); };
    // Playing bytes are reported separately and not added to this total.
    const uint64_t cacheBytes = s.fullBytes + s.headBytes + s.retiredBytes;
    const double percent = s.cacheBudgetBytes == 0 ? 0.0 : (double) cacheBytes * 100.0 / (double) s.cacheBudgetBytes;

    juce::String line;
    line << "[runtime.memory] reason=" << sanitiseMemoryCaptureReason (s.reason)
         << " processPrivateWorkingSetMB=" << juce::String (s.processPrivateWorkingSetMB, 1)
         << " cacheBytesMB=" << mb (cacheBytes) << " cacheBudgetMB=" << mb (s.cacheBudgetBytes)
         << " cacheBudgetPct=" << juce::String (percent, 1) << " fullBytesMB=" << mb (s.fullBytes)
         << " headBytesMB=" << mb (s.headBytes) << " retiredBytesMB=" << mb (s.retiredBytes)
         << " playingBytesMB=" << mb (s.playingBytes) << " playingRetiredBytesMB=" << mb (s.playingRetiredBytes)
         << " full=" << s.fullCount << " head=" << s.headCount << " retired=" << s.retiredCount
         << " playing=" << s.playingCount << " plannerResidentMB=" << mb (s.plannerResidentBytes)
         << " plannerCapMB=" << mb (s.plannerCapBytes) << " v10Compiled=" << flag (s.plannerCompiled)
         << " residency=" << flag (s.residencyActive) << " gateRunning=" << flag (s.gateRunning)
         << " disableLegacyPreload=" << flag (s.disableLegacyPreload)
         << " effectiveLegacyPreload=" << (s.effectiveLegacyPreload ? "ON" : "OFF");
    juce::Logger::writeToLog (line);
    return line;
}
} // namespace plinova
