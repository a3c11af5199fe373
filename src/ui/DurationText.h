#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A track's length or position as minutes, ":" and two-digit seconds (1:05,
// 72:00), counting whole seconds as a player does: the part of a second not
// yet complete is dropped, so 5:10.9 reads 5:10 and a position never reads
// past the length. Below 0 reads as 0:00. Every m:ss text of a track (the
// library, the deck and its queue, the cue editor) comes from here, so one
// file shows one length everywhere.
juce::String minutesSecondsText (juce::int64 milliseconds);

// The same for seconds (a position or a length from the audio), first taken
// to the nearest millisecond so that 310.0 computed as 309.9999999 reads
// 5:10; not a finite number reads as 0:00.
juce::String minutesSecondsText (double seconds);
} // namespace plinova
