#pragma once

#include "engine/MultiChannelLagrangeResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace plinova
{
// Decodes a stretch of a cue's file a block at a time, as stereo at a target
// rate (the stereo mix-down, then 5-point Lagrange resampling run over the
// stretch in one go): the whole decode reads through it, and a stream of the
// cue's rest is frame for frame that decode. Memory stays a few blocks
// whatever the length. One thread at a time.
class CueStreamDecoder
{
public:
    // From source frame `sourceStart` up to `sourceEnd` (exclusive). A
    // reader whose stream ends before the length it announced lowers that
    // length as it reads: the stretch then ends where the audio does, and
    // nothing the reader gave past it is passed on. `sourceEnd` may lie past
    // the reader's length where that is a guess the reader raises as its
    // audio goes on (ProgramMp3Reader): the stretch ends where a read finds
    // the length below its end.
    CueStreamDecoder (std::unique_ptr<juce::AudioFormatReader> reader, double targetRate, int64_t sourceStart,
                      int64_t sourceEnd);

    // Up to `frames` output frames into left and right: the count made, 0 at
    // the end of the stretch, -1 when the file could not be read.
    int read (float* left, float* right, int frames);
    // Decodes and drops `frames` output frames; false when the file could not
    // be read.
    bool skip (int64_t frames);

    // Output frames made so far, those skip() dropped among them.
    int64_t framesMade() const noexcept { return outputsDone_; }
    // Where the stretch ends in the source, as the reader bears it out now
    // (lowered when the file was cut short).
    int64_t sourceEnd()
    {
        followReaderLength();
        return sourceEnd_;
    }
    // The source holds no more than `frames` frames now (its file was cut
    // while it was read): the stretch ends there (frames made before stay
    // made). True when that lowered the end.
    bool limitSourceEnd (int64_t frames);

private:
    static constexpr int blockFrames = 8192;
    static constexpr int tailFrames = 16;

    // Reads the next block of source frames onto the staged input; false
    // when the read failed.
    bool stageBlock();
    // The end of the source as the reader bears it out now.
    void followReaderLength();
    // Of `count` frames just read from the read position, those before the
    // end of the source as the reader bears it out now: a reader whose
    // audio ended inside the read lowered its length there, and gave
    // silence for the rest.
    int decodedOf (int count);

    std::unique_ptr<juce::AudioFormatReader> reader_;
    double ratio_ = 1.0;
    bool resample_ = false;
    int64_t announced_ = 0;
    int64_t sourceStart_ = 0;
    int64_t sourceEnd_ = 0;
    int64_t readPosition_ = 0;
    int64_t totalOutputs_ = 0;
    int64_t outputsDone_ = 0;
    bool failed_ = false;

    juce::AudioBuffer<float> scratch_;
    juce::AudioBuffer<float> staging_;
    int staged_ = 0;
    MultiChannelLagrangeResampler resampler_;
};
} // namespace plinova
