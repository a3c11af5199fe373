/*
 * Opens a reader for a region and resamples it block by block. Positions and counts are in output
 * frames; each read maps them to a span of source frames, fetches what the buffer lacks and
 * interpolates between neighbours. The buffer carries over between reads, because consecutive
 * spans overlap.
 */
#include "residency/host/FileDecoderService.h"

#include "residency/LoopRegion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plinova::host
{
std::unique_ptr<IRegionDecode> FileDecoderService::openRegion (uint64_t mediaRef, int64_t startFrame, int64_t frames)
{
    auto reader = readers_.open (mediaRef);
    // The negated tests refuse NaN as well. The session keeps the rate found here, even if the
    // referenced one changes later.
    if (reader == nullptr || ! (reader->sampleRate() > 0.0) || ! (rate_ > 0.0))
        return {};
    return std::make_unique<Session> (std::move (reader), rate_, channels_, startFrame, frames);
}

std::unique_ptr<IRegionDecode> FileDecoderService::openLoopRegion (uint64_t mediaRef, const LoopRegion& region)
{
    // Runs from the head's end to the loop's end: headEnd 1000, loopStart 4000 and loopLength 2000
    // give 5000 frames from 1000.
    return openRegion (mediaRef, region.headEnd, region.loopStart + region.loopLength - region.headEnd);
}

FileDecoderService::Session::Session (std::unique_ptr<IAudioFileReader> reader, double outRate, int32_t channels,
                                      int64_t startFrame, int64_t frameCount)
    : reader_ (std::move (reader)), channels_ (std::clamp (channels, 1, 8)),
      startFrame_ (std::max<int64_t> (0, startFrame)), frameCount_ (std::max<int64_t> (0, frameCount)),
      ratio_ (reader_->sampleRate() / outRate), sourceChannels_ (std::max (1, reader_->numChannels()))
{
    buffer_.reserve ((size_t) sourceChannels_ * (size_t) (ratio_ * 8192.0 + 4.0));
}

int64_t FileDecoderService::Session::read (float* destination, int64_t n)
{
    if (position_ >= frameCount_)
        return 0;
    if (destination == nullptr || n <= 0)
        return 0;
    n = std::min (n, frameCount_ - position_);

    const int sc = sourceChannels_;
    const auto e = (int64_t) ((double) (startFrame_ + position_) * ratio_);
    const auto d = (int64_t) std::ceil ((double) (startFrame_ + position_ + n) * ratio_);
    // One frame more than the span, as interpolation needs a right-hand neighbour. At ratio 0.5,
    // output frames 5 to 9 give e = 2, d = 5 and 4 source frames.
    const int64_t need = d - e + 1;

    // Keep what the buffer already holds from e on.
    int64_t kept = 0;
    if (bufferStart_ >= 0 && e >= bufferStart_ && e < bufferStart_ + bufferFrames_)
    {
        kept = bufferStart_ + bufferFrames_ - e;
        kept = std::min (kept, need);
        // Moved to the front before the resize, which may shrink the buffer and cut these frames
        // off. The ranges can overlap, hence memmove.
        std::memmove (buffer_.data(), buffer_.data() + (size_t) ((e - bufferStart_) * sc), (size_t) (kept * sc) * sizeof (float));
    }
    buffer_.resize ((size_t) (need * sc));
    int64_t have = kept;
    if (have < need && sourceEnded_.load() == 0)
    {
        const auto got = reader_->read (buffer_.data() + (size_t) (have * sc), e + have, need - have);
        if (got < 0)
        {
            // Forgets the buffer but leaves the position, so another call tries the same frames
            // again.
            bufferStart_ = -1;
            bufferFrames_ = 0;
            buffer_.clear();
            return -1;
        }
        have += got;
    }
    if (have < need)
    {
        // A short read counts as the end of the source, and the reader is not asked again. The gap
        // repeats the last frame held, or is silent when there is none.
        sourceEnded_.store (1);
        for (int64_t f = have; f < need; ++f)
            for (int c = 0; c < sc; ++c)
                buffer_[(size_t) (f * sc + c)] = have > 0 ? buffer_[(size_t) ((have - 1) * sc + c)] : 0.0f;
    }
    bufferStart_ = e;
    bufferFrames_ = need;

    for (int64_t i = 0; i < n; ++i)
    {
        const double u = (double) (startFrame_ + position_ + i) * ratio_ - (double) e;
        const auto w = std::clamp<int64_t> ((int64_t) u, 0, need - 1);
        // Capped at the last buffered frame, so the right-hand neighbour never lies outside the
        // buffer.
        const auto w1 = std::min<int64_t> (w + 1, d - e);
        const auto t = (float) (u - (double) w);
        for (int j = 0; j < channels_; ++j)
        {
            // Mono feeds every output channel. Otherwise outputs beyond the source repeat its last
            // channel: stereo into four gives 0, 1, 1, 1.
            const int src = sc == channels_ ? j : (sc == 1 ? 0 : std::min (j, sc - 1));
            const float a = buffer_[(size_t) (w * sc + src)];
            const float b = buffer_[(size_t) (w1 * sc + src)];
            destination[i * channels_ + j] = a + (b - a) * t;
        }
    }

    position_ += n;
    // This block is returned whole, padding included; cutting the region here makes the next read
    // return 0.
    if (sourceEnded_.load() != 0 && position_ < frameCount_)
        frameCount_ = position_;
    return n;
}
} // namespace plinova::host
