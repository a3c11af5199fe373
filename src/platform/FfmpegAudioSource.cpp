#include "platform/FfmpegAudioSource.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace plinova
{
namespace
{
constexpr int kIoBufferBytes = 65536;

// Frames decoded and thrown away before the wanted frame after a container
// seek, so the decoder's overlap state (AAC: one frame; HE-AAC's SBR: a few
// more) is settled when the wanted frame comes out.
constexpr int64_t kSeekPrerollFrames = 8192;

// Where the container can seek, the audio is decoded in runs of this many
// frames, each by a fresh decoder started kSeekPrerollFrames before the
// run, whether the run is reached by a seek or by reading on from the run
// before it. Some of a decoder's state never settles: the noise it makes up
// for noise-substituted bands (and HE-AAC's noise floor) follows a random
// sequence that runs on from the start of the decoder. Started at the same
// packet, every decoder of a run gives the same samples, so a place in the
// file is one sample however it is reached; and a seek decodes at most a run
// and its pre-roll.
constexpr int64_t kRunFrames = 131072;

constexpr AVRational kHns { 1, 10000000 };

int readPacket (void* opaque, uint8_t* buffer, int size)
{
    auto& input = *static_cast<juce::InputStream*> (opaque);
    int total = 0;
    while (total < size)
    {
        const int n = input.read (buffer + total, size - total);
        if (n <= 0)
            break;
        total += n;
    }
    if (total > 0)
        return total;
    // Nothing read short of the stream's end: the read failed, which is no
    // end of the audio.
    return input.isExhausted() ? AVERROR_EOF : AVERROR (EIO);
}

int64_t seekStream (void* opaque, int64_t offset, int whence)
{
    auto& input = *static_cast<juce::InputStream*> (opaque);
    whence &= ~AVSEEK_FORCE;

    if (whence == AVSEEK_SIZE)
    {
        const auto total = input.getTotalLength();
        return total >= 0 ? total : AVERROR (ENOSYS);
    }

    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = input.getPosition() + offset;
    else if (whence == SEEK_END)
    {
        const auto total = input.getTotalLength();
        if (total < 0)
            return AVERROR (ENOSYS);
        target = total + offset;
    }

    if (target < 0 || ! input.setPosition (target))
        return AVERROR (EIO);
    return target;
}

// Appends `count` frames of a decoded frame, starting at frame `first`, to
// `out` as interleaved floats.
void appendInterleaved (const AVFrame& frame, int channels, int first, int count, float* out)
{
    const auto format = (AVSampleFormat) frame.format;
    const bool planar = av_sample_fmt_is_planar (format) != 0;
    const auto packed = av_get_packed_sample_fmt (format);

    auto sampleAt = [&] (int ch, int index) -> float
    {
        const uint8_t* base = planar ? frame.extended_data[ch] : frame.extended_data[0];
        const int pos = planar ? index : index * channels + ch;
        switch (packed)
        {
            case AV_SAMPLE_FMT_U8:  return ((float) base[pos] - 128.0f) / 128.0f;
            case AV_SAMPLE_FMT_S16: return (float) reinterpret_cast<const int16_t*> (base)[pos] / 32768.0f;
            case AV_SAMPLE_FMT_S32: return (float) ((double) reinterpret_cast<const int32_t*> (base)[pos] / 2147483648.0);
            case AV_SAMPLE_FMT_S64: return (float) ((double) reinterpret_cast<const int64_t*> (base)[pos] / 9223372036854775808.0);
            case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*> (base)[pos];
            case AV_SAMPLE_FMT_DBL: return (float) reinterpret_cast<const double*> (base)[pos];
            default: return 0.0f;
        }
    };

    if (packed == AV_SAMPLE_FMT_FLT && planar)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* src = reinterpret_cast<const float*> (frame.extended_data[ch]) + first;
            for (int i = 0; i < count; ++i)
                out[i * channels + ch] = src[i];
        }
        return;
    }

    if (packed == AV_SAMPLE_FMT_FLT)
    {
        std::memcpy (out, reinterpret_cast<const float*> (frame.extended_data[0]) + (size_t) first * (size_t) channels,
                     sizeof (float) * (size_t) count * (size_t) channels);
        return;
    }

    for (int i = 0; i < count; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out[i * channels + ch] = sampleAt (ch, first + i);
}

// The container only ever comes from the InputStream: a file must not make
// the demuxer open other files or URLs (playlists, references).
int refuseNestedOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR (EPERM);
}

bool isSupportedSampleFormat (AVSampleFormat format)
{
    switch (av_get_packed_sample_fmt (format))
    {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return true;
        default:
            return false;
    }
}
} // namespace

struct FfmpegAudioSource::State
{
    explicit State (juce::InputStream& in) : input (in) {}

    ~State()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        av_packet_free (&demuxed);
        if (parser != nullptr)
            av_parser_close (parser);
        avcodec_free_context (&parserContext);
        avcodec_free_context (&codec);
        if (format != nullptr)
            avformat_close_input (&format);
        if (io != nullptr)
        {
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    bool open();
    bool openDecoder();
    bool restartFromBeginning();
    int64_t firstTimestamp() const;

    juce::InputStream& input;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    int streamIndex = -1;

    int channels = 0;
    int rate = 0;
    uint64_t durationHns = 0;
    bool containerSeeks = false; // seeks can use an index of the packets
    bool opened = false;

    bool startRun (int64_t frame);

    int64_t nextFrame = 0;       // position of the next decoded frame, when known
    bool positionKnown = true;
    int64_t discardBefore = 0;   // frames before this are dropped (after a seek)
    bool flushed = false;        // end of input reached and the decoder told so
    // Where the decoder's run ends (containerSeeks, raw): the frames from
    // there come from the next run's decoder.
    int64_t runEnd = std::numeric_limits<int64_t>::max();
    bool runEnded = false;       // the decoder gave its run's last frame

    // A raw ADTS stream: the demuxer's packets go through a parser of our
    // own (FFmpeg's parser of the codec, as its own reading uses it), so
    // that each packet's place in the file is known.
    bool raw = false;
    AVCodecParserContext* parser = nullptr;
    AVCodecContext* parserContext = nullptr;
    AVPacket* demuxed = nullptr;     // the demuxer's packet being parsed
    int demuxedUsed = 0;             // its bytes the parser took
    bool demuxEnded = false;
    bool parserDrained = false;
    int64_t lastErrorAt = -1;        // where the demuxer last failed to find a frame
    int64_t expectedOffset = -1;     // the byte offset the run's first packet must come from
    std::vector<FfmpegStreamPlace> places; // places[r]: where run r's decoder starts
    FfmpegStreamPlace nextPlace;     // the candidate for the next run's place
    int64_t run = 0;                 // the run the decoder decodes
    int64_t endFrame = -1;           // where the audio ends, once a decode got there
    bool atEnd = false;              // nothing more to decode before a seek

    bool openRaw();
    bool startRawRun (int64_t runIndex);
    bool resetParser();
    int nextRawPacket (bool& wholeDemuxedPacket, int64_t& byteOffset);
    void notePlace (bool wholeDemuxedPacket, int64_t byteOffset);
    bool continueWithNextRun();
};

bool FfmpegAudioSource::State::open()
{
    auto* ioBuffer = static_cast<unsigned char*> (av_malloc (kIoBufferBytes));
    if (ioBuffer == nullptr)
        return false;

    io = avio_alloc_context (ioBuffer, kIoBufferBytes, 0, &input, readPacket, nullptr, seekStream);
    if (io == nullptr)
    {
        av_free (ioBuffer);
        return false;
    }
    io->seekable = input.getTotalLength() >= 0 ? AVIO_SEEKABLE_NORMAL : 0;

    format = avformat_alloc_context();
    if (format == nullptr)
        return false;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseNestedOpen;
    // Only the demuxers of the extensions this source serves (MP4 family and
    // raw ADTS); anything else that probing might find is refused.
    format->format_whitelist = av_strdup ("mov,aac");
    format->protocol_whitelist = av_strdup ("none");

    if (avformat_open_input (&format, nullptr, nullptr, nullptr) < 0)
    {
        format = nullptr; // freed by the failed open
        return false;
    }

    if (avformat_find_stream_info (format, nullptr) < 0)
        return false;

    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr)
        return false;

    stream = format->streams[streamIndex];
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if ((int) i != streamIndex)
            format->streams[i]->discard = AVDISCARD_ALL;

    if (! openDecoder())
        return false;

    channels = codec->ch_layout.nb_channels;
    rate = codec->sample_rate;
    if (channels < 1 || rate < 1)
        return false;

    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr)
        return false;

    containerSeeks = format->iformat != nullptr && format->iformat->read_seek != nullptr
                     && juce::String (format->iformat->name).contains ("mp4");

    if (format->iformat != nullptr && juce::String (format->iformat->name) == "aac")
    {
        // Raw ADTS: no index and no duration (FFmpeg's estimate from the bit
        // rate is no length); the length is what a decode to the end counts.
        if (! openRaw())
            return false;
    }
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        durationHns = (uint64_t) av_rescale_q (stream->duration, stream->time_base, kHns);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        durationHns = (uint64_t) av_rescale_q (format->duration, AV_TIME_BASE_Q, kHns);

    if (containerSeeks)
        runEnd = kRunFrames;
    opened = true;
    return true;
}

bool FfmpegAudioSource::State::openRaw()
{
    raw = true;
    containerSeeks = false;
    // The demuxer hands over its packets as it finds them, each with its
    // place in the file; FFmpeg's own parser would number them by the bytes
    // it was given, which stop matching the file at the first bytes the
    // demuxer stepped over. The same parser runs here instead.
    format->flags |= AVFMT_FLAG_NOPARSE;
    // The demuxer looks for the next frame after bytes that are no frame only
    // within the bytes it may probe: over the whole file here, so that audio
    // after damage deep in a file is not lost.
    format->probesize = std::numeric_limits<int64_t>::max();
    demuxed = av_packet_alloc();
    parserContext = avcodec_alloc_context3 (nullptr);
    if (demuxed == nullptr || parserContext == nullptr || avcodec_parameters_to_context (parserContext, stream->codecpar) < 0)
        return false;
    places.push_back ({ 0, 0 }); // the stream's start (the demuxer starts where its first frame is)
    return startRawRun (0);
}

// A fresh decoder, its container seeked to the pre-roll before the run that
// holds `frame`; the frames before `frame` are dropped.
bool FfmpegAudioSource::State::startRun (int64_t frame)
{
    const int64_t runStart = frame / kRunFrames * kRunFrames;
    const int64_t timestamp
        = std::max (firstTimestamp(), av_rescale_q (runStart - kSeekPrerollFrames, AVRational { 1, rate }, stream->time_base));
    if (av_seek_frame (format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    if (! openDecoder())
    {
        opened = false;
        return false;
    }
    positionKnown = false;
    discardBefore = frame;
    runEnd = runStart + kRunFrames;
    runEnded = false;
    return true;
}

// The decoder's run ended: the next run's decoder takes over at its start.
bool FfmpegAudioSource::State::continueWithNextRun()
{
    return raw ? startRawRun (run + 1) : startRun (runEnd);
}

// A fresh decoder, as after opening the file: a flushed decoder keeps state
// (window shapes, noise generator) that would make the audio after a seek
// differ from the same audio decoded front to back.
bool FfmpegAudioSource::State::openDecoder()
{
    avcodec_free_context (&codec);
    const AVCodec* decoder = avcodec_find_decoder (stream->codecpar->codec_id);
    if (decoder == nullptr)
        return false;

    codec = avcodec_alloc_context3 (decoder);
    if (codec == nullptr || avcodec_parameters_to_context (codec, stream->codecpar) < 0)
        return false;
    codec->pkt_timebase = stream->time_base;
    if (avcodec_open2 (codec, decoder, nullptr) < 0)
        return false;

    flushed = false;
    return true;
}

// The time stamp of the stream's first packet. It can lie before the start
// time: an encoder's priming packet is decoded (and its output dropped) to
// settle the decoder, so a seek to the start must land on it too.
int64_t FfmpegAudioSource::State::firstTimestamp() const
{
    if (const auto* entry = avformat_index_get_entry (stream, 0); entry != nullptr && entry->timestamp != AV_NOPTS_VALUE)
        return entry->timestamp;
    return stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
}

bool FfmpegAudioSource::State::restartFromBeginning()
{
    if (raw)
        return startRawRun (0);
    if (av_seek_frame (format, streamIndex, firstTimestamp(), AVSEEK_FLAG_BACKWARD) < 0
        && av_seek_frame (format, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        return false;

    if (! openDecoder())
        return false;
    nextFrame = 0;
    positionKnown = true;
    discardBefore = 0;
    // One run from the start to the end.
    runEnd = std::numeric_limits<int64_t>::max();
    runEnded = false;
    return true;
}

bool FfmpegAudioSource::State::resetParser()
{
    if (parser != nullptr)
        av_parser_close (parser);
    parser = av_parser_init (stream->codecpar->codec_id);
    av_packet_unref (demuxed);
    demuxedUsed = 0;
    demuxEnded = false;
    parserDrained = false;
    lastErrorAt = -1;
    return parser != nullptr;
}

// A fresh demuxer position, parser and decoder at the place of run
// `runIndex`; the frames come numbered from the place's frame on.
bool FfmpegAudioSource::State::startRawRun (int64_t runIndex)
{
    if (runIndex < 0 || runIndex >= (int64_t) places.size())
        return false;
    const auto place = places[(size_t) runIndex];
    if (av_seek_frame (format, -1, place.byteOffset, AVSEEK_FLAG_BYTE) < 0 || ! resetParser())
        return false;
    if (! openDecoder())
    {
        opened = false;
        return false;
    }
    expectedOffset = runIndex > 0 ? place.byteOffset : -1;
    // What the decoder gives before its run is its pre-roll.
    discardBefore = std::max (discardBefore, runIndex * kRunFrames);
    run = runIndex;
    nextPlace = place;
    nextFrame = place.frame;
    positionKnown = true;
    runEnd = (runIndex + 1) * kRunFrames;
    runEnded = false;
    atEnd = false;
    return true;
}

// The next packet of the stream, into `packet`, as FFmpeg's own reading
// cuts it: the demuxer's packets (it steps over bytes that are no frame)
// through the codec's parser, which is drained at the demuxer's end.
// `wholeDemuxedPacket` tells that the packet is exactly one packet of the
// demuxer, at `byteOffset`, that the parser held nothing else for: a decode
// started there with a fresh parser is given the same packets from there
// on. AVERROR_EOF at the end of the stream.
int FfmpegAudioSource::State::nextRawPacket (bool& wholeDemuxedPacket, int64_t& byteOffset)
{
    wholeDemuxedPacket = false;
    byteOffset = -1;
    // A packet the parser gave, copied into `packet` (the parser keeps its own).
    const auto takeParsed = [this] (const uint8_t* out, int outSize)
    {
        av_packet_unref (packet);
        if (av_new_packet (packet, outSize) < 0)
            return AVERROR (ENOMEM);
        std::memcpy (packet->data, out, (size_t) outSize);
        packet->stream_index = streamIndex;
        return 0;
    };
    for (;;)
    {
        if (demuxed->data != nullptr && demuxedUsed < demuxed->size)
        {
            const uint8_t* in = demuxed->data + demuxedUsed;
            const int inSize = demuxed->size - demuxedUsed;
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2 (parser, parserContext, &out, &outSize, in, inSize, AV_NOPTS_VALUE,
                                               AV_NOPTS_VALUE, demuxed->pos);
            // A packet put together from what the parser held can come out
            // before any of this packet is used.
            if (used > 0)
                demuxedUsed += used;
            else if (outSize <= 0)
                demuxedUsed = demuxed->size; // no progress: the rest is dropped
            if (outSize <= 0)
                continue;
            wholeDemuxedPacket = in == demuxed->data && out == in && outSize == demuxed->size;
            byteOffset = demuxed->pos;
            return takeParsed (out, outSize);
        }

        if (! demuxEnded)
        {
            av_packet_unref (demuxed);
            demuxedUsed = 0;
            const int read = av_read_frame (format, demuxed);
            if (read >= 0)
            {
                if (demuxed->stream_index != streamIndex)
                    av_packet_unref (demuxed);
                else if (expectedOffset >= 0)
                {
                    // A run starts exactly where the decode that noted its
                    // place found its packet, or not at all.
                    if (demuxed->pos != expectedOffset)
                        return AVERROR_INVALIDDATA;
                    expectedOffset = -1;
                }
                continue;
            }
            // The file could not be read: where the demuxer stopped is not
            // where the stream ends, and this source never takes an end for
            // it (the error stays with the stream).
            if (const int failed = format->pb->error; failed < 0 && failed != AVERROR_EOF)
                return failed;
            // A header whose frame length cannot be: the demuxer stops there,
            // but the bytes after it are searched on for frames, as long as
            // each failure leaves the demuxer further on in the file.
            const int64_t at = avio_tell (format->pb);
            if (read != AVERROR_EOF && ! avio_feof (format->pb) && at > lastErrorAt)
            {
                lastErrorAt = at;
                continue;
            }
            demuxEnded = true;
            continue;
        }

        if (! parserDrained)
        {
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2 (parser, parserContext, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
            if (outSize > 0)
                return takeParsed (out, outSize);
            parserDrained = true;
        }
        return AVERROR_EOF;
    }
}

// Called as each packet goes to the decoder, numbered by the frames decoded
// before it: the next run's decoder starts at the last whole packet of the
// demuxer at least the pre-roll before the next run.
void FfmpegAudioSource::State::notePlace (bool wholeDemuxedPacket, int64_t byteOffset)
{
    const int64_t next = run + 1;
    if ((int64_t) places.size() > next)
        return;
    if (nextFrame <= next * kRunFrames - kSeekPrerollFrames)
    {
        if (wholeDemuxedPacket)
            nextPlace = { byteOffset, nextFrame };
        return;
    }
    places.push_back (nextPlace);
}

// ---------------------------------------------------------------------------

FfmpegAudioSource::FfmpegAudioSource (juce::InputStream& input)
    : state_ (std::make_unique<State> (input))
{
    // FFmpeg's own console messages would only reach stderr; a file that
    // cannot be decoded is reported through isOpen() and readBlock().
    static std::once_flag quiet;
    std::call_once (quiet, [] { av_log_set_level (AV_LOG_QUIET); });

    if (! state_->open())
        state_->opened = false;
}

FfmpegAudioSource::~FfmpegAudioSource() = default;

bool FfmpegAudioSource::isOpen() const noexcept { return state_->opened; }
int FfmpegAudioSource::getNumChannels() const noexcept { return state_->opened ? state_->channels : 0; }
int FfmpegAudioSource::getSampleRate() const noexcept { return state_->opened ? state_->rate : 0; }
uint64_t FfmpegAudioSource::getDurationHns() const noexcept { return state_->opened ? state_->durationHns : 0; }

FfmpegAudioSource::BlockResult FfmpegAudioSource::readBlock (juce::MemoryBlock& interleaved, int& frames, int64_t& startFrame)
{
    auto& s = *state_;
    frames = 0;
    if (! s.opened)
        return BlockResult::failed;
    if (s.raw && s.atEnd)
        return BlockResult::endOfStream;

    if (s.runEnded && ! s.continueWithNextRun())
        return BlockResult::failed;

    for (;;)
    {
        const int received = avcodec_receive_frame (s.codec, s.frame);
        if (received == 0)
        {
            const int count = s.frame->nb_samples;
            if (count < 1 || s.frame->ch_layout.nb_channels != s.channels || s.frame->sample_rate != s.rate
                || ! isSupportedSampleFormat ((AVSampleFormat) s.frame->format))
            {
                av_frame_unref (s.frame);
                // In a raw stream, bytes that only looked like a frame can
                // decode to something of another format: no audio of the
                // stream.
                if (s.raw)
                    continue;
                return BlockResult::failed; // the stream changed its format midway
            }

            if (! s.positionKnown)
            {
                auto pts = s.frame->pts != AV_NOPTS_VALUE ? s.frame->pts : s.frame->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE)
                {
                    av_frame_unref (s.frame);
                    return BlockResult::failed;
                }
                s.nextFrame = av_rescale_q (pts, s.stream->time_base, AVRational { 1, s.rate });
                s.positionKnown = true;
            }

            const int64_t frameStart = s.nextFrame;
            s.nextFrame += count;

            // The decoder's run ends inside this frame: the rest comes from
            // the next run's decoder.
            int inRun = count;
            if (frameStart + count >= s.runEnd)
            {
                inRun = (int) juce::jlimit<int64_t> (0, count, s.runEnd - frameStart);
                s.runEnded = true;
            }
            const int skip = (int) juce::jlimit<int64_t> (0, inRun, s.discardBefore - frameStart);
            const int kept = inRun - skip;
            if (kept == 0)
            {
                av_frame_unref (s.frame);
                if (s.runEnded && ! s.continueWithNextRun())
                    return BlockResult::failed;
                continue;
            }
            interleaved.setSize ((size_t) kept * (size_t) s.channels * sizeof (float), false);
            appendInterleaved (*s.frame, s.channels, skip, kept, static_cast<float*> (interleaved.getData()));
            av_frame_unref (s.frame);

            frames = kept;
            startFrame = frameStart + skip;
            return BlockResult::block;
        }

        if (received == AVERROR_EOF)
        {
            if (s.raw)
            {
                s.endFrame = s.nextFrame;
                s.atEnd = true;
            }
            return BlockResult::endOfStream;
        }

        if (received != AVERROR (EAGAIN))
        {
            // A frame the decoder could not make sense of: go on with the next
            // one (in a raw stream whatever the decoder says of it, as
            // FFmpeg's own decode of the file goes on).
            if (received == AVERROR_INVALIDDATA || (s.raw && received != AVERROR (ENOMEM)))
                continue;
            return BlockResult::failed;
        }

        if (s.flushed)
            return BlockResult::endOfStream;

        if (s.raw)
        {
            bool whole = false;
            int64_t offset = -1;
            const int got = s.nextRawPacket (whole, offset);
            if (got == AVERROR_EOF)
            {
                s.flushed = true;
                avcodec_send_packet (s.codec, nullptr);
                continue;
            }
            if (got < 0)
                return BlockResult::failed;
            s.notePlace (whole, offset);
            // A packet the decoder refuses, whatever it says of it, holds no
            // audio: the stream goes on with the next one, as FFmpeg's own
            // decode of the file goes on.
            const int sent = avcodec_send_packet (s.codec, s.packet);
            av_packet_unref (s.packet);
            if (sent == AVERROR (ENOMEM))
                return BlockResult::failed;
            continue;
        }

        const int read = av_read_frame (s.format, s.packet);
        if (read < 0)
        {
            if (read != AVERROR_EOF && ! avio_feof (s.format->pb))
                return BlockResult::failed;
            s.flushed = true;
            avcodec_send_packet (s.codec, nullptr);
            continue;
        }

        if (s.packet->stream_index == s.streamIndex)
        {
            const int sent = avcodec_send_packet (s.codec, s.packet);
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR (EAGAIN))
            {
                av_packet_unref (s.packet);
                return BlockResult::failed;
            }
        }
        av_packet_unref (s.packet);
    }
}

bool FfmpegAudioSource::seekToFrame (int64_t frame)
{
    auto& s = *state_;
    if (! s.opened)
        return false;

    frame = std::max<int64_t> (frame, 0);

    if (s.raw)
    {
        s.discardBefore = frame;
        if (s.endFrame >= 0 && frame >= s.endFrame)
        {
            s.atEnd = true;
            return true;
        }
        // From the last place known at or before the run that holds the
        // frame; the decode goes on through the runs after it as far as it
        // must, noting their places. The decoder already on its way in that
        // run, short of the frame, gives what a fresh start there would.
        const int64_t runIndex = std::min<int64_t> (frame / kRunFrames, (int64_t) s.places.size() - 1);
        if (! s.atEnd && ! s.flushed && ! s.runEnded && s.run == runIndex && s.nextFrame <= frame)
            return true;
        return s.startRawRun (runIndex);
    }

    if (s.containerSeeks && s.startRun (frame))
        return true;
    if (! s.opened)
        return false;

    // No usable index: decode forward from the start, in one run.
    if (! s.restartFromBeginning())
        return false;
    s.discardBefore = frame;
    return true;
}

bool FfmpegAudioSource::lengthIsEstimate() const noexcept
{
    return state_->opened && state_->raw && state_->endFrame < 0;
}

int64_t FfmpegAudioSource::countedFrames() const noexcept
{
    return state_->opened && state_->raw ? state_->endFrame : -1;
}

bool FfmpegAudioSource::walkToEnd()
{
    auto& s = *state_;
    if (! s.opened)
        return false;
    if (! s.raw)
        return true;
    if (s.endFrame < 0 && seekToFrame (std::numeric_limits<int64_t>::max()))
    {
        // Every frame is dropped: the one call decodes on to the end.
        juce::MemoryBlock unused;
        int frames = 0;
        int64_t start = 0;
        while (readBlock (unused, frames, start) == BlockResult::block)
        {
        }
    }
    return s.endFrame >= 0;
}

std::shared_ptr<const FfmpegStreamWalk> FfmpegAudioSource::walk() const
{
    const auto& s = *state_;
    if (! s.opened || ! s.raw || s.endFrame < 0)
        return nullptr;
    auto walk = std::make_shared<FfmpegStreamWalk>();
    walk->places = s.places;
    walk->frames = s.endFrame;
    return walk;
}

void FfmpegAudioSource::useWalk (const FfmpegStreamWalk& walk)
{
    auto& s = *state_;
    if (! s.opened || ! s.raw || walk.places.empty() || walk.frames < 0)
        return;
    // The places a decode notes are the same in every source of the same
    // bytes: the walk's go on from this source's own.
    if (walk.places.size() > s.places.size())
        s.places = walk.places;
    s.endFrame = walk.frames;
}
} // namespace plinova
