#include "engine/FlacFrameDecoder.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace plinova
{
namespace
{
FlacFrameDecoder& decoderOf (void* client)
{
    return *static_cast<FlacFrameDecoder*> (client);
}

// The work of a sample of a channel: 8 units, and one more for each order
// of its predictor (restoring it takes a multiply and add per order).
constexpr int64_t kSampleWork = 8;

// A frame given up after its subframes were read costs at most the largest
// frame there can be: 65,536 samples on eight channels, each restored
// through a predictor of order 32.
constexpr int64_t kLargestFrameWork = (int64_t) 65536 * 8 * (kSampleWork + 32);

// A byte read: as a sample.
constexpr int64_t kByteWork = kSampleWork;

// A frame taken: looking for it, its header, its CRCs and the call that
// hands it on cost what a hundred-odd samples do, whatever its samples (a
// stream of blocks of 16 takes most of its time in them).
constexpr int64_t kFrameWork = 1024;

std::atomic<int64_t> writtenByAll { 0 };
thread_local int64_t samplesWrittenHere = 0;

int64_t subframeOrder (const FLAC__Subframe& subframe) noexcept
{
    if (subframe.type == FLAC__SUBFRAME_TYPE_FIXED)
        return (int64_t) subframe.data.fixed.order;
    if (subframe.type == FLAC__SUBFRAME_TYPE_LPC)
        return (int64_t) subframe.data.lpc.order;
    return 0;
}
} // namespace

FlacFrameDecoder::FlacFrameDecoder (juce::InputStream& in, FrameSink sink, int64_t workLimit)
    : in_ (in), sink_ (std::move (sink)), workLimit_ (workLimit)
{
    decoder_ = FLAC__stream_decoder_new();
    if (decoder_ == nullptr || ! in_.setPosition (0))
        return;
    if (FLAC__stream_decoder_init_stream (decoder_, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                          writeCallback, metadataCallback, errorCallback, this)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return;
    // The first frame is looked for after the metadata; where the decoder
    // cannot read on to there, no frame follows.
    if (FLAC__stream_decoder_process_until_end_of_metadata (decoder_) && hasStreamInfo_
        && FLAC__stream_decoder_get_state (decoder_) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
    {
        const FlacFramePlace first { 0, decodePosition() };
        if (first.byte >= 0)
            next_ = first;
    }
}

int64_t FlacFrameDecoder::samplesWrittenOnThisThread() noexcept
{
    return samplesWrittenHere;
}

int64_t FlacFrameDecoder::framesWrittenByAll() noexcept
{
    return writtenByAll.load (std::memory_order_relaxed);
}

FlacFrameDecoder::~FlacFrameDecoder()
{
    if (decoder_ != nullptr)
        FLAC__stream_decoder_delete (decoder_);
}

int64_t FlacFrameDecoder::decodePosition() const
{
    FLAC__uint64 position = 0;
    return FLAC__stream_decoder_get_decode_position (decoder_, &position) ? (int64_t) position : -1;
}

void FlacFrameDecoder::goTo (FlacFramePlace place)
{
    // The decoder forgets what it read ahead and the frame it took last.
    FLAC__stream_decoder_flush (decoder_);
    next_ = place.byte >= 0 && in_.setPosition (place.byte) ? place : FlacFramePlace { -1, -1 };
}

bool FlacFrameDecoder::decodeNextFrame()
{
    // The work is weighed at each read and before each frame: the frames of
    // a small file come in one read, however much they hold.
    if (pastLimit())
        workRanOut_ = true;
    if (next_.sample < 0 || workRanOut_)
        return false;
    readFailed_ = false;
    const FlacFramePlace from { next_.sample, decodePosition() };
    writes_ = 0;
    FLAC__stream_decoder_process_single (decoder_);
    if (writes_ > 1 && from.byte >= 0)
    {
        // The frame came with made-up silence, and as silence itself.
        goTo (from);
        writes_ = 0;
        FLAC__stream_decoder_process_single (decoder_);
    }
    const auto after = decodePosition();
    if (writes_ == 0 || after < 0 || workRanOut_)
    {
        next_ = { -1, -1 };
        return false;
    }
    next_ = { from.sample + frameLength_, after };
    return true;
}

FLAC__StreamDecoderReadStatus FlacFrameDecoder::readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    auto& d = decoderOf (client);
    if (d.pastLimit())
    {
        // At the end of the stream the work done was all there was to do.
        *bytes = 0;
        if (d.in_.isExhausted())
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        d.workRanOut_ = true;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    // Nothing more to read ends the stream: the decoder would otherwise ask
    // again and again of a stream that failed.
    const size_t requested = *bytes;
    const int got = d.in_.read (buffer, (int) std::min<size_t> (*bytes, (size_t) std::numeric_limits<int>::max()));
    *bytes = (size_t) std::max (got, 0);
    d.bytesRead_ += (int64_t) *bytes;
    d.work_ += (int64_t) *bytes * kByteWork;
    if (got > 0)
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    // Nothing read before the end of the stream: the read failed.
    if (requested > 0 && ! d.in_.isExhausted())
        d.readFailed_ = true;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus FlacFrameDecoder::seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
{
    return decoderOf (client).in_.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                      : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus FlacFrameDecoder::tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
{
    *offset = (FLAC__uint64) std::max<juce::int64> (0, decoderOf (client).in_.getPosition());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacFrameDecoder::lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
{
    *length = (FLAC__uint64) std::max<juce::int64> (0, decoderOf (client).in_.getTotalLength());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacFrameDecoder::eofCallback (const FLAC__StreamDecoder*, void* client)
{
    return decoderOf (client).in_.isExhausted();
}

FLAC__StreamDecoderWriteStatus FlacFrameDecoder::writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                                const FLAC__int32* const buffer[], void* client)
{
    auto& d = decoderOf (client);
    ++d.writes_;
    ++d.framesWritten_;
    writtenByAll.fetch_add (1, std::memory_order_relaxed);
    samplesWrittenHere += (int64_t) frame->header.blocksize;
    d.frameLength_ = (int) frame->header.blocksize;
    d.frameNumberedStart_ = (int64_t) frame->header.number.sample_number;
    d.work_ += kFrameWork;
    for (uint32_t ch = 0; ch < frame->header.channels; ++ch)
        d.work_ += (int64_t) frame->header.blocksize * (kSampleWork + subframeOrder (frame->subframes[ch]));
    const auto audio = (int64_t) frame->header.blocksize * (int64_t) frame->header.channels;
    if (d.audioTaken_ + audio <= d.audioAllowed_)
    {
        d.audioTaken_ += audio;
        d.audioWork_ += kFrameWork + audio * kSampleWork;
    }
    if (d.sink_)
        d.sink_ (*frame, buffer);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacFrameDecoder::metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    auto& d = decoderOf (client);
    d.streamInfo_ = metadata->data.stream_info;
    d.hasStreamInfo_ = true;
}

void FlacFrameDecoder::errorCallback (const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status, void* client)
{
    // A frame given up after its header was taken may have been read and
    // restored whole (a CRC-16 that fails, samples past the sample size).
    if (status != FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER
        && FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_READ_FRAME)
        decoderOf (client).work_ += kLargestFrameWork;
}
} // namespace plinova
