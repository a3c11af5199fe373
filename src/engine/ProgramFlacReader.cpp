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
    if (ok_)
        FLAC__stream_decoder_process_until_end_of_metadata (decoder_);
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
}

void ProgramFlacReader::endAt (juce::int64 frame)
{
    lengthInSamples = std::clamp<juce::int64> (frame, 0, lengthInSamples);
}

void ProgramFlacReader::fillReservoir (juce::int64 requestedStart)
{
    if (requestedStart >= lengthInSamples)
    {
        bufferedRange_ = juce::Range<juce::int64>::emptyRange (requestedStart);
        return;
    }

    // Far from the frames held: a seek to the place (a multiple of 512, as
    // JUCE's reader seeks), which decodes the frame that holds it from there.
    if (requestedStart < bufferedRange_.getStart()
        || std::max (bufferedRange_.getEnd(), bufferedRange_.getStart() + (juce::int64) 511) < requestedStart)
    {
        bufferedRange_ = juce::Range<juce::int64>::emptyRange (requestedStart & ~(juce::int64) 511);
        if (! FLAC__stream_decoder_seek_absolute (decoder_, (FLAC__uint64) bufferedRange_.getStart()))
        {
            // No frame holds it: the audio ends before it. The decoder
            // looks for the next frame from wherever the search left it.
            FLAC__stream_decoder_flush (decoder_);
            endAt (bufferedRange_.getStart());
            return;
        }
    }

    // The frames that follow, up to the one that holds the place asked for:
    // a frame of fewer than 512 samples can end before it. Each follows on
    // from the last whatever its header's number says; none at the end of
    // the frames (or where the stream can no longer be read).
    while (! bufferedRange_.contains (requestedStart))
    {
        bufferedRange_ = juce::Range<juce::int64>::emptyRange (bufferedRange_.getEnd());
        FLAC__stream_decoder_process_single (decoder_);
        if (bufferedRange_.isEmpty())
        {
            endAt (bufferedRange_.getStart());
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
