#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A cue's duration after its trims: source seconds s (unknown when not above
// 0 or not finite), trim start in ms, trim end in ms (< 0: the end of the file).
double effectiveCueDurationSeconds (double sourceSeconds, int trimStartMs, int trimEndMs);

// Seconds played past the trim start at position p: p itself when the voice
// counts from its start, else p less the trim start (at least 0); 0 for p not
// above 0 or not finite.
double remainingAfterTrimStart (double position, int trimStartMs, bool countsFromStart);

// "m:ss.t" of a time in seconds rounded to tenths (negative counts as 0).
juce::String formatMinutesSecondsTenths (double seconds);
} // namespace plinova
