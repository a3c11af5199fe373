/*
 * Turns the figures of a re-analysis run into a status sentence for the user and two log lines of
 * timings. The functions only read the counters and statistics handed to them, so they can be
 * called in any order. Durations arrive in microseconds and are printed in milliseconds with one
 * decimal. Divisors are kept at 1 or more, so a run without files or workers still produces its
 * lines.
 */
#include "import/maintenance/ReanalysisReport.h"

#include <algorithm>

namespace plinova
{
namespace
{
    // 12340 microseconds give "12.3"; the caller appends the unit.
    juce::String ms (int64_t micros) { return juce::String ((double) micros / 1000.0, 1); }
    // The caller must pass a whole above 0. A part of 1 in a whole of 8 gives "12.5".
    juce::String percent (int64_t part, int64_t whole) { return juce::String ((double) part * 100.0 / (double) whole, 1); }

    // Expects ascending values and picks an existing one, rounding the position down rather than
    // interpolating. With 10 values and q = 0.95 the position is 9 * 0.95 = 8.55, so index 8, the
    // ninth smallest, is returned. The clamp keeps the index inside the vector for a q outside 0
    // to 1.
    int64_t percentile (const std::vector<int64_t>& sorted, double q)
    {
        if (sorted.empty())
            return 0;
        const auto n = (double) sorted.size();
        const auto index = (size_t) std::min (std::max ((n - 1.0) * q, 0.0), n - 1.0);
        return sorted[index];
    }
} // namespace

juce::String describeReanalyzeResult (const MediaReanalysisCoordinator::Counters& c)
{
    // Cancellation is tested first, so a cancelled run reports only its progress, even if files
    // were also skipped or failed.
    if (c.cancelled)
        return "Re-analysis cancelled. Refreshed " + juce::String (c.analyzed) + " of " + juce::String (c.total) + " files.";
    if (c.skippedMissing == 0 && c.deferred == 0 && c.failed == 0)
        return "Media analysis refreshed.";
    juce::String text = "Media analysis complete. " + juce::String (c.analyzed) + " refreshed";
    // Missing and deferred files are added together as skipped: 10 analyzed, 2 missing, 1 deferred
    // and none failed read "Media analysis complete. 10 refreshed, 3 skipped."
    if (c.skippedMissing + c.deferred > 0)
        text << ", " << juce::String (c.skippedMissing + c.deferred) << " skipped";
    if (c.failed > 0)
        text << ", " << juce::String (c.failed) << " failed";
    return text + ".";
}

juce::String reanalyzePerfLine (const MediaReanalysisCoordinator::Counters& c, const MediaReanalysisCoordinator::Stats& s)
{
    // Guards the per-worker averages against division by zero. The line still prints the real
    // worker count.
    const int64_t w = std::max (s.workers, 1);
    juce::String line;
    line << "[reanalyze-perf] total=" << c.total << " analyzed=" << c.analyzed << " skippedMissing=" << c.skippedMissing
         << " deferred=" << c.deferred << " failed=" << c.failed << " | total=" << ms (s.runMicros) << "ms"
         << " pumps=" << s.pumps << " feeds=" << s.feeds << " drains=" << s.drains << " droppedOnCancel=" << s.droppedOnCancel
         << " workers=" << s.workers << " peakInFlight=" << s.peakInFlight << " peakDoneBacklog=" << s.peakDoneBacklog
         << " peakDoneMB=" << juce::String ((double) s.peakDoneBytes / 1048576.0, 1)
         << " drainBudgetHits=" << s.drainBudgetHits << " feedBudgetHits=" << s.feedBudgetHits
         << " byteBudgetHits=" << s.byteBudgetHits << " | enumerate=" << ms (s.enumerateMicros) << "ms"
         << " resolve=" << ms (s.resolveMicros) << "ms/" << s.resolveCount << " decode=" << ms (s.decodeMicros) << "ms/"
         << s.decodes << " publish=" << ms (s.applyMicros) << "ms/" << s.applyCount << " invalidate="
         << ms (s.onAppliedMicros) << "ms/" << s.onAppliedCount << " staleDropped=" << s.staleDropped
         << " | decodePerWorker=" << ms (s.decodeMicros / w) << "ms workerIdle=" << ms (s.workerIdleMicros) << "ms"
         << " workerIdlePerWorker=" << ms (s.workerIdleMicros / w) << "ms";
    return line;
}

juce::String reanalyzePhasesLine (const MediaReanalysisCoordinator::Stats& s)
{
    const auto& p = s.phases;
    // This sum of the phase times is the base of the percentages below, so they are shares of
    // measured phase work and not of the run's elapsed time.
    const int64_t sum = p.preflight + p.readerOpen + p.metadata + p.mpegScan + p.wavLength + p.decodePass + p.fingerprint + p.pack;
    // When no phase took measurable time, the divisor 1 makes the shares come out as 0.0.
    const int64_t whole = std::max<int64_t> (sum, 1);
    // A sorted copy, because the statistics are const and both percentile and the maximum taken
    // from back() need ascending order.
    auto sorted = s.perFileMicros;
    std::sort (sorted.begin(), sorted.end());
    const auto files = (int64_t) sorted.size();
    // The mean comes from the phase sum, while p50, p95 and max come from the per-file times, so
    // the two groups need not match exactly.
    const int64_t mean = files > 0 ? sum / files : 0;
    juce::String line;
    line << "[reanalyze-phases] files=" << files << " sum=" << ms (sum) << "ms mean=" << ms (mean) << "ms"
         << " p50=" << ms (percentile (sorted, 0.5)) << "ms p95=" << ms (percentile (sorted, 0.95)) << "ms"
         << " max=" << ms (sorted.empty() ? 0 : sorted.back()) << "ms"
         << " | readerOpens=" << p.readerOpens << " fullFileReads=" << p.fullFileReads
         << " | decodePass=" << ms (p.decodePass) << "ms/" << percent (p.decodePass, whole) << "%"
         << " mpegScan=" << ms (p.mpegScan) << "ms/" << percent (p.mpegScan, whole) << "%"
         << " pack=" << ms (p.pack) << "ms/" << percent (p.pack, whole) << "%"
         << " readerOpen=" << ms (p.readerOpen) << "ms/" << percent (p.readerOpen, whole) << "%"
         << " preflight=" << ms (p.preflight) << "ms metadata=" << ms (p.metadata) << "ms"
         << " wavLength=" << ms (p.wavLength) << "ms fingerprint=" << ms (p.fingerprint) << "ms";
    return line;
}
} // namespace plinova
