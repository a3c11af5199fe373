#include "engine/Voice.h"

#include "engine/SampleBuffer.h"
#include "engine/TailStream.h"
#include "engine/UsableGain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace plinova
{
namespace
{
    int64_t sourceEnd (const SampleBuffer& b, int64_t trimEnd) noexcept
    {
        const int64_t frames = b.audio.getNumSamples();
        return (trimEnd >= 0 && trimEnd < frames) ? trimEnd : frames;
    }

    void releaseCount (SampleBuffer* b) noexcept
    {
        if (b != nullptr)
            b->activeVoices.fetch_sub (1, std::memory_order_acq_rel);
    }

    // Asks the processor to bring `count` samples from `data` on into its
    // caches: what the voice reads in its next block. Sixty-four voices read
    // 128 separate streams, more than the hardware's own prefetch follows, so
    // without this every block would wait for memory.
    void prefetchSamples (const float* data, int64_t count) noexcept
    {
        constexpr int64_t lineFloats = 64 / (int64_t) sizeof (float);
        constexpr int64_t mostFloats = 512;
        const auto n = std::min (count, mostFloats);
        for (int64_t k = 0; k < n; k += lineFloats)
            __builtin_prefetch (data + k, 0, 1);
        if (n > 0)
            __builtin_prefetch (data + n - 1, 0, 1);
    }
} // namespace

int64_t Voice::playableFrames (const SampleBuffer* b, int64_t start, int64_t end) noexcept
{
    if (b == nullptr || b->audio.getNumChannels() <= 0 || b->audio.getNumSamples() <= 0)
        return 0;
    const auto first = std::max<int64_t> (0, start);
    const auto last = sourceEnd (*b, end >= 0 ? end : -1);
    return std::max<int64_t> (0, last - first);
}

void Voice::copyCartFields (int32_t cart, float newGain, int32_t fadeIn, int32_t fadeOut, bool loop, int32_t group,
                            int32_t bus, int32_t newRole, bool toPhones) noexcept
{
    // Only the thread that plays the voice starts it; others only read.
    token.store (token.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    cartId.store (cart, std::memory_order_relaxed);
    exclusiveGroup = group;
    looping = loop;
    gain = gainTarget = usableGain (newGain);
    gainStep = 0.0f;
    duckGain = duckTarget = 1.0f;
    duckDownStep = duckUpStep = 0.0f;
    fadeInFrames = fadeInRemaining = std::max (0, fadeIn);
    fadeOutFrames = std::max (0, fadeOut);
    fadeOutRemaining = 0;
    outputBus = std::max (0, bus);
    cueToHeadphones = toPhones;
    role = newRole;
    graceRemaining = -1;
    sourceRate = 0.0;
    fracPosition = 0.0f;
}

bool Voice::startFromBuffer (SampleBuffer* newBuffer, int32_t cart, float newGain, int32_t fadeIn, int32_t fadeOut,
                             bool loop, int32_t group, int64_t start, int64_t end, int32_t bus, int32_t newRole,
                             bool toPhones, TailStream* newTail) noexcept
{
    letGoOfSources();
    buffer = newBuffer; // the caller's count becomes ours
    copyCartFields (cart, newGain, fadeIn, fadeOut, loop, group, bus, newRole, toPhones);
    trimStart = std::max<int64_t> (0, start);
    trimEnd = end >= 0 ? end : -1;
    position.store (trimStart, std::memory_order_relaxed);

    if (buffer == nullptr || playableFrames (buffer, trimStart, trimEnd) <= 0)
    {
        releaseCount (buffer);
        buffer = nullptr;
        TailStream::release (newTail);
        state.store (idle, std::memory_order_release);
        return false;
    }
    // Only a head has a rest to go on with (the caller's count becomes ours).
    if (buffer->isHead)
        tail = newTail;
    else
        TailStream::release (newTail);
    timelineOffset.store (buffer->isHead ? buffer->headStartFrame : 0, std::memory_order_relaxed);
    state.store (playing, std::memory_order_release);
    return true;
}

bool Voice::startFromFullGrant (const FullRegion& region, const GrantHold& grant, int32_t cart, float newGain,
                                int32_t fadeIn, int32_t fadeOut, bool loop, int32_t group, int32_t bus, int32_t newRole,
                                bool toPhones) noexcept
{
    letGoOfSources();
    grantCue = grant.cue;
    grantHost = grant.host;
    grantRelease = grant.release;
    grantContext = grant.context;
    holdsGrant.store (true, std::memory_order_relaxed);
    copyCartFields (cart, newGain, fadeIn, fadeOut, loop, group, bus, newRole, toPhones);
    trimStart = 0;
    trimEnd = -1;
    position.store (0, std::memory_order_relaxed);
    sourceRate = region.sampleRate;

    if (region.samples == nullptr || region.channels < 1 || region.frames < 1)
    {
        giveBackGrant();
        state.store (idle, std::memory_order_release);
        return false;
    }
    fullData = region.samples;
    fullChannels = region.channels;
    fullFrames = region.frames;
    state.store (playing, std::memory_order_release);
    return true;
}

bool Voice::startFromHeadGrant (const FullRegion& head, uint64_t stream, const GrantHold& grant, const HeadHooks& hooks,
                                int32_t cart, float newGain, int32_t fadeIn, int32_t fadeOut, bool loop, int32_t group,
                                int32_t bus, int32_t newRole, bool toPhones, TailStream* newTail) noexcept
{
    if (! startFromFullGrant (head, grant, cart, newGain, fadeIn, fadeOut, false, group, bus, newRole, toPhones))
    {
        TailStream::release (newTail);
        return false;
    }
    looping = loop && stream == 0;
    headHooks = hooks;
    streamHandle = stream;
    awaitingContinuation = stream == 0;
    streamChunkFill = streamChunkPos = 0;
    streamFramesTaken = 0;
    streamStarved = false;
    // Half a second past the head's end to find a continuation.
    graceRemaining = (int32_t) (deviceRate * 0.5);
    // The rest of the cue from the file, on the head's own timeline. It
    // starts a crossfade's length before the head ends and the head fades
    // into it: the planner decoded the head, and for a file at another rate
    // its resampling differs from the stream's a little.
    if (newTail != nullptr && awaitingContinuation && ! looping && std::abs (newTail->rate() - head.sampleRate) <= 1.0)
    {
        tail = newTail;
        const int64_t fade = tail->takeoverCrossfade() > 0 ? tail->takeoverCrossfade() : defaultHandoffCrossfade;
        tailJoinFrames = (int32_t) std::min (fade, head.frames / 2);
        tailOrigin = head.frames - tailJoinFrames;
        tail->startAfter (tailOrigin);
    }
    else
    {
        TailStream::release (newTail);
    }
    return true;
}

void Voice::pollContinuation() noexcept
{
    if (! awaitingContinuation || state.load (std::memory_order_relaxed) != playing || headHooks.continuation == nullptr)
        return;
    // While the head fades into its stream, the voice stays as it is; what
    // the planner has then takes over from the stream.
    if (tail != nullptr && ! fromTail && tailFramesTaken > 0)
        return;
    if (headHooks.progress != nullptr)
        headHooks.progress (headHooks.context);
    Continuation c;
    headHooks.continuation (headHooks.context, c);
    // Once the voice plays on from its own tail, an armed stream (which
    // starts at the head's end) comes too late; only a full region, on the
    // head's timeline, can take over where the voice is.
    if (c.kind == 2 && ! fromTail && c.stream != 0 && headHooks.pull != nullptr && headHooks.ended != nullptr)
    {
        streamHandle = c.stream;
        streamFramesTaken = 0;
        awaitingContinuation = false;
        letGoOfTail();
    }
    else if (c.kind == 1 && c.samples != nullptr && c.frames > 0 && c.channels >= 1 && c.channels <= 8)
    {
        fullData = c.samples;
        fullFrames = c.frames;
        fullChannels = c.channels;
        awaitingContinuation = false;
        // Played on from its own stream, the voice fades from that over to
        // the region: the planner decoded the region, and for a file at
        // another rate its resampling differs from the stream's a little.
        if (fromTail && tail != nullptr)
        {
            tailFadeTotal = tailFadeRemaining = tail->takeoverCrossfade() > 0 ? tail->takeoverCrossfade() : defaultHandoffCrossfade;
            streamStarved = false;
        }
        else
        {
            letGoOfTail();
        }
    }
}

void Voice::crossfadeFromTail (int64_t pos, float& l, float& r) noexcept
{
    float tl = 0.0f, tr = 0.0f;
    if (! tailFrameAt (pos - tailOrigin, tl, tr))
    {
        letGoOfTail();
        return;
    }
    const float w = (float) tailFadeRemaining / (float) tailFadeTotal;
    l = w * tl + (1.0f - w) * l;
    r = w * tr + (1.0f - w) * r;
    if (--tailFadeRemaining <= 0)
        letGoOfTail();
}

void Voice::fadeIntoTail (int64_t pos, float& l, float& r) noexcept
{
    float tl = 0.0f, tr = 0.0f;
    if (! tailFrameAt (pos - tailOrigin, tl, tr))
        return; // not there yet: the head alone
    const float w = (float) (tailOrigin + tailJoinFrames - pos) / (float) tailJoinFrames;
    l = w * l + (1.0f - w) * tl;
    r = w * r + (1.0f - w) * tr;
}

bool Voice::tailFrameAt (int64_t index, float& l, float& r) noexcept
{
    // Frames passed by (not there when the voice was at them) are dropped.
    while (tailFramesTaken <= index)
    {
        const float* tl = nullptr;
        const float* tr = nullptr;
        if (takeTailRun (1, tl, tr) == 0)
            return false;
        if (tailFramesTaken++ == index)
        {
            l = *tl;
            r = *tr;
            return true;
        }
    }
    return false;
}

bool Voice::nextStreamFrame (float& l, float& r) noexcept
{
    if (streamChunkPos >= streamChunkFill)
    {
        streamChunkPos = 0;
        streamChunkFill = (int32_t) headHooks.pull (headHooks.context, streamHandle, streamChunk,
                                                    streamChunkFrames * 2 / std::max (1, fullChannels));
        if (streamChunkFill <= 0)
        {
            streamChunkFill = 0;
            return false;
        }
    }
    const float* frame = streamChunk + streamChunkPos * fullChannels;
    l = frame[0];
    r = frame[fullChannels > 1 ? 1 : 0];
    ++streamChunkPos;
    return true;
}

bool Voice::streamFrameAt (int64_t index, float& l, float& r) noexcept
{
    while (streamFramesTaken <= index)
    {
        float nextL = 0.0f, nextR = 0.0f;
        if (! nextStreamFrame (nextL, nextR))
            return false;
        streamPrevious[0] = streamLatest[0];
        streamPrevious[1] = streamLatest[1];
        streamLatest[0] = nextL;
        streamLatest[1] = nextR;
        ++streamFramesTaken;
    }
    const float* frame = index == streamFramesTaken - 1 ? streamLatest : streamPrevious;
    l = frame[0];
    r = frame[1];
    return true;
}

void Voice::setGainTarget (float target, double rate) noexcept
{
    gainTarget = usableGain (target);
    const auto steps = std::max (1, (int) (rate * 0.01));
    gainStep = (gainTarget - gain) / (float) steps;
}

void Voice::release() noexcept
{
    int32_t expected = playing;
    if (! state.compare_exchange_strong (expected, releasing, std::memory_order_acq_rel))
        return;
    if (fadeOutFrames <= 0)
        finish();
    else
        fadeOutRemaining = fadeOutFrames;
}

void Voice::stopNow() noexcept
{
    finish();
}

bool Voice::beginHandoff (SampleBuffer* full, int64_t pos, int32_t crossfade) noexcept
{
    if (full == nullptr || state.load (std::memory_order_relaxed) != playing || handoffState != 0 || buffer == nullptr)
        return false;
    handoffBuffer = full; // the caller's count becomes ours
    crossfadeTotal = crossfadeRemaining = crossfade <= 0 ? defaultHandoffCrossfade : crossfade;
    const int64_t fullFrames = full->audio.getNumSamples();
    handoffStartPosition = fullFrames < 2 ? 0 : std::min (std::max<int64_t> (0, pos), fullFrames - 1);
    handoffOffset = 0;
    handoffState = 1;
    return true;
}

void Voice::cancelHandoff() noexcept
{
    releaseCount (handoffBuffer);
    clearHandoff();
}

void Voice::clearHandoff() noexcept
{
    handoffBuffer = nullptr;
    handoffState = 0;
    crossfadeTotal = crossfadeRemaining = 0;
    handoffStartPosition = handoffOffset = 0;
}

void Voice::giveBackGrant() noexcept
{
    if (holdsGrant.load (std::memory_order_relaxed) && grantRelease != nullptr)
        grantRelease (grantContext, grantCue, grantHost, 0);
    holdsGrant.store (false, std::memory_order_relaxed);
    grantCue = grantHost = grantContext = nullptr;
    grantRelease = nullptr;
}

void Voice::letGoOfTail() noexcept
{
    TailStream::release (tail);
    tail = nullptr;
    fromTail = false;
    tailFadeTotal = tailFadeRemaining = 0;
    tailJoinFrames = 0;
    tailOrigin = 0;
    tailFramesTaken = 0;
    streamChunkFill = streamChunkPos = 0;
    streamStarved = false;
}

int Voice::takeTailRun (int wanted, const float*& left, const float*& right) noexcept
{
    // The chunk holds the two channels one after the other.
    if (streamChunkPos >= streamChunkFill)
    {
        streamChunkPos = 0;
        streamChunkFill = tail->read (streamChunk, streamChunk + streamChunkFrames, streamChunkFrames);
        if (streamChunkFill <= 0)
        {
            streamChunkFill = 0;
            return 0;
        }
    }
    const int n = std::min (wanted, streamChunkFill - streamChunkPos);
    left = streamChunk + streamChunkPos;
    right = streamChunk + streamChunkFrames + streamChunkPos;
    streamChunkPos += n;
    return n;
}

void Voice::letGoOfSources() noexcept
{
    letGoOfTail();
    timelineOffset.store (0, std::memory_order_relaxed);
    releaseCount (buffer);
    buffer = nullptr;
    cancelHandoff();
    giveBackGrant();
    awaitingContinuation = false;
    streamHandle = 0;
    headHooks = {};
    streamChunkFill = streamChunkPos = 0;
    streamFramesTaken = 0;
    fullData = nullptr;
    fullChannels = 0;
    fullFrames = 0;
}

void Voice::finish() noexcept
{
    letGoOfSources();
    state.store (idle, std::memory_order_release);
}

Voice::Outputs Voice::outputsFor (juce::AudioBuffer<float>& work, const Destination& dest) const noexcept
{
    const int workChannels = work.getNumChannels();
    auto channelOrNull = [&] (int ch) -> float* { return (ch >= 0 && ch < workChannels) ? work.getWritePointer (ch) : nullptr; };
    Outputs o;
    o.busLeft = channelOrNull (dest.busLeft);
    o.busRight = dest.busRight != dest.busLeft ? channelOrNull (dest.busRight) : nullptr;
    o.phonesLeft = channelOrNull (dest.phonesLeft);
    o.phonesRight = dest.phonesRight != dest.phonesLeft ? channelOrNull (dest.phonesRight) : nullptr;
    return o;
}

inline bool Voice::nextGain (int32_t st, float& g) noexcept
{
    if (gainStep != 0.0f)
    {
        gain += gainStep;
        if ((gainStep > 0.0f && gain >= gainTarget) || (gainStep < 0.0f && gain <= gainTarget))
        {
            gain = gainTarget;
            gainStep = 0.0f;
        }
    }

    float factor = gain;
    if (fadeInRemaining > 0)
    {
        factor *= 1.0f - (float) fadeInRemaining / (float) fadeInFrames;
        --fadeInRemaining;
    }

    if (st == releasing)
    {
        if (fadeOutFrames < 1 || fadeOutRemaining < 1)
            return false;
        factor *= (float) fadeOutRemaining / (float) fadeOutFrames;
        --fadeOutRemaining;
    }

    if (duckGain > duckTarget)
        duckGain = std::max (duckTarget, duckGain - duckDownStep);
    else if (duckGain < duckTarget)
        duckGain = std::min (duckTarget, duckGain + duckUpStep);

    g = factor * duckGain;
    return true;
}

inline bool Voice::shapeAndMix (float l, float r, int32_t st, int f, const Outputs& o) noexcept
{
    float g;
    if (! nextGain (st, g))
        return false;
    const float outL = g * l;
    const float outR = g * r;
    if (o.busLeft != nullptr)
    {
        if (o.busRight != nullptr)
        {
            o.busLeft[f] += outL;
            o.busRight[f] += outR;
        }
        else
        {
            o.busLeft[f] += 0.5f * (outL + outR);
        }
    }
    if (o.phonesLeft != nullptr)
    {
        if (o.phonesRight != nullptr)
        {
            o.phonesLeft[f] += outL;
            o.phonesRight[f] += outR;
        }
        else
        {
            o.phonesLeft[f] += 0.5f * (outL + outR);
        }
    }
    return true;
}

template <typename GainAt>
void Voice::mixFrames (const float* srcL, const float* srcR, GainAt gainAt, int frame, int count, const Outputs& o) noexcept
{
    // out[k] += gain * in[k], a multiply and an add per sample as in the
    // per-frame path, so the vector code gives the same bits.
    auto addMono = [count, gainAt] (float* __restrict out, const float* __restrict left, const float* __restrict right)
    {
        for (int k = 0; k < count; ++k)
            out[k] += 0.5f * (gainAt (k) * left[k] + gainAt (k) * right[k]);
    };
    auto addStereo = [count, gainAt] (float* __restrict outL, float* __restrict outR, const float* __restrict left,
                                      const float* __restrict right)
    {
        for (int k = 0; k < count; ++k)
        {
            outL[k] += gainAt (k) * left[k];
            outR[k] += gainAt (k) * right[k];
        }
    };

    for (float* const left : { o.busLeft, o.phonesLeft })
    {
        if (left == nullptr)
            continue;
        float* const right = left == o.busLeft ? o.busRight : o.phonesRight;
        if (right != nullptr)
            addStereo (left + frame, right + frame, srcL, srcR);
        else
            addMono (left + frame, srcL, srcR);
    }
}

int Voice::mixRun (const float* left, const float* right, int count, bool steady, int32_t st, int frame,
                   const Outputs& o) noexcept
{
    // Steady: nothing changes the gain from frame to frame, so the run is
    // mixed in one branch-free loop with the arithmetic of the per-frame path.
    if (steady)
    {
        mixSteady (left, right, gain * duckGain, frame, count, o);
        return count;
    }
    // Shaped: the gain of each frame is worked out as the per-frame path
    // does (a gain ramp, a fade, ducking); the frames are then mixed in one
    // loop.
    std::array<float, maxShapedFrames> gains;
    int shaped = 0;
    while (shaped < count && nextGain (st, gains[(size_t) shaped]))
        ++shaped;
    mixShaped (left, right, gains.data(), frame, shaped, o);
    return shaped;
}

void Voice::mixSteady (const float* srcL, const float* srcR, float g, int frame, int count, const Outputs& o) noexcept
{
    mixFrames (srcL, srcR, [g] (int) { return g; }, frame, count, o);
}

void Voice::mixShaped (const float* srcL, const float* srcR, const float* gains, int frame, int count, const Outputs& o) noexcept
{
    mixFrames (srcL, srcR, [gains] (int k) { return gains[k]; }, frame, count, o);
}

void Voice::render (juce::AudioBuffer<float>& work, int startFrame, int frames, const Destination& dest) noexcept
{
    if (state.load (std::memory_order_relaxed) == idle)
        return;
    if (fullData != nullptr)
    {
        pollContinuation();
        renderFullGrant (work, startFrame, frames, dest);
    }
    else
        renderPlainBuffer (work, startFrame, frames, dest);
}

void Voice::renderFullGrant (juce::AudioBuffer<float>& work, int startFrame, int frames, const Destination& dest) noexcept
{
    const auto st = state.load (std::memory_order_relaxed);
    const bool wasPlaying = st == playing;
    const Outputs outs = outputsFor (work, dest);
    const int channels = fullChannels;
    const int rightOffset = channels > 1 ? 1 : 0;

    const bool resample = std::isfinite (sourceRate) && std::isfinite (deviceRate) && sourceRate > 0.0 && deviceRate > 0.0
                       && std::abs (sourceRate - deviceRate) > 1.0;
    const double step = resample ? std::clamp (sourceRate / deviceRate, 1.0 / 64.0, 64.0) : 1.0;

    int64_t pos = position.load (std::memory_order_relaxed);
    double frac = fracPosition;
    bool ended = false;
    // One output frame on: a source frame, or the resampling step.
    auto advance = [&] {
        if (! resample)
        {
            ++pos;
            return;
        }
        frac += step;
        const auto whole = (int64_t) frac;
        pos += whole;
        frac -= (double) whole;
    };

    for (int i = 0; i < frames; ++i)
    {
        if (pos >= fullFrames && streamHandle != 0)
        {
            // Past the head: the armed stream carries on where it ends, at
            // the head's rate, resampled like the head when the device runs
            // at another rate.
            const int64_t index = pos - fullFrames;
            float l = 0.0f, r = 0.0f;
            bool have = streamFrameAt (index, l, r);
            bool streamOver = false;
            if (! have)
                streamOver = headHooks.ended != nullptr && headHooks.ended (headHooks.context, streamHandle);
            else if (resample)
            {
                float nextL = l, nextR = r;
                if (streamFrameAt (index + 1, nextL, nextR))
                {
                    const auto t = (float) frac;
                    l += (nextL - l) * t;
                    r += (nextR - r) * t;
                }
                else if (headHooks.ended == nullptr || ! headHooks.ended (headHooks.context, streamHandle))
                {
                    have = false; // the frame to read towards is not there yet
                }
            }
            if (streamOver
                || ! mixStreamFrame (have, l, r, st, startFrame + i, outs, [this] {
                       if (headHooks.underruns != nullptr)
                           headHooks.underruns->fetch_add (1, std::memory_order_relaxed);
                   }))
            {
                ended = true;
                break;
            }
            if (have)
                advance();
            continue;
        }
        if (pos >= fullFrames && awaitingContinuation && tail != nullptr && ! resample)
        {
            // The head is played and the planner has nothing to follow it
            // yet: the rest of the cue comes from its own stream, and the
            // position waits where that stream starves.
            fromTail = true;
            float tl = 0.0f, tr = 0.0f;
            const bool have = tailFrameAt (pos - tailOrigin, tl, tr);
            if ((! have && tail->isOver())
                || ! mixStreamFrame (have, tl, tr, st, startFrame + i, outs, [this] { tail->noteUnderrun(); }))
            {
                ended = true;
                break;
            }
            if (have)
                ++pos;
            continue;
        }
        if (pos >= fullFrames && awaitingContinuation && wasPlaying && graceRemaining > 0)
        {
            // The head is played and nothing follows yet: silence while the
            // continuation is looked for, until the grace runs out.
            --graceRemaining;
            continue;
        }
        if (pos >= fullFrames)
        {
            // A looped cue fading out goes round as it played: its fade,
            // not the loop's end, ends it.
            if (looping)
            {
                pos = 0;
                frac = 0.0;
            }
            else
            {
                ended = true;
                break;
            }
        }

        const float* frame = fullData + pos * channels;
        float l = frame[0];
        float r = frame[rightOffset];
        if (resample)
        {
            const float* next = pos + 1 < fullFrames ? frame + channels : frame;
            const auto t = (float) frac;
            l += (next[0] - l) * t;
            r += (next[rightOffset] - r) * t;
        }
        if (tailFadeRemaining > 0)
            crossfadeFromTail (pos, l, r);
        else if (tailJoinFrames > 0 && awaitingContinuation && tail != nullptr && ! resample && pos >= tailOrigin)
            fadeIntoTail (pos, l, r);

        if (! shapeAndMix (l, r, st, startFrame + i, outs))
        {
            ended = true;
            break;
        }

        advance();
    }

    position.store (pos, std::memory_order_relaxed);
    fracPosition = (float) frac;
    if (ended)
        finish();
}

void Voice::renderPlainBuffer (juce::AudioBuffer<float>& work, int startFrame, int frames, const Destination& dest) noexcept
{
    const auto st = state.load (std::memory_order_relaxed);

    // Stream and head sources are not played by this voice type yet; a voice
    // without a usable plain buffer has nothing to render.
    if (buffer == nullptr || buffer->audio.getNumSamples() <= 0 || buffer->audio.getNumChannels() <= 0)
    {
        finish();
        return;
    }

    int64_t pos = position.load (std::memory_order_relaxed);
    if (tail != nullptr)
        tail->setLooping (looping);

    if (handoffState == 1)
    {
        if (handoffBuffer != nullptr && handoffBuffer->audio.getNumSamples() > 0 && handoffBuffer->audio.getNumChannels() > 0)
        {
            handoffOffset = buffer->headStartFrame + handoffStartPosition - handoffBuffer->headStartFrame - pos;
            handoffState = 2;
        }
        else
        {
            cancelHandoff();
        }
    }

    const Outputs outs = outputsFor (work, dest);

    const float* srcL = nullptr;
    const float* srcR = nullptr;
    int64_t end = 0;
    auto bindSource = [&]
    {
        srcL = buffer->audio.getReadPointer (0);
        srcR = buffer->audio.getNumChannels() > 1 ? buffer->audio.getReadPointer (1) : srcL;
        end = sourceEnd (*buffer, trimEnd);
    };
    bindSource();

    const float* fullL = nullptr;
    const float* fullR = nullptr;
    int64_t handoffFrames = 0;
    if (handoffState == 2)
    {
        fullL = handoffBuffer->audio.getReadPointer (0);
        fullR = handoffBuffer->audio.getNumChannels() > 1 ? handoffBuffer->audio.getReadPointer (1) : fullL;
        handoffFrames = handoffBuffer->audio.getNumSamples();
    }

    auto switchToFull = [&]
    {
        releaseCount (buffer);
        buffer = handoffBuffer;
        pos += handoffOffset;
        // A looped cue goes round from its start on the full buffer's timeline.
        trimStart = std::max<int64_t> (0, trimStart + handoffOffset);
        clearHandoff();
        letGoOfTail();
        timelineOffset.store (buffer->isHead ? buffer->headStartFrame : 0, std::memory_order_relaxed);
        bindSource();
    };

    // One frame of the crossfade onto the full buffer: (l, r) of the source
    // played so far at pos, mixed towards the full buffer's frame there.
    auto crossfadeFrame = [&] (float& l, float& r)
    {
        const int32_t n = crossfadeRemaining;
        const float w = (float) n / (float) crossfadeTotal;
        const int64_t fp = pos + handoffOffset;
        float fl = 0.0f, fr = 0.0f;
        if (fp >= 0 && fp < handoffFrames)
        {
            fl = fullL[fp];
            fr = fullR[fp];
        }
        l = w * l + (1.0f - w) * fl;
        r = w * r + (1.0f - w) * fr;
        crossfadeRemaining = n - 1;
        return n <= 1;
    };

    bool ended = false;
    for (int i = 0; i < frames;)
    {
        if (pos >= end && tail != nullptr && buffer->isHead)
        {
            // Past the head: the rest of the cue comes from its stream, on
            // the head's timeline, until a hand-off takes the voice onto the
            // full buffer.
            fromTail = true;
            const float* tl = nullptr;
            const float* tr = nullptr;
            if (handoffState == 2)
            {
                // A stream that has nothing at hand ends the crossfade: the
                // full buffer holds everything from here.
                if (takeTailRun (1, tl, tr) == 0)
                {
                    switchToFull();
                    continue;
                }
                float l = *tl, r = *tr;
                const bool done = crossfadeFrame (l, r);
                if (! shapeAndMix (l, r, st, startFrame + i, outs))
                {
                    ended = true;
                    break;
                }
                ++pos;
                ++i;
                if (done)
                    switchToFull();
                continue;
            }

            const bool steady = isGainSteady (st);
            const int count = takeTailRun (steady ? frames - i : std::min (frames - i, maxShapedFrames), tl, tr);
            if (count == 0)
            {
                if (tail->atLapEnd())
                {
                    // A looped cue's pass is over: it goes round from its
                    // head, in memory, while the stream's next lap fills.
                    if (! looping)
                    {
                        ended = true; // its loop was turned off: the cue's own end
                        break;
                    }
                    tail->passLapEnd();
                    fromTail = false;
                    streamStarved = false;
                    pos = trimStart;
                    continue;
                }
                if (tail->isOver())
                {
                    ended = true; // the cue's own end
                    break;
                }
                // Starved: silence for the rest of the block while the gains
                // and fades move on; the position waits for the stream.
                if (! streamStarved)
                    tail->noteUnderrun();
                streamStarved = true;
                float g = 0.0f;
                for (; i < frames; ++i)
                    if (! nextGain (st, g))
                    {
                        ended = true;
                        break;
                    }
                break;
            }
            streamStarved = false;
            const int mixed = mixRun (tl, tr, count, steady, st, startFrame + i, outs);
            i += mixed;
            pos += mixed;
            if (mixed < count)
            {
                ended = true; // the release fade is over
                break;
            }
            continue;
        }
        if (pos >= end)
        {
            if (handoffState == 2)
                switchToFull();
            else if (looping) // fading out too: the fade ends it
                pos = trimStart;
            if (pos >= end || pos < 0)
            {
                ended = true;
                break;
            }
        }

        // Without a hand-off the frames go in runs: up to the block's or
        // the source's end while nothing changes the gain, else a shaped
        // stretch at a time.
        if (handoffState == 0)
        {
            const bool steady = isGainSteady (st);
            const int count = (int) std::min<int64_t> ({ frames - i, end - pos, steady ? (int64_t) frames : (int64_t) maxShapedFrames });
            const int mixed = mixRun (srcL + pos, srcR + pos, count, steady, st, startFrame + i, outs);
            i += mixed;
            pos += mixed;
            if (mixed < count)
            {
                ended = true; // the release fade is over
                break;
            }
            continue;
        }

        float l = srcL[pos];
        float r = srcR[pos];

        if (handoffState == 2 && crossfadeFrame (l, r))
            switchToFull();

        if (! shapeAndMix (l, r, st, startFrame + i, outs))
        {
            ended = true;
            break;
        }
        ++pos;
        ++i;
    }

    position.store (pos, std::memory_order_relaxed);
    if (ended)
    {
        finish();
        return;
    }
    if (pos >= end)
        return;
    const auto next = std::min<int64_t> (frames, end - pos);
    prefetchSamples (srcL + pos, next);
    if (srcR != srcL)
        prefetchSamples (srcR + pos, next);
}
} // namespace plinova
