#include "engine/ProgramFlacReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace plinova
{
namespace
{
ProgramFlacReader& readerOf (void* client)
{
    return *static_cast<ProgramFlacReader*> (client);
}

// The samples between two boundaries the reader keeps, and the most it
// decodes on to reach a place ahead of the frames it holds.
constexpr juce::int64 kBoundarySpacing = 1 << 16;
} // namespace

ProgramFlacReader::ProgramFlacReader (juce::InputStream* in) : juce::AudioFormatReader (in, "FLAC file")
{
    lengthInSamples = 0;
    decoder_ = FLAC__stream_decoder_new();
    if (decoder_ == nullptr || input == nullptr)
        return;
    ok_ = FLAC__stream_decoder_init_stream (decoder_, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                            writeCallback, metadataCallback, errorCallback, this)
          == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    // The first frame is looked for after the metadata; where the decoder
    // cannot read on to there, no frame follows.
    if (ok_ && FLAC__stream_decoder_process_until_end_of_metadata (decoder_))
    {
        furthest_ = { 0, decodePosition() };
        if (furthest_.byte >= 0)
        {
            boundaries_.push_back (furthest_);
            decoderAt_ = 0;
        }
    }
}

ProgramFlacReader::~ProgramFlacReader()
{
    if (decoder_ != nullptr)
        FLAC__stream_decoder_delete (decoder_);
}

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
    ++writes_;
}

void ProgramFlacReader::endAt (juce::int64 frame)
{
    lengthInSamples = std::clamp<juce::int64> (frame, 0, lengthInSamples);
}

juce::int64 ProgramFlacReader::decodePosition() const
{
    FLAC__uint64 position = 0;
    return FLAC__stream_decoder_get_decode_position (decoder_, &position) ? (juce::int64) position : -1;
}

void ProgramFlacReader::noteBoundary (FrameBoundary boundary)
{
    if (boundary.sample <= furthest_.sample || boundary.byte < 0)
        return;
    furthest_ = boundary;
    if (boundary.sample - boundaries_.back().sample >= kBoundarySpacing)
        boundaries_.push_back (boundary);
}

ProgramFlacReader::FrameBoundary ProgramFlacReader::knownBoundaryBefore (juce::int64 place) const
{
    if (place >= furthest_.sample)
        return furthest_;
    const auto after = std::upper_bound (boundaries_.begin(), boundaries_.end(), place,
                                         [] (juce::int64 p, const FrameBoundary& b) { return p < b.sample; });
    return *(after - 1);
}

void ProgramFlacReader::goTo (FrameBoundary boundary)
{
    // The decoder forgets what it read ahead and the frame it took last.
    FLAC__stream_decoder_flush (decoder_);
    decoderAt_ = input->setPosition (boundary.byte) ? boundary.sample : -1;
    bufferedRange_ = juce::Range<juce::int64>::emptyRange (boundary.sample);
}

bool ProgramFlacReader::decodeNextFrame()
{
    const FrameBoundary from { decoderAt_, decodePosition() };
    noteBoundary (from);
    bufferedRange_ = juce::Range<juce::int64>::emptyRange (decoderAt_);
    writes_ = 0;
    FLAC__stream_decoder_process_single (decoder_);

    // libFLAC 1.4.2 (FLAC__stream_decoder_process_single, in read_frame_)
    // takes a frame whose number starts past the end of the frame before it
    // for frames gone missing: it first writes frames of silence in their
    // place (up to 50 blocks of the one before, or 5 s), zeroing its output
    // buffers for each, and then writes the frame itself from those same
    // buffers: its samples are zeros (those the last silent frame covered).
    // A seek to the frame, or a decode that starts at it, gives its samples.
    // The silence is in no frame of the stream (the reader keeps only the
    // last frame a call writes), and the frame's samples are what the
    // stream holds there: a frame that came with silence is decoded again
    // from where its search began, by a decoder that has taken no frame
    // before it.
    if (writes_ > 1 && from.byte >= 0)
    {
        goTo (from);
        writes_ = 0;
        FLAC__stream_decoder_process_single (decoder_);
    }
    if (bufferedRange_.isEmpty() || decoderAt_ < 0)
    {
        decoderAt_ = -1;
        return false;
    }
    decoderAt_ = bufferedRange_.getEnd();
    return true;
}

bool ProgramFlacReader::walkTowards (juce::int64 place, FrameBoundary& frameStart)
{
    goTo (furthest_);
    for (FrameBoundary at = furthest_; decoderAt_ >= 0;)
    {
        if (! FLAC__stream_decoder_skip_single_frame (decoder_)
            || FLAC__stream_decoder_get_state (decoder_) != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
            break;
        const FrameBoundary next { at.sample + (juce::int64) FLAC__stream_decoder_get_blocksize (decoder_), decodePosition() };
        if (next.byte < 0)
            break;
        noteBoundary (next);
        if (next.sample > place)
        {
            frameStart = at;
            decoderAt_ = -1;
            return true;
        }
        at = next;
    }
    decoderAt_ = -1;
    return false;
}

void ProgramFlacReader::fillReservoir (juce::int64 place)
{
    if (boundaries_.empty())
        endAt (0);
    if (place >= lengthInSamples)
    {
        bufferedRange_ = juce::Range<juce::int64>::emptyRange (place);
        return;
    }

    // Near ahead of the decoder, the frames that follow; else the frames
    // from the last boundary known before the place (found first where the
    // place is far past every one known).
    if (! (decoderAt_ >= 0 && decoderAt_ <= place && place - decoderAt_ <= kBoundarySpacing))
    {
        auto from = knownBoundaryBefore (place);
        if (place - furthest_.sample > kBoundarySpacing && ! walkTowards (place, from))
        {
            endAt (furthest_.sample);
            bufferedRange_ = juce::Range<juce::int64>::emptyRange (place);
            return;
        }
        if (! (decoderAt_ >= from.sample && decoderAt_ <= place))
            goTo (from);
    }

    // The frames that follow, up to the one that holds the place: none at
    // the end of the frames (or where the stream can no longer be read).
    bufferedRange_ = juce::Range<juce::int64>::emptyRange (decoderAt_);
    while (! bufferedRange_.contains (place))
    {
        const auto frameStart = decoderAt_;
        if (decoderAt_ < 0 || ! decodeNextFrame())
        {
            endAt (frameStart >= 0 ? frameStart : furthest_.sample);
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

FLAC__StreamDecoderReadStatus ProgramFlacReader::readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                               void* client)
{
    // Nothing more to read ends the stream: the decoder would otherwise ask
    // again and again of a stream that failed.
    const int got = readerOf (client).input->read (buffer, (int) std::min<size_t> (*bytes, (size_t) std::numeric_limits<int>::max()));
    *bytes = (size_t) std::max (got, 0);
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus ProgramFlacReader::seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
{
    return readerOf (client).input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                        : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus ProgramFlacReader::tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
{
    *offset = (FLAC__uint64) std::max<juce::int64> (0, readerOf (client).input->getPosition());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus ProgramFlacReader::lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
{
    *length = (FLAC__uint64) std::max<juce::int64> (0, readerOf (client).input->getTotalLength());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool ProgramFlacReader::eofCallback (const FLAC__StreamDecoder*, void* client)
{
    return readerOf (client).input->isExhausted();
}

FLAC__StreamDecoderWriteStatus ProgramFlacReader::writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                                 const FLAC__int32* const buffer[], void* client)
{
    readerOf (client).useSamples (*frame, buffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ProgramFlacReader::metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        readerOf (client).useStreamInfo (metadata->data.stream_info);
}
} // namespace plinova
