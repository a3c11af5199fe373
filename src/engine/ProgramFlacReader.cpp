#include "engine/ProgramFlacReader.h"

#include "engine/FlacWalkCache.h"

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

// The most work a search by the frames' numbers may take (a few dozen frames
// of the largest size): past it the reader decodes on instead.
constexpr int64_t kSeekWork = (int64_t) 1 << 30;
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
    if (walk->whole)
        framesEnd_ = walk->frames;
    if (! walk->numbersRunOn)
        byNumbers_ = ByNumbers::refused;
    walk_ = std::move (walk);
}

ProgramFlacReader::~ProgramFlacReader() = default;

void ProgramFlacReader::useStreamInfo (const FLAC__StreamMetadata_StreamInfo& info)
{
    sampleRate = info.sample_rate;
    bitsPerSample = info.bits_per_sample;
    lengthInSamples = (juce::int64) info.total_samples;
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

bool ProgramFlacReader::numbersSpanTheFrames()
{
    // The first frame, numbered 0.
    decoder_->goTo (places_.front());
    if (! decoder_->decodeNextFrame() || decoder_->frameNumberedStart() != 0)
        return false;
    // The last frame by the numbers ends at the total, and no frame follows.
    const auto total = (int64_t) decoder_->streamInfo().total_samples;
    const auto last = decoder_->seekByNumbers (total - 1);
    if (! last.ok || last.numberedStart + last.length != total)
        return false;
    decoder_->goTo ({ total, last.byteAfter });
    return ! decoder_->decodeNextFrame() && ! decoder_->workRanOut();
}

FlacFramePlace ProgramFlacReader::placeByNumbers (juce::int64 place)
{
    constexpr FlacFramePlace none { -1, -1 };
    const auto total = (int64_t) decoder_->streamInfo().total_samples;
    if (byNumbers_ == ByNumbers::refused || total <= 0 || place >= total)
        return none;

    decoder_->setWorkLimit (decoder_->work() + kSeekWork);
    const auto found = [&]() -> FlacFramePlace
    {
        if (byNumbers_ == ByNumbers::unknown)
            byNumbers_ = numbersSpanTheFrames() ? ByNumbers::allowed : ByNumbers::refused;
        if (byNumbers_ == ByNumbers::refused)
            return none;

        // The frame whose number holds the place.
        const auto frame = decoder_->seekByNumbers (place);
        if (! frame.ok || frame.numberedStart > place || frame.numberedStart + frame.length <= place)
            return none;
        // The frame before it by the numbers ends where it starts, by its
        // number and by its bytes.
        FlacFramePlace start = places_.front();
        if (frame.numberedStart > 0)
        {
            const auto before = decoder_->seekByNumbers (frame.numberedStart - 1);
            if (! before.ok || before.numberedStart + before.length != frame.numberedStart)
                return none;
            start = { frame.numberedStart, before.byteAfter };
        }
        // Decoded from there, the frame is the one found, and the frame after
        // it (where one follows) is numbered on from it.
        decoder_->goTo (start);
        if (! decoder_->decodeNextFrame() || decoder_->frameNumberedStart() != frame.numberedStart
            || decoder_->frameLength() != frame.length || decoder_->next().byte != frame.byteAfter)
            return none;
        if (decoder_->decodeNextFrame() && decoder_->frameNumberedStart() != frame.numberedStart + frame.length)
            return none;
        return start;
    }();
    const bool ranOut = decoder_->workRanOut();
    decoder_->setWorkLimit (-1);
    if (ranOut)
    {
        byNumbers_ = ByNumbers::refused;
        return none;
    }
    decoder_->goTo (none);
    return found;
}

void ProgramFlacReader::fillReservoir (juce::int64 place)
{
    if (places_.empty())
        endAt (0);
    if (framesEnd_ >= 0 && place >= framesEnd_)
        endAt (framesEnd_);
    if (place >= lengthInSamples)
    {
        bufferedRange_ = juce::Range<juce::int64>::emptyRange (place);
        return;
    }

    // Near ahead of the decoder, the frames that follow; else the frames
    // from the last place known before the place, or, far past it, from the
    // place the frames' numbers give.
    const auto at = decoder_->next().sample;
    if (! (at >= 0 && at <= place && place - at <= kPlaceSpacing))
    {
        auto from = knownPlaceBefore (place);
        // (Two places kept are less than twice the spacing apart.)
        if (place - from.sample >= 2 * kPlaceSpacing)
        {
            if (const auto found = placeByNumbers (place); found.sample >= 0)
            {
                notePlace (found);
                from = found;
            }
        }
        const auto next = decoder_->next().sample;
        if (! (next >= from.sample && next <= place))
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
            endAt (frameStart.sample >= 0 ? frameStart.sample : places_.back().sample);
            bufferedRange_ = juce::Range<juce::int64>::emptyRange (place);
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

    const auto remaining = juce::Reservoir::doBufferedRead (
        juce::Range<juce::int64> { startSampleInFile, startSampleInFile + numSamples }, [this] { return bufferedRange_; },
        readFromReservoir, [this] (juce::int64 requestedStart) { fillReservoir (requestedStart); });

    if (! remaining.isEmpty())
        for (int ch = numDestChannels; --ch >= 0;)
            if (destSamples[ch] != nullptr)
                std::memset (destSamples[ch] + startOffsetInDestBuffer + (remaining.getStart() - startSampleInFile), 0,
                             sizeof (int) * (size_t) remaining.getLength());
    return true;
}
} // namespace plinova
