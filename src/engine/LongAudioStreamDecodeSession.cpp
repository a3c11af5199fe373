/*
 * Opens an audio file as a decode session and answers frame ranges from it as stereo blocks. The
 * opener settles the length once, and each decode is clamped to that figure and reports it back.
 * Failures while opening give null, while failures in a decode come back as error text in the
 * block.
 */
#include "engine/LongAudioStreamDecodeSession.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"

#include <cmath>

namespace plinova::stream
{
LongAudioStreamDecodeSession::LongAudioStreamDecodeSession (std::unique_ptr<juce::AudioFormatManager> formats,
                                                            std::unique_ptr<juce::AudioFormatReader> reader,
                                                            int64_t totalFrames, uint64_t token)
    : formats_ (std::move (formats)), reader_ (std::move (reader)), totalFrames_ (totalFrames), token_ (token)
{
}

DecodedBlock LongAudioStreamDecodeSession::decode (int64_t startFrame, int frameCount)
{
    DecodedBlock block;
    block.sampleRate = reader_->sampleRate;
    block.totalFrames = totalFrames_;
    if (reader_->numChannels < 1)
    {
        block.error = "Audio file has no readable channels";
        return block;
    }
    if (! std::isfinite (block.sampleRate) || block.sampleRate <= 0.0)
    {
        block.error = "Audio file has invalid sample rate";
        return block;
    }
    // With 1000 frames in all, asking for 256 from 900 gives 100, and from 1200 gives -200, raised
    // to 0.
    const int n = (int) std::max<int64_t> (0, std::min<int64_t> (frameCount, totalFrames_ - std::max<int64_t> (startFrame, 0)));
    // A range past the end or a negative start is thus a success without audio, not an error.
    block.ok = true;
    if (n == 0 || startFrame < 0)
        return block;

    block.audio.setSize (2, n);
    block.audio.clear();
    if (! reader_->read (&block.audio, 0, n, startFrame, true, true))
    {
        // Takes back the success set before the read.
        block.ok = false;
        block.error = "Could not decode audio file";
        return block;
    }
    // A mono source fills both sides, since the block has two channels.
    if (reader_->numChannels == 1)
        block.audio.copyFrom (1, 0, block.audio, 0, 0, n);
    block.frames = n;
    return block;
}

std::unique_ptr<LongAudioStreamDecodeSession> openLongAudioStreamDecodeSession (const juce::File& file, uint64_t sessionToken)
{
    if (! file.existsAsFile())
        return nullptr;
    auto formats = makeProgramAudioFormatManager();
    auto reader = createReaderForAudioFile (*formats, file);
    if (reader == nullptr)
        return nullptr;
    const auto exact = exactLengthForReader (file, *reader);
    // Any other status counts as length 0, so no session opens on an unsettled length.
    const int64_t length = exact.status == ExactLength::exact || exact.status == ExactLength::incomplete ? exact.length : 0;
    if (length <= 0)
        return nullptr;
    return std::make_unique<LongAudioStreamDecodeSession> (std::move (formats), std::move (reader), length, sessionToken);
}
} // namespace plinova::stream
