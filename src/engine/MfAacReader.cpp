#include "engine/MfAacReader.h"

#include "engine/FiniteSampleReader.h"
#include "engine/MediaFoundationAudioFormat.h"
#include "platform/FfmpegAudioSource.h"

#include <algorithm>
#include <cstring>

namespace plinova
{
namespace
{
// An ADTS packet that decodes to audio holds its 7-byte header and at least
// a channel element; the decoder gives at most 2,048 frames of it (1,024
// doubled by SBR).
constexpr juce::int64 kLeastBytesOfAPacketOfAudio = 8;
constexpr juce::int64 kMostFramesOfAPacket = 2048;
} // namespace

MfAacReader::MfAacReader (juce::InputStream* in)
    : juce::AudioFormatReader (in, MediaFoundationAudioFormat::formatName)
{
    if (input == nullptr)
        return;

    sourceReader_ = std::make_unique<FfmpegAudioSource> (*input);
    if (! sourceReader_->isOpen() || ! configureOutputType() || ! readOutputFormat())
    {
        sourceReader_.reset();
        sampleRate = 0;
    }
}

MfAacReader::~MfAacReader()
{
    // The source reads from the input stream, which the base deletes.
    sourceReader_.reset();
}

bool MfAacReader::configureOutputType()
{
    // The platform source always converts to interleaved 32-bit float.
    floatOutput_ = true;
    return true;
}

bool MfAacReader::readOutputFormat()
{
    const int channels = sourceReader_->getNumChannels();
    const int rate = sourceReader_->getSampleRate();
    if (channels <= 0 || rate <= 0)
        return false;

    numChannels = (unsigned int) channels;
    bitsPerSample = 32;
    usesFloatingPointData = floatOutput_;
    bytesPerFrame_ = channels * (int32_t) sizeof (float);

    lengthGuessed_ = sourceReader_->lengthIsEstimate();
    if (lengthGuessed_)
    {
        // Not counted yet: the most frames the bytes could hold (see the
        // class's note).
        lengthInSamples = std::max<juce::int64> (1, input->getTotalLength()) / kLeastBytesOfAPacketOfAudio * kMostFramesOfAPacket;
        sampleRate = rate;
        return true;
    }

    const uint64_t durationHns = sourceReader_->getDurationHns();
    if (durationHns == 0)
        return false; // no known duration: the file is refused

    lengthInSamples = (juce::int64) (durationHns * (uint64_t) rate / 10000000ull);
    sampleRate = rate;
    return true;
}

std::shared_ptr<const FfmpegStreamWalk> MfAacReader::countLength (int64_t maxWork, const std::function<bool()>& shouldStop)
{
    if (sourceReader_ == nullptr)
        return nullptr;
    if (lengthGuessed_)
    {
        sourceReader_->walkToEnd (maxWork, shouldStop);
        // The source now stands where the walk ended: the next read seeks.
        blockStart_ = blockEnd_ = -1;
        takeCountedLength();
    }
    return sourceReader_->walk();
}

std::shared_ptr<const FfmpegStreamWalk> MfAacReader::walk() const
{
    return sourceReader_ != nullptr ? sourceReader_->walk() : nullptr;
}

void MfAacReader::useWalk (const FfmpegStreamWalk& walk)
{
    if (sourceReader_ == nullptr || ! lengthGuessed_)
        return;
    sourceReader_->useWalk (walk);
    takeCountedLength();
}

bool aacLengthIsGuessed (const juce::AudioFormatReader& reader)
{
    if (const auto* finite = dynamic_cast<const FiniteSampleReader*> (&reader))
        return aacLengthIsGuessed (finite->source());
    const auto* aac = dynamic_cast<const MfAacReader*> (&reader);
    return aac != nullptr && aac->lengthIsGuessed();
}

void MfAacReader::takeCountedLength()
{
    if (const auto frames = sourceReader_->countedFrames(); frames >= 0)
    {
        lengthInSamples = frames;
        lengthGuessed_ = false;
    }
}

bool MfAacReader::readNextBlock (int64_t wantedFrame, bool seeked, int64_t wantedCount)
{
    int frames = 0;
    int64_t timestampFrame = 0;
    const auto result = sourceReader_->readBlock (blockBuffer_, frames, timestampFrame);

    if (result == FfmpegAudioSource::BlockResult::failed)
        return false;

    if (result == FfmpegAudioSource::BlockResult::endOfStream || frames <= 0)
    {
        // The stream ended before the length its container announced: the
        // file was cut short, and its length is what decoded. A raw stream's
        // decode knows where its audio ends, however the read came there.
        if (sourceReader_->countedFrames() >= 0)
            takeCountedLength();
        else if (! seeked && wantedFrame < lengthInSamples)
            lengthInSamples = wantedFrame;

        // Past the decoded audio: silence.
        const int64_t count = std::max<int64_t> (wantedCount, 0);
        blockStart_ = wantedFrame;
        blockEnd_ = wantedFrame + count;
        blockBuffer_.setSize ((size_t) count * (size_t) bytesPerFrame_, false);
        blockBuffer_.fillWith (0);
        return true;
    }

    blockStart_ = seeked ? timestampFrame : blockEnd_;
    blockEnd_ = blockStart_ + frames;
    return true;
}

bool MfAacReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                               juce::int64 startSampleInFile, int numSamples)
{
    if (sourceReader_ == nullptr || ! (sampleRate > 0.0) || bytesPerFrame_ < 1)
        return false;

    // A guessed length does not bound the read: the audio goes on or ends
    // where the decode finds it.
    if (! lengthGuessed_ && destChannels != nullptr && numSamples > 0 && lengthInSamples - startSampleInFile < numSamples)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                std::memset (destChannels[ch] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) numSamples);

        numSamples = (int) std::max<juce::int64> (0, lengthInSamples - startSampleInFile);
        if (numSamples == 0)
            return true;
    }

    int64_t wanted = startSampleInFile;
    int destOffset = startOffsetInDestBuffer;
    const int channels = (int) numChannels;

    while (numSamples > 0)
    {
        if (! (wanted >= blockStart_ && wanted < blockEnd_))
        {
            bool seeked = false;
            if (wanted != blockEnd_)
            {
                if (! sourceReader_->seekToFrame (wanted))
                    return false;
                blockStart_ = 0;
                blockEnd_ = 0;
                seeked = true;
            }

            bool first = true;
            while (! (wanted >= blockStart_ && wanted < blockEnd_))
            {
                const int64_t previousEnd = blockEnd_;
                if (! readNextBlock (wanted, seeked && first, numSamples))
                    return false;
                first = false;
                if (blockStart_ > wanted || blockEnd_ <= previousEnd)
                    return false;
            }
        }

        const int64_t n64 = std::min<int64_t> (blockEnd_ - wanted, numSamples);
        if (n64 < 1)
            return false;
        const int n = (int) n64;

        const auto* block = static_cast<const float*> (blockBuffer_.getData());
        const int64_t offsetFrames = wanted - blockStart_;

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            auto* dest = destChannels[ch];
            if (dest == nullptr)
                continue;
            dest += destOffset;

            if (ch >= channels)
            {
                std::memset (dest, 0, sizeof (int) * (size_t) n);
                continue;
            }

            const float* src = block + offsetFrames * channels + ch;
            auto* destFloat = reinterpret_cast<float*> (dest);
            for (int i = 0; i < n; ++i)
                destFloat[i] = src[(size_t) i * (size_t) channels];
        }

        wanted += n;
        destOffset += n;
        numSamples -= n;
        // The audio goes on at least this far, whatever the guess said.
        if (lengthGuessed_)
            lengthInSamples = std::max<juce::int64> (lengthInSamples, wanted);
    }

    return true;
}
} // namespace plinova
