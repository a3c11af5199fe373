#pragma once

#include "import/MediaReanalysisCoordinator.h"

namespace plinova
{
// The status text at the end of a library re-analysis.
juce::String describeReanalyzeResult (const MediaReanalysisCoordinator::Counters& counters);
// The "[reanalyze-perf]" and "[reanalyze-phases]" log lines of a finished run.
juce::String reanalyzePerfLine (const MediaReanalysisCoordinator::Counters& counters, const MediaReanalysisCoordinator::Stats& stats);
juce::String reanalyzePhasesLine (const MediaReanalysisCoordinator::Stats& stats);
} // namespace plinova
