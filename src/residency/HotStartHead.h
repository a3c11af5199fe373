#pragma once

#include "engine/SampleBuffer.h"
#include "platform/OpenedRegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace plinova
{
// The part of a full buffer a hot-start head covers.
struct HeadWindow
{
    bool valid = false;
    int64_t start = 0;
    int64_t length = 0;
};

// The head window of a buffer of `frames` frames at `rate` (<= 0 counts as
// 48000): from the trim start, at most maxHeadFrames, ending at the trim end
// (trimEndMs < 0: no trim end). Invalid (start and length 0) when the start
// lies outside the audio or nothing is left.
HeadWindow computeHeadWindow (double rate, int frames, int trimStartMs, int trimEndMs, int maxHeadFrames);

// Cuts a head from a full buffer (its first one or two channels over the head
// window; headIsWholeCue when the window reaches the cue's end). Null when the
// window is invalid.
std::unique_ptr<SampleBuffer> synthesizeHeadFromFull (const SampleBuffer& full,
                                                      int trimStartMs,
                                                      int trimEndMs,
                                                      int maxHeadFrames);

// How far a head decode reads the file to learn its length.
enum class HeadLengthWalk
{
    // The file's exact length, as the whole decode takes it (an MP3 file is
    // walked to its end once; the walk is kept; a FLAC file's walk is
    // waited for when one is under way).
    wholeFile,
    // No further than the trim start, the head and the threshold reach,
    // unless the file's whole walk is known already: the cost is bounded by
    // that reach, not by the file's size, and the head never waits for a
    // walk of the whole file (a FLAC file's frames are read from its start
    // as far as the reach, by the one walk of the file: one under way is
    // waited for until it comes there, else this head's read takes it up
    // that far, so the heads of many pads of a file, and a press, decode its
    // start once; where the frames end before the reach, the head knows the
    // cue's length). A head of a file that goes on past the reach has
    // sourceLengthSeconds 0 (not known), unless the head's read found where
    // its audio ends. For the preload worker's head jobs.
    headOnly,
    // As headOnly, for the message thread (a press): a FLAC file is decoded
    // to the trim start from the last place known before it (of the walk
    // kept or under way, or its first frame) only where that is no further
    // than a read anywhere in a walked file decodes (twice the walk's
    // spacing), and no more than a short read's work; a trim start further
    // into a file not walked that far gives no head here, and nothing of it
    // is decoded (*beyondPressRead is set). So does an MP3 file whose first
    // frame lies past where the message thread looks for it. The press's
    // start is read on a thread of its own, once the walk of the file has
    // come near it (PendingPressReader).
    forPress
};

// Decodes only the first maxHeadFrames frames (at targetRate) after the trim
// start, mixed to stereo like a full decode. Null when the file is missing or
// not a regular file, unreadable, empty, shorter than thresholdSeconds (then
// *skippedBelowThreshold is set), the trims leave nothing or, for a press,
// the trim start lies beyond what a press may read of a FLAC file, or an MP3
// file's first frame beyond where the message thread looks (then
// *beyondPressRead is set: the file may be fine). A head that reaches the
// cue's end has headIsWholeCue set. Logs each outcome under "[hotstart]".
// Safe on any thread with a format manager of its own.
std::unique_ptr<SampleBuffer> decodeHeadBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                double targetRate,
                                                int maxHeadFrames,
                                                int trimStartMs,
                                                int trimEndMs,
                                                double thresholdSeconds,
                                                bool* skippedBelowThreshold = nullptr,
                                                HeadLengthWalk walk = HeadLengthWalk::wholeFile,
                                                bool* beyondPressRead = nullptr);

// The same for a file already open: `file` gives its name (the extension the
// formats go by, the path in texts); everything is read through `opened`.
std::unique_ptr<SampleBuffer> decodeHeadBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                const OpenedRegularFile& opened,
                                                double targetRate,
                                                int maxHeadFrames,
                                                int trimStartMs,
                                                int trimEndMs,
                                                double thresholdSeconds,
                                                bool* skippedBelowThreshold = nullptr,
                                                HeadLengthWalk walk = HeadLengthWalk::wholeFile,
                                                bool* beyondPressRead = nullptr);
} // namespace plinova
