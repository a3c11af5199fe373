/*
 * Feeds single MP3 frames to libavcodec and copies the samples out as planar floats. One State
 * holds the codec context together with a packet and a frame that are reused from call to call.
 * The constructor allocates those two before restart(), which opens no codec without them;
 * decode() then sends one packet and takes at most one frame back.
 */
#include "platform/FfmpegMp3FrameDecoder.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

namespace plinova
{
struct FfmpegMp3FrameDecoder::State
{
    // FFmpeg's free functions accept null pointers, so a State whose setup failed partway is
    // released the same way.
    ~State()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
    }

    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

FfmpegMp3FrameDecoder::FfmpegMp3FrameDecoder() : state_ (std::make_unique<State>())
{
    // FFmpeg's own console messages would only reach stderr; a frame that
    // cannot be decoded is reported through decode().
    static std::once_flag quiet;
    // The log level is global to the process, so this also silences other FFmpeg users.
    std::call_once (quiet, [] { av_log_set_level (AV_LOG_QUIET); });

    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
    restart();
}

FfmpegMp3FrameDecoder::~FfmpegMp3FrameDecoder() = default;

bool FfmpegMp3FrameDecoder::isOpen() const noexcept
{
    return state_->codec != nullptr;
}

bool FfmpegMp3FrameDecoder::restart()
{
    auto& s = *state_;
    // Freeing nulls the pointer, so after a failure below isOpen() is false and decode() returns
    // -1.
    avcodec_free_context (&s.codec);
    if (s.packet == nullptr || s.frame == nullptr)
        return false;

    // The float decoder, whose samples need no conversion.
    const AVCodec* decoder = avcodec_find_decoder_by_name ("mp3float");
    if (decoder == nullptr)
        return false;
    s.codec = avcodec_alloc_context3 (decoder);
    if (s.codec == nullptr || avcodec_open2 (s.codec, decoder, nullptr) < 0)
    {
        avcodec_free_context (&s.codec);
        return false;
    }
    return true;
}

int FfmpegMp3FrameDecoder::decode (const uint8_t* bytes, int size, float* const* channels, int numChannels, int capacity)
{
    auto& s = *state_;
    if (s.codec == nullptr || size < 4 || numChannels < 1)
        return -1;

    // The decoder reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a
    // packet's end: the packet holds a padded copy.
    av_packet_unref (s.packet);
    if (av_new_packet (s.packet, size) < 0)
        return -1;
    std::memcpy (s.packet->data, bytes, (size_t) size);

    // The decoder takes its own reference to the data, so the packet can be emptied right away,
    // whatever the result.
    const int sent = avcodec_send_packet (s.codec, s.packet);
    av_packet_unref (s.packet);
    if (sent == AVERROR_INVALIDDATA)
        return 0;
    if (sent < 0)
        return -1;

    // EAGAIN means the decoder needs more input first, which counts as no samples, not as a
    // failure.
    const int received = avcodec_receive_frame (s.codec, s.frame);
    if (received == AVERROR (EAGAIN) || received == AVERROR_INVALIDDATA)
        return 0;
    if (received < 0)
        return -1;

    int given = 0;
    const int frameChannels = s.frame->ch_layout.nb_channels;
    if (s.frame->format == AV_SAMPLE_FMT_FLTP && frameChannels > 0)
    {
        // Samples beyond the capacity are dropped: 1152 decoded with room for 1000 give 1000.
        given = std::min (s.frame->nb_samples, capacity);
        // With a mono frame and two channels wanted, channel 1 reads plane min (1, 0) = 0.
        for (int ch = 0; ch < numChannels; ++ch)
            std::memcpy (channels[ch], s.frame->extended_data[std::min (ch, frameChannels - 1)], sizeof (float) * (size_t) given);
    }
    av_frame_unref (s.frame);
    return given;
}
} // namespace plinova
