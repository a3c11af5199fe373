#include "engine/ProgramFlacReader.h"

#include "engine/FlacFileFrames.h"
#include "engine/FlacWalkCache.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace plinova
{
namespace
{
// The samples between two places the reader keeps are the walk's spacing,
// and the most it decodes on to reach a place ahead of the frames it holds.
constexpr juce::int64 kPlaceSpacing = kFlacPlaceSpacing;
} // namespace

ProgramFlacReader::ProgramFlacReader (juce::InputStream* in) : juce::AudioFormatReader (in, "FLAC file")
{
    lengthInSamples = 0;
    if (input == nullptr)
        return;
    decoder_ = std::make_unique<FlacFrameDecoder> (*input, [this] (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
                                                   { useSamples (frame, buffer); });
    if (! decoder_->hasStreamInfo())
        return;
    useStreamInfo (decoder_->streamInfo());
    ok_ = true;
    if (decoder_->next().sample < 0)
        return;
    places_.push_back (decoder_->next());
}

void ProgramFlacReader::useWalk (std::shared_ptr<const FlacWalk> walk)
{
    // The walk's places are the decode's own where it began where this one
    // does.
    if (walk == nullptr || walk->places.empty() || places_.empty() || walk->places.front().byte != places_.front().byte)
        return;
    for (const auto& place : walk->places)
        notePlace (place);
    // Only a walk that went to the end of the frames says where they end
    // (one under way, given up or out of its work has only its places).
    if (const auto end = walk->framesEnd())
        framesEnd_ = *end;
    walk_ = std::move (walk);
}

ProgramFlacReader::~ProgramFlacReader() = default;

void ProgramFlacReader::useStreamInfo (const FLAC__StreamMetadata_StreamInfo& info)
{
    sampleRate = info.sample_rate;
    bitsPerSample = info.bits_per_sample;
    lengthInSamples = (juce::int64) info.total_samples;
    announced_ = lengthInSamples;
    numChannels = info.channels;
    reservoir_.setSize ((int) numChannels, 2 * (int) info.max_blocksize, false, false, true);
}

void ProgramFlacReader::useSamples (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
{
    const int count = (int) frame.header.blocksize;
    const int channels = (int) numChannels;
    if (count > reservoir_.getNumSamples() || reservoir_.getNumChannels() < channels)
        reservoir_.setSize (channels, count, false, false, true);

    // A frame of fewer channels than the stream's gives its last one again.
    const int frameChannels = (int) frame.header.channels;
    const int shift = 32 - (int) juce::jlimit (1u, 32u, bitsPerSample);
    for (int ch = 0; ch < channels && frameChannels > 0; ++ch)
    {
        const auto* from = buffer[std::min (ch, frameChannels - 1)];
        auto* to = reinterpret_cast<int*> (reservoir_.getWritePointer (ch));
        if (from == nullptr)
            std::memset (to, 0, sizeof (int) * (size_t) count);
        else
            for (int i = 0; i < count; ++i)
                to[i] = (int) ((uint32_t) from[i] << shift);
    }
    bufferedRange_.setLength (count);
}

void ProgramFlacReader::endAt (juce::int64 frame)
{
    lengthInSamples = std::clamp<juce::int64> (frame, 0, lengthInSamples);
}

void ProgramFlacReader::notePlace (FlacFramePlace place)
{
    if (place.sample < 0 || place.byte < 0)
        return;
    const auto after = std::upper_bound (places_.begin(), places_.end(), place.sample,
                                         [] (juce::int64 p, const FlacFramePlace& b) { return p < b.sample; });
    if (after != places_.begin() && place.sample - (after - 1)->sample < kPlaceSpacing)
        return;
    places_.insert (after, place);
}

FlacFramePlace ProgramFlacReader::knownPlaceBefore (juce::int64 place) const
{
    const auto after = std::upper_bound (places_.begin(), places_.end(), place,
                                         [] (juce::int64 p, const FlacFramePlace& b) { return p < b.sample; });
    return *(after - 1);
}

void ProgramFlacReader::limitWork (int64_t work)
{
    workLimited_ = true;
    if (decoder_ != nullptr)
        decoder_->setWorkLimit (decoder_->work() + std::max<int64_t> (work, 0));
}

std::shared_ptr<const FlacWalk> ProgramFlacReader::walkOfReads()
{
    if (decoder_ == nullptr || places_.empty())
        return nullptr;
    if (framesEnd_ < 0 && ! decoder_->workRanOut())
    {
        // Read to its length: the frames end there when none follows.
        const auto at = decoder_->next();
        if (at.sample >= 0 && at.sample == lengthInSamples)
        {
            bufferedRange_ = juce::Range<juce::int64>::emptyRange (at.sample);
            if (! decoder_->decodeNextFrame() && ! decoder_->workRanOut() && ! decoder_->readFailed())
                framesEnd_ = at.sample;
        }
    }
    // Not whole: the places, to be taken up from the last.
    return framesEnd_ >= 0 ? std::make_shared<const FlacWalk> (FlacWalkReach::whole, places_, framesEnd_)
                           : std::make_shared<const FlacWalk> (FlacWalkReach::givenUp, places_, places_.back().sample);
}

void ProgramFlacReader::fillReservoir (juce::int64 place)
{
    if (places_.empty())
    {
        framesEnd_ = 0;
        endAt (0);
    }
    if (framesEnd_ >= 0 && place >= framesEnd_)
        endAt (framesEnd_);
    if (place >= lengthInSamples)
    {
        bufferedRange_ = juce::Range<juce::int64>::emptyRange (place);
        return;
    }

    // Near ahead of the decoder, the frames that follow; else the frames
    // from the last place known before the place.
    const auto at = decoder_->next().sample;
    if (! (at >= 0 && at <= place && place - at <= kPlaceSpacing))
    {
        auto from = knownPlaceBefore (place);
        // (Two places kept are less than twice the spacing apart.) Far past
        // them: the one walk of the file comes there first (waited for, or
        // taken up on this thread), and the read decodes from its place
        // before. A read on the message thread, or one of a bounded work,
        // waits for no walk: it takes the places found so far.
        bool streamMoved = false;
        if (place - from.sample >= 2 * kPlaceSpacing && input != nullptr)
        {
            const bool mayWalk = ! workLimited_ && ! juce::MessageManager::existsAndIsCurrentThread();
            auto walked = mayWalk ? flacWalkTo (*input, place) : flacWalkSoFar (*input);
            streamMoved = mayWalk;
            if (walked != nullptr && walked != walk_)
            {
                useWalk (std::move (walked));
                from = knownPlaceBefore (place);
            }
            // Still far, for its thread was asked to stop meanwhile: the read
            // fails rather than decode the stretch on its own.
            if (mayWalk && place - from.sample >= 2 * kPlaceSpacing && FlacWalkCache::walkerAskedToStop())
            {
                bufferedRange_ = juce::Range<juce::int64>::emptyRange (place);
                if (streamMoved)
                    decoder_->goTo (decoder_->next());
                readFailed_ = true;
                return;
            }
        }
        const auto next = decoder_->next().sample;
        // The walk read the stream: the decoder looks again from its place.
        if (streamMoved || ! (next >= from.sample && next <= place))
            decoder_->goTo (from);
    }

    // The frames that follow, up to the one that holds the place: none at
    // the end of the frames (or where the stream can no longer be read).
    bufferedRange_ = juce::Range<juce::int64>::emptyRange (decoder_->next().sample);
    while (! bufferedRange_.contains (place))
    {
        const auto frameStart = decoder_->next();
        notePlace (frameStart);
        bufferedRange_ = juce::Range<juce::int64>::emptyRange (frameStart.sample);
        if (frameStart.sample < 0 || ! decoder_->decodeNextFrame())
        {
            bufferedRange_ = juce::Range<juce::int64>::emptyRange (place);
            // Out of the work allowed: the frames go on, unread.
            if (decoder_->workRanOut())
            {
                workRanOut_ = true;
                return;
            }
            // The file could not be read there: nothing says the frames end
            // there. The read fails; a read after it tries again.
            if (decoder_->readFailed())
            {
                readFailed_ = true;
                return;
            }
            if (frameStart.sample >= 0)
                framesEnd_ = frameStart.sample;
            endAt (frameStart.sample >= 0 ? frameStart.sample : places_.back().sample);
            return;
        }
    }
}

bool ProgramFlacReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    if (! ok_)
        return false;

    const auto readFromReservoir = [&] (const juce::Range<juce::int64> range)
    {
        const auto from = range - bufferedRange_.getStart();
        const auto writePos = (juce::int64) startOffsetInDestBuffer + (range.getStart() - startSampleInFile);
        for (int ch = std::min (numDestChannels, reservoir_.getNumChannels()); --ch >= 0;)
            if (destSamples[ch] != nullptr)
                std::memcpy (destSamples[ch] + writePos, reservoir_.getReadPointer (ch) + from.getStart(),
                             sizeof (int) * (size_t) from.getLength());
    };

    workRanOut_ = false;
    readFailed_ = false;
    const auto remaining = juce::Reservoir::doBufferedRead (
        juce::Range<juce::int64> { startSampleInFile, startSampleInFile + numSamples }, [this] { return bufferedRange_; },
        readFromReservoir, [this] (juce::int64 requestedStart) { fillReservoir (requestedStart); });

    if (! remaining.isEmpty())
        for (int ch = numDestChannels; --ch >= 0;)
            if (destSamples[ch] != nullptr)
                std::memset (destSamples[ch] + startOffsetInDestBuffer + (remaining.getStart() - startSampleInFile), 0,
                             sizeof (int) * (size_t) remaining.getLength());
    return ! workRanOut_ && ! readFailed_;
}
} // namespace plinova
