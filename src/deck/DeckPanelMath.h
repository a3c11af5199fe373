#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// What the deck's strips and jog wheel need to move the playhead between two
// snapshots: the position of the last snapshot and the audio block timing.
struct DeckTimeline
{
    double positionSeconds = 0.0;
    double durationSeconds = 0.0;
    double renderTimeMs = 0.0;       // high-resolution clock of the block that gave the position
    double blockAdvanceSeconds = 0.0; // track seconds one block moves
    double blockSeconds = 0.0;       // wall seconds of one block
    bool playing = false;
};

// The playhead time now: the override when it is 0 or more; while playing,
// the position advanced by the block rate for the time since the block was
// rendered (at most 0.1 s), clamped to the track; else the position.
double extrapolatePlayheadSeconds (const DeckTimeline& timeline, double overrideSeconds, double nowMs);
inline double extrapolatePlayheadSeconds (const DeckTimeline& timeline, double overrideSeconds = -1.0)
{
    return extrapolatePlayheadSeconds (timeline, overrideSeconds, juce::Time::getMillisecondCounterHiRes());
}

// The deck fader's curve: 0 mutes (-100 dB), 0.8 is 0 dB, 1.0 is +12 dB.
float faderPositionToDb (float position);
// Where the fader sits for a gain in dB (the inverse of the curve).
float faderDbToPosition (float db);

// m:ss.t with the tenths rounded (59.96 gives 1:00.0); the truncating form
// is formatSecondsTenths (ui/NowPlayingComponent.h).
juce::String formatSecondsTenthsStd (double seconds);
} // namespace plinova
