/*
 * Turns a stretch of source frames into stereo output, copied straight through when the rates
 * match and resampled from a staging buffer otherwise. When resampling, read() refills the staging
 * through stageBlock(), lets the resampler consume from its front and moves the unused rest down,
 * so the input stays one unbroken stream across calls. Around each read the reader's current
 * length can pull in the end of the stretch, and the output total with it.
 */
#include "residency/CueStreamDecoder.h"

#include "residency/CueDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace plinova
{
namespace
{
int64_t outputsFor (int64_t sourceFrames, double sourceRate, double targetRate, bool resample)
{
    if (sourceFrames <= 0)
        return 0;
    return resample ? resampledFrameCount (sourceFrames, sourceRate, targetRate) : sourceFrames;
}
} // namespace

CueStreamDecoder::CueStreamDecoder (std::unique_ptr<juce::AudioFormatReader> reader, double targetRate, int64_t sourceStart,
                                    int64_t sourceEnd)
    : reader_ (std::move (reader))
{
    if (reader_ == nullptr || ! (targetRate > 0.0))
    {
        failed_ = true;
        return;
    }
    const double sourceRate = reader_->sampleRate > 0.0 ? reader_->sampleRate : targetRate;
    ratio_ = sourceRate / targetRate;
    // Rates less than 1 Hz apart count as equal. From 44100 to 48000 the ratio is 0.91875 source
    // frames for each output frame.
    resample_ = ! (std::abs (sourceRate - targetRate) < 1.0);
    // Kept so that a length lowered later can be told from a sourceEnd that lay past the reader's
    // length from the start.
    announced_ = reader_->lengthInSamples;
    sourceStart_ = std::max<int64_t> (0, sourceStart);
    sourceEnd_ = std::max (sourceStart_, sourceEnd);
    readPosition_ = sourceStart_;
    totalOutputs_ = outputsFor (sourceEnd_ - sourceStart_, sourceRate, targetRate, resample_);
    if (resample_)
    {
        resampler_.setChannelCount (2);
        // At ratio 2 the margin is 32 + 8 + 8 = 48 frames on top of the block.
        const int margin = 2 * tailFrames + 4 * (int) std::ceil (ratio_) + 8;
        staging_.setSize (2, blockFrames + margin);
        staging_.clear();
    }
}

void CueStreamDecoder::followReaderLength()
{
    // A reader whose stream ends before its announced length lowers it: the
    // stretch ends where the audio does.
    if (reader_ != nullptr && (int64_t) reader_->lengthInSamples < announced_)
        limitSourceEnd ((int64_t) reader_->lengthInSamples);
}

bool CueStreamDecoder::limitSourceEnd (int64_t frames)
{
    if (reader_ == nullptr || frames >= sourceEnd_ || sourceEnd_ <= sourceStart_)
        return false;
    sourceEnd_ = std::max (sourceStart_, frames);
    const double sourceRate = reader_->sampleRate > 0.0 ? reader_->sampleRate : 1.0;
    // The target rate is not stored, so it is derived as source rate over ratio. The total never
    // falls below what was already made, which keeps the remaining count in read() from going
    // negative.
    totalOutputs_ = std::max (outputsDone_, outputsFor (sourceEnd_ - sourceStart_, sourceRate, sourceRate / ratio_, resample_));
    return true;
}

int CueStreamDecoder::decodedOf (int count)
{
    followReaderLength();
    // A stretch past the reader's length (a length the reader only guessed,
    // which it raises as its audio goes on): a length below the read's end
    // says the audio ended inside the read, there.
    if (reader_ != nullptr && (int64_t) reader_->lengthInSamples < readPosition_ + count)
        limitSourceEnd (std::max<int64_t> (readPosition_, reader_->lengthInSamples));
    // Must run before readPosition_ moves on. With the position at 10000, 8192 frames read and the
    // length lowered to 12000, the end becomes 12000 and 2000 frames count.
    return (int) std::clamp<int64_t> (sourceEnd_ - readPosition_, 0, count);
}

bool CueStreamDecoder::stageBlock()
{
    const int count = (int) std::min<int64_t> (blockFrames, sourceEnd_ - readPosition_);
    if (count < 1)
        return true;
    const int margin = 2 * tailFrames + 4 * (int) std::ceil (ratio_) + 8;
    // Staged frames not yet consumed sit in front of the new block, so growing the buffer has to
    // keep its contents.
    if (staged_ + count > staging_.getNumSamples())
        staging_.setSize (2, staged_ + count + margin, true, true);
    if (! readStereoBlock (*reader_, readPosition_, count, staging_.getWritePointer (0, staged_),
                           staging_.getWritePointer (1, staged_), scratch_))
        return false;
    // What the read gave past a length it lowered is left out.
    const int decoded = decodedOf (count);
    staged_ += decoded;
    readPosition_ += decoded;
    return true;
}

int CueStreamDecoder::read (float* left, float* right, int frames)
{
    if (failed_)
        return -1;
    if (frames < 1)
        return 0;

    if (! resample_)
    {
        followReaderLength();
        const int n = (int) std::min<int64_t> (frames, sourceEnd_ - readPosition_);
        if (n < 1)
            return 0;
        if (! readStereoBlock (*reader_, readPosition_, n, left, right, scratch_))
        {
            failed_ = true;
            return -1;
        }
        const int decoded = decodedOf (n);
        readPosition_ += decoded;
        outputsDone_ += decoded;
        return decoded;
    }

    int made = 0;
    while (made < frames && outputsDone_ < totalOutputs_)
    {
        followReaderLength();
        const bool sourceDone = readPosition_ >= sourceEnd_;
        const int64_t remaining = totalOutputs_ - outputsDone_;
        // While the file goes on: the outputs whose interpolation points all
        // lie in the staged input, with room to spare. At its end: the rest,
        // with silence after the file.
        int64_t fit = sourceDone ? remaining : (int64_t) std::floor ((double) (staged_ - 2 * tailFrames) / ratio_) - 1;
        // With 8192 frames staged at ratio 2, the figure is (8192 - 32) / 2 - 1 = 4079 outputs. An
        // empty buffer gives a negative one, which becomes 0 and leads to another stageBlock().
        fit = std::clamp<int64_t> (fit, 0, remaining);
        if (fit < 1)
        {
            if (sourceDone)
                break;
            if (! stageBlock())
            {
                // Frames made earlier in this call are handed over first; the next call then
                // returns -1 because failed_ stays set.
                failed_ = true;
                return made > 0 ? made : -1;
            }
            // If the block held no audio, decodedOf() has lowered the end to the read position, so
            // the next pass sees the source as done and the loop cannot spin.
            continue;
        }

        const int n = (int) std::min<int64_t> (fit, frames - made);
        if (sourceDone)
        {
            const int needed = (int) std::ceil ((double) n * ratio_) + 2 * tailFrames;
            if (needed > staging_.getNumSamples())
                staging_.setSize (2, needed, true, true);
            // Space behind the staged frames can still hold audio of earlier blocks, which the
            // last outputs would otherwise interpolate into.
            staging_.clear (staged_, staging_.getNumSamples() - staged_);
        }
        const juce::AudioBuffer<float> input (staging_.getArrayOfWritePointers(), 2, staging_.getNumSamples());
        float* const out[2] = { left + made, right + made };
        juce::AudioBuffer<float> output (out, 2, n);
        // At the end the resampler may also consume the silence behind the file; the cap keeps
        // staged_ from going negative.
        const int used = std::min (resampler_.process (ratio_, input, output, n), staged_);
        staged_ -= used;
        for (int ch = 0; ch < 2; ++ch)
            std::memmove (staging_.getWritePointer (ch), staging_.getReadPointer (ch, used), sizeof (float) * (size_t) staged_);
        made += n;
        outputsDone_ += n;
    }
    return made;
}

bool CueStreamDecoder::skip (int64_t frames)
{
    if (failed_)
        return false;
    if (! resample_)
    {
        // Without resampling a skip only moves the position, so an unreadable file shows up at the
        // next read() and not here.
        followReaderLength();
        const auto n = std::clamp<int64_t> (frames, 0, sourceEnd_ - readPosition_);
        readPosition_ += n;
        outputsDone_ += n;
        return true;
    }
    // Resampled output depends on the input before it, so the frames really are made and dropped.
    // A stretch that ends early still counts as success.
    std::vector<float> scratch ((size_t) blockFrames * 2);
    while (frames > 0)
    {
        const int got = read (scratch.data(), scratch.data() + blockFrames, (int) std::min<int64_t> (frames, blockFrames));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        frames -= got;
    }
    return true;
}
} // namespace plinova
