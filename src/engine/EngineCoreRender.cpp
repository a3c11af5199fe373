/*
 * Renders one device block from the voices. Sound is summed in a work buffer that gives bus b the
 * channels 2b and 2b + 1, passes through the gain, dynamics and clip stages there, and is copied
 * to the device channels last. Commands and a newly published preset are taken in first, so they
 * apply to the whole block. The routing is read once into a RoutingView that the stages share, and
 * prepare must set the rate that ramps, tones and dynamics are reckoned with. Presets cross from
 * the publishing thread by swapping slots, without a lock.
 */
#include "engine/EngineCore.h"

#include "engine/BrokenSamples.h"
#include "engine/BusRouting.h"
#include "engine/DeckStreamPlayer.h"
#include "engine/EngineCommandQueue.h"
#include "engine/PreviewMixer.h"
#include "engine/SampleBuffer.h"
#include "engine/SamplePeak.h"
#include "engine/UsableGain.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

// EngineCore's render side: the block rendered from the voices into the buses,
// the master chain (leveller, compressor, limiter, soft clip) and the meters.

namespace plinova
{
namespace
{
    // Lets readRouting take atomic and plain fields alike: a type whose load accepts a memory
    // order is loaded relaxed, and another is returned as it is. The choice is made at compile
    // time.
    template <typename T>
    auto loadField (const T& value) noexcept
    {
        if constexpr (requires { value.load (std::memory_order_relaxed); })
            return value.load (std::memory_order_relaxed);
        else
            return value;
    }

    constexpr double twoPi = 6.283185307179586;
    constexpr float softClipKnee = 0.8911f;
    // Knee and range add up to 0.8911 + 0.1084 = 0.9995, the ceiling that softClip approaches.
    constexpr float softClipRange = 0.1084f;

    float peakOf (const float* data, int frames) noexcept
    {
        return samplePeak (data, frames);
    }

    // The largest magnitude a bus sample may have: +144 dBFS, far above what
    // 64 voices of decoded audio at their highest gain can add up to, and far
    // enough below the float range that no gain of the chain can overflow.
    constexpr float maxBusSample = 16777216.0f;

    // Zeroes infinite and NaN samples, and samples beyond maxBusSample. The
    // test runs over the bits in one branch-free pass; the rare block with
    // such a sample is mended after.
    void scrub (float* data, int frames) noexcept
    {
        // render runs this before the meters and the dynamics, since a single NaN would otherwise
        // spread through sums and gains worked out from the block.
        silenceBrokenSamples (data, frames, maxBusSample);
    }

    // Sum of the squared samples, in double, over four running sums.
    double outputSumOfSquares (const float* data, int frames) noexcept
    {
        double sums[4] = { 0.0, 0.0, 0.0, 0.0 };
        int i = 0;
        for (; i + 4 <= frames; i += 4)
            for (int k = 0; k < 4; ++k)
                sums[k] += (double) data[i + k] * (double) data[i + k];
        // Takes the up to three samples left over by the groups of four: of 10 frames, 8 go
        // through the loop above and 2 through this one.
        for (; i < frames; ++i)
            sums[0] += (double) data[i] * (double) data[i];
        return (sums[0] + sums[1]) + (sums[2] + sums[3]);
    }

    // Bends only what lies above the knee and returns whether it changed a sample. The curve
    // leaves the knee with slope 1, so there is no corner: an input of 1.0 has m = 0.1089 and
    // comes out near 0.945, and -1.0 gives the same with the sign kept.
    bool softClip (float* data, int frames) noexcept
    {
        bool changed = false;
        for (int i = 0; i < frames; ++i)
        {
            const float x = data[i];
            const float a = std::abs (x);
            if (a > softClipKnee)
            {
                const float m = a - softClipKnee;
                const float y = softClipKnee + softClipRange * m / (m + softClipRange);
                data[i] = x < 0.0f ? -y : y;
                changed = true;
            }
        }
        return changed;
    }
} // namespace

// ---------------------------------------------------------------------------
// Routing

EngineCore::RoutingView EngineCore::readRouting (const BusRouting& routing, bool dualMono) noexcept
{
    // One copy serves the whole block, so the meters and the device mapping work from the same
    // routing even if it is changed meanwhile.
    RoutingView view;
    for (size_t b = 0; b < (size_t) busCount; ++b)
    {
        view.start[b] = (int32_t) loadField (routing.startChannel[b]);
        view.count[b] = (int32_t) loadField (routing.channelCount[b]);
        view.enabled[b] = (bool) loadField (routing.enabled[b]);
    }
    view.fitMuteMask = (uint32_t) loadField (routing.fitMuteMask);
    view.auxRoutedMask = (uint32_t) loadField (routing.auxRoutedMask);
    view.dualMono = dualMono;
    return view;
}

// Gives the work channels a bus is mixed into. Equal left and right mean one channel, and an empty
// result means the bus is not rendered, which callers must test for. A stereo bus 2 gives 4 and 5,
// a one-channel bus 2 gives 4 twice.
EngineCore::BusChannels EngineCore::busChannels (int bus, const RoutingView& view) noexcept
{
    if (bus < 0 || bus >= busCount)
        return {};
    // In dual mono, buses 0 and 1 become channels 0 and 2 whatever their own enabled flag and
    // channel count say.
    if (view.dualMono && bus <= 1)
        return { 2 * bus, 2 * bus };
    const auto b = (size_t) bus;
    if (! view.enabled[b] || view.count[b] < 1)
        return {};
    return view.count[b] == 1 ? BusChannels { 2 * bus, 2 * bus } : BusChannels { 2 * bus, 2 * bus + 1 };
}

EngineCore::BusChannels EngineCore::phonesChannels (const RoutingView& view) noexcept
{
    return busChannels (1, view);
}

// ---------------------------------------------------------------------------
// Render

void EngineCore::prepare (double rate, int) noexcept
{
    // Plain buffers start only at the device rate, so a change of rate ends them. The comparison
    // needs the old rate and must come before rate_ is overwritten.
    if (rate != rate_)
        for (auto& v : voices)
            if (v.playsPlainBuffer())
                v.stopNow();
    for (auto& v : voices)
        v.setRates (rate);
    rate_ = rate;
    compressor.prepare (rate);
    leveler.prepare (rate);
    limiter.prepare (rate);
}

// Adds to the channel and moves phase on by the frames written, without wrapping it; the caller
// does that. 1000 Hz at 48000 Hz advances by a 48th of a turn per frame.
void EngineCore::addTone (float* channel, int frames, float level, float frequency, double& phase) const noexcept
{
    const double step = twoPi * frequency / std::max (1.0, rate_);
    for (int i = 0; i < frames; ++i)
    {
        channel[i] += (float) std::sin (phase) * level;
        phase += step;
    }
}

// Fills the slot this side owns, then swaps it for the one in the middle and marks it fresh. With
// write slot 0 and slot 1 in the middle, 0 is offered and 1 is written next. A preset published
// before the last was taken up replaces it. chainWrite_ is not atomic, so only one thread may
// publish.
void EngineCore::publishChainParameters (const ChainParameters& parameters) noexcept
{
    chainSlots_[chainWrite_] = parameters;
    chainWrite_ = chainBack_.exchange (chainWrite_ | chainFresh, std::memory_order_acq_rel) & 3u;
}

void EngineCore::takeUpChainParameters() noexcept
{
    if ((chainBack_.load (std::memory_order_relaxed) & chainFresh) == 0)
        return;
    // Hands back the slot read before, without the fresh mark, so the same preset is not taken up
    // twice. The mask strips the mark and leaves the slot number.
    chainRead_ = chainBack_.exchange (chainRead_, std::memory_order_acq_rel) & 3u;
    const auto& p = chainSlots_[chainRead_];
    presetOutputGain.store (p.inputGain, std::memory_order_relaxed);
    compressor.enabled.store (p.compEnabled, std::memory_order_relaxed);
    compressor.thresholdDb.store (p.compThresholdDb, std::memory_order_relaxed);
    compressor.ratio.store (p.compRatio, std::memory_order_relaxed);
    compressor.kneeDb.store (p.compKneeDb, std::memory_order_relaxed);
    compressor.attackMs.store (p.compAttackMs, std::memory_order_relaxed);
    compressor.releaseMs.store (p.compReleaseMs, std::memory_order_relaxed);
    compressor.makeupDb.store (p.compMakeupDb, std::memory_order_relaxed);
    leveler.enabled.store (p.agcEnabled, std::memory_order_relaxed);
    leveler.targetDb.store (p.agcTargetDb, std::memory_order_relaxed);
    leveler.maxBoostDb.store (p.agcMaxBoostDb, std::memory_order_relaxed);
    leveler.maxCutDb.store (p.agcMaxCutDb, std::memory_order_relaxed);
    leveler.attackMs.store (p.agcAttackMs, std::memory_order_relaxed);
    leveler.releaseMs.store (p.agcReleaseMs, std::memory_order_relaxed);
    leveler.hysteresisDb.store (p.agcStepDb, std::memory_order_relaxed);
    leveler.gateDb.store (p.agcGateDb, std::memory_order_relaxed);
}

void EngineCore::render (juce::AudioBuffer<float>& device, EngineCommandQueue& queue, const BusRouting& routing) noexcept
{
    const int deviceChannels = device.getNumChannels();
    const int blockFrames = device.getNumSamples();
    // In a block longer than maxBlockFrames only the first n frames are rendered; the remainder
    // keeps the silence of device.clear.
    const int n = std::clamp (blockFrames, 0, maxBlockFrames);
    lastBlockFrames_ = n;

    // 1. Commands, in the order they were posted; a newly published preset.
    applyCommands (queue);
    takeUpChainParameters();

    const bool dualMono = outputChannelMode.load (std::memory_order_relaxed) == 1 && deviceChannels > 1;
    const RoutingView view = readRouting (routing, dualMono);

    // 2. Ducking.
    int duckers = 0;
    // Only playing voices of role 1 count, so the ducked voices start to recover as soon as the
    // last ducker is released, not when its fade ends.
    for (auto& v : voices)
        if (v.state.load (std::memory_order_relaxed) == Voice::playing && v.role == 1)
            ++duckers;
    const float duckTo = juce::jlimit (0.0f, 1.0f, duckers > 0 ? duckDepth : 1.0f);
    // The step is per frame for a full change of 1.0: 100 ms at 48000 Hz gives 1/4800. The floor
    // of 1 ms keeps a zero time from dividing by zero.
    const float downStep = (float) (1.0 / (std::max (0.001, duckAttackMs / 1000.0) * rate_));
    const float upStep = (float) (1.0 / (std::max (0.001, duckReleaseMs / 1000.0) * rate_));
    for (auto& v : voices)
        if (! v.isIdle() && v.role == 2)
        {
            v.duckTarget = duckTo;
            v.duckDownStep = downStep;
            v.duckUpStep = upStep;
        }

    // 3. Clear.
    device.clear();
    // Both buffers must start silent, because later steps add to them and device channels without
    // a bus are not written again.
    work_.clear (0, n);

    // 4. Voices.
    const BusChannels phones = phonesChannels (view);
    for (auto& v : voices)
    {
        if (v.isIdle())
            continue;
        const BusChannels bus = busChannels (v.outputBus, view);
        Voice::Destination d;
        d.busLeft = bus.left;
        d.busRight = bus.right;
        // The cue is an extra destination: the voice still goes to its own bus as well.
        if (v.cueToHeadphones)
        {
            d.phonesLeft = phones.left;
            d.phonesRight = phones.right;
        }
        v.render (work_, 0, n, d);
    }

    const BusChannels master = busChannels (0, view);

    // 5. Preset output gain, on the cart voices of the Master bus only.
    {
        const float target = usableGain (presetOutputGain.load (std::memory_order_relaxed));
        const float old = presetOutputGainCurrent;
        // A change of 1.0 is spread over 15 ms, which is 720 frames at 48000 Hz. A block of 256
        // moves at most 0.356, so going from 1.0 to 0.5 reaches 0.644 in the first block and 0.5
        // in the second.
        const float maxStep = (float) n / (float) std::max (1.0, rate_ * 0.015);
        const float next = old < target ? std::min (target, old + maxStep) : std::max (target, old - maxStep);
        // Moves on even when the Master bus is not rendered, so the ramp does not resume from an
        // outdated gain.
        presetOutputGainCurrent = next;
        if ((old != 1.0f || next != 1.0f) && master.rendered() && n > 0)
        {
            // This runs ahead of the preview and the decks, which are added to the same channels
            // and would otherwise take the gain too. A one-channel Master is ramped once, not
            // twice.
            work_.applyGainRamp (master.left, 0, n, old, next);
            if (master.right != master.left)
                work_.applyGainRamp (master.right, 0, n, old, next);
        }
    }

    // 6. Preview.
    if (previewMixer_ != nullptr)
        previewMixer_->render (work_, master.left, master.right != master.left ? master.right : -1, n);

    // 7. Decks.
    {
        const BusChannels deck = busChannels (deckBus.load (std::memory_order_relaxed), view);
        if (deck.rendered())
            for (auto* player : deckPlayers_)
                if (player != nullptr)
                    player->renderNextBlock (work_, deck.left, deck.right, n);
    }

    // 8. Bus test tone.
    const bool toneOn = toneEnabled.load (std::memory_order_acquire);
    // Values below busCount name a bus, 100 and 101 name a device channel, and -1 means no tone.
    const int32_t toneOut = toneOn ? toneOutput.load (std::memory_order_relaxed) : -1;
    const float level = toneLevel.load (std::memory_order_relaxed);
    const float frequency = toneFrequency.load (std::memory_order_relaxed);
    if (! toneOn)
        tonePhase = 0.0;
    if (toneOut >= 0 && toneOut < busCount)
    {
        const BusChannels bus = busChannels (toneOut, view);
        if (bus.rendered())
        {
            double phase = tonePhase;
            addTone (work_.getWritePointer (bus.left), n, level, frequency, phase);
            if (bus.right != bus.left)
            {
                // Both sides start from the same phase and so stay in step; only the left one's
                // advance is kept for the next block.
                double phaseRight = tonePhase;
                addTone (work_.getWritePointer (bus.right), n, level, frequency, phaseRight);
            }
            // Wrapping to one turn keeps the phase small, so its precision does not fade while the
            // tone runs on.
            tonePhase = std::fmod (phase, twoPi);
        }
    }

    // 9. Scrub non-finite and absurdly large samples.
    for (int ch = 0; ch < workChannelCount; ++ch)
        scrub (work_.getWritePointer (ch), n);

    // 10. Master meters (before the chain).
    masterPeakLeft.store (peakOf (work_.getReadPointer (0), n), std::memory_order_relaxed);
    masterPeakRight.store (peakOf (work_.getReadPointer (1), n), std::memory_order_relaxed);

    // 11. Leveler.
    const bool masterChain = view.enabled[0] && (view.fitMuteMask & 1u) == 0 && (view.auxRoutedMask & 1u) == 0;
    const int chainChannels = dualMono ? 1 : 2;
    // The leveler and the compressor work on the Master bus alone, and only while it is enabled
    // and neither muted nor routed elsewhere. Otherwise their gain readouts show 0 dB.
    if (masterChain)
        levelerGainDb.store (leveler.process (work_, 0, chainChannels, n), std::memory_order_relaxed);
    else
        levelerGainDb.store (0.0f, std::memory_order_relaxed);

    // 12-13. Master and headphone gains.
    const float mg = usableGain (masterGain.load (std::memory_order_relaxed));
    // This gain covers the whole work buffer, headphones included. With master and phone gain both
    // at 0.5, the headphones end at 0.25.
    if (mg != 1.0f)
        work_.applyGain (0, n, mg);
    const float pg = usableGain (phoneGain.load (std::memory_order_relaxed));
    if (pg != 1.0f)
    {
        // Channels 2 and 3 are the pair of bus 1, the headphones.
        work_.applyGain (2, 0, n, pg);
        work_.applyGain (3, 0, n, pg);
    }

    // 14. Compressor.
    compressorGainDb.store (masterChain ? compressor.process (work_, 0, chainChannels, n) : 0.0f, std::memory_order_relaxed);

    // 15. Limiter.
    limiter.process (work_, 0, workChannelCount, n);

    // 16. Soft clip; a channel whose peak stays below the knee is left as it
    // is. The peaks after it are what the bus meters show.
    bool anyClipped = false;
    std::array<float, workChannelCount> peaks {};
    for (int ch = 0; ch < workChannelCount; ++ch)
    {
        auto& peak = peaks[(size_t) ch];
        peak = peakOf (work_.getReadPointer (ch), n);
        if (peak > softClipKnee && softClip (work_.getWritePointer (ch), n))
        {
            anyClipped = true;
            peak = peakOf (work_.getReadPointer (ch), n);
        }
    }
    clipped.store (anyClipped, std::memory_order_relaxed);

    // 17. Bus meters.
    for (int b = 0; b < busCount; ++b)
    {
        float left = 0.0f, right = 0.0f;
        const auto bit = 1u << b;
        if (dualMono)
        {
            // Only buses 0 and 1 reach the device in dual mono, from work channels 0 and 2, so the
            // other meters read zero.
            if (b == 0)
                left = right = peaks[0];
            else if (b == 1 && (view.auxRoutedMask & bit) == 0)
                left = right = peaks[2];
        }
        else
        {
            const auto i = (size_t) b;
            // The same conditions decide in step 18 whether the bus is mapped. Keep the two in
            // step, or a meter will show sound that does not reach the device.
            const bool shown = view.enabled[i] && view.count[i] >= 1 && ((view.fitMuteMask | view.auxRoutedMask) & bit) == 0
                            && view.start[i] >= 0 && view.start[i] < deviceChannels;
            if (shown)
            {
                left = peaks[(size_t) (2 * b)];
                right = view.count[i] == 1 ? left : peaks[(size_t) (2 * b + 1)];
            }
        }
        busPeakLeft[(size_t) b].store (left, std::memory_order_relaxed);
        busPeakRight[(size_t) b].store (right, std::memory_order_relaxed);
    }

    // 18. Device mapping.
    if (dualMono)
    {
        // Each bus sits in a single work channel here: Master fills the first device channel and
        // the headphones the second, unless bus 1 is routed elsewhere.
        device.copyFrom (0, 0, work_, 0, 0, n);
        if ((view.auxRoutedMask & 2u) == 0)
            device.copyFrom (1, 0, work_, 2, 0, n);
    }
    else
    {
        for (int b = 0; b < busCount; ++b)
        {
            const auto i = (size_t) b;
            const auto bit = 1u << b;
            const int s = view.start[i];
            const int count = view.count[i];
            if (! view.enabled[i] || ((view.fitMuteMask | view.auxRoutedMask) & bit) != 0 || s < 0 || s >= deviceChannels || count < 1)
                continue;
            // A stereo bus that starts on the last device channel has no room for its right side:
            // start 2 on a three-channel device gives right = 2, and the pair is folded below.
            const int right = (count > 1 && s + 1 < deviceChannels) ? s + 1 : s;
            if (right != s)
            {
                // A pair replaces what the device channels hold, while the single-channel cases
                // add, so one-channel buses sharing a device channel are mixed.
                device.copyFrom (s, 0, work_, 2 * b, 0, n);
                device.copyFrom (right, 0, work_, 2 * b + 1, 0, n);
            }
            else if (count == 1)
            {
                // A one-channel bus was already summed into its left work
                // channel at half level by the voices.
                device.addFrom (s, 0, work_, 2 * b, 0, n);
            }
            else
            {
                // A stereo pair that lands on a single device channel.
                device.addFrom (s, 0, work_, 2 * b, 0, n, 0.5f);
                // Half of each side keeps the fold within the level of the louder one: 0.8 and 0.4
                // give 0.6.
                device.addFrom (s, 0, work_, 2 * b + 1, 0, n, 0.5f);
            }
        }
    }

    // 19. Channel test tone.
    if ((toneOut == 100 || toneOut == 101) && deviceChannels > 0)
    {
        // This tone is added after the limiter and the soft clip, so neither shapes it. Output 101
        // falls back to the first channel on a one-channel device.
        const int ch = (toneOut == 101 && deviceChannels > 1) ? 1 : 0;
        addTone (device.getWritePointer (ch), n, level, frequency, tonePhase);
        tonePhase = std::fmod (tonePhase, twoPi);
    }

    // 20. Output meters.
    float peak = 0.0f;
    double sumSquares = 0.0;
    for (int ch = 0; ch < deviceChannels; ++ch)
    {
        const float* d = device.getReadPointer (ch);
        // Read from the device buffer, so these meters include the channel tone, unlike the bus
        // meters.
        peak = std::max (peak, peakOf (d, n));
        sumSquares += outputSumOfSquares (d, n);
    }
    outputPeak.store (peak, std::memory_order_relaxed);
    // The mean runs over frames and channels together: a steady 1.0 on one of two channels gives
    // 0.5. An empty block reports 0 instead of dividing by zero.
    outputMeanSquare.store (n < 1 ? 0.0f : (float) (sumSquares / ((double) n * std::max (1, deviceChannels))), std::memory_order_relaxed);

    // 21. Voices still sounding.
    int active = 0;
    // Counted after rendering, so a voice that went idle during this block is no longer included.
    for (auto& v : voices)
        if (! v.isIdle())
            ++active;
    activeVoiceCount.store (active, std::memory_order_relaxed);
}
} // namespace plinova
