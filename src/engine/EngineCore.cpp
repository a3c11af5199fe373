#include "engine/EngineCore.h"

#include "deck/DeckStreamPlayer.h"
#include "engine/BusRouting.h"
#include "engine/EngineCommandQueue.h"
#include "engine/PreviewMixer.h"
#include "residency/SampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace plinova
{
namespace
{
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
    constexpr float softClipRange = 0.1084f;

    float peakOf (const float* data, int frames) noexcept
    {
        float peak = 0.0f;
        for (int i = 0; i < frames; ++i)
            peak = std::max (peak, std::abs (data[i]));
        return peak;
    }

    void scrub (float* data, int frames) noexcept
    {
        for (int i = 0; i < frames; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, data + i, sizeof bits);
            if ((bits & 0x7f800000u) == 0x7f800000u)
                data[i] = 0.0f;
        }
    }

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

const char* EngineCore::triggerKindTag (int kind) noexcept
{
    switch (kind)
    {
        case grantFull: return "G-FULL";
        case grantStream: return "G-STREAM";
        case grantHead: return "G-HEAD";
        case legacy: return "LEGACY";
        case coldFallback: return "COLD-FB";
        case noGrant: return "NO-GRANT";
        case unbound: return "UNBOUND";
        default: return "";
    }
}

EngineCore::EngineCore()
{
    for (int i = 0; i < voiceCount; ++i)
    {
        voices[(size_t) i].voiceIndex = i;
        startStamps[(size_t) i].store (0, std::memory_order_relaxed);
    }
    for (auto& p : busPeakLeft)
        p.store (0.0f, std::memory_order_relaxed);
    for (auto& p : busPeakRight)
        p.store (0.0f, std::memory_order_relaxed);
    work_.clear();
}

EngineCore::~EngineCore() = default;

void EngineCore::stopAllVoicesNow() noexcept
{
    for (auto& v : voices)
        v.stopNow();
}

void EngineCore::startTestTone (int output, float level) noexcept
{
    toneFrequency.store (1000.0f, std::memory_order_relaxed);
    toneLevel.store (juce::jlimit (0.0f, 1.0f, level), std::memory_order_relaxed);
    toneOutput.store (output, std::memory_order_relaxed);
    toneEnabled.store (true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Routing

EngineCore::RoutingView EngineCore::readRouting (const BusRouting& routing, bool dualMono) noexcept
{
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

EngineCore::BusChannels EngineCore::busChannels (int bus, const RoutingView& view) noexcept
{
    if (bus < 0 || bus >= busCount)
        return {};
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
// Commands

bool EngineCore::matchesCart (const Voice& v, int32_t cartId, int32_t epoch) const noexcept
{
    return v.state.load (std::memory_order_relaxed) != Voice::idle && v.cartId.load (std::memory_order_relaxed) == cartId
        && v.setEpoch.load (std::memory_order_relaxed) == epoch;
}

Voice* EngineCore::voiceFor (int32_t index, uint32_t token) noexcept
{
    if (index < 0 || index >= voiceCount)
        return nullptr;
    auto& v = voices[(size_t) index];
    return v.token.load (std::memory_order_relaxed) == token ? &v : nullptr;
}

void EngineCore::applyCommand (EngineCommand& c) noexcept
{
    const int32_t epoch = setEpoch.load (std::memory_order_relaxed);

    switch (c.type)
    {
        case (int32_t) EngineCommandType::triggerCart:
            applyTrigger (c);
            break;

        case (int32_t) EngineCommandType::stopCart:
            for (auto& v : voices)
                if (matchesCart (v, c.cartId, epoch))
                    v.release();
            break;

        case (int32_t) EngineCommandType::stopAll:
        case (int32_t) EngineCommandType::stopAllCarts:
            for (auto& v : voices)
                if (! v.isIdle())
                    v.release();
            break;

        case (int32_t) EngineCommandType::panic:
            for (auto& v : voices)
                if (! v.isIdle())
                    v.stopNow();
            break;

        case (int32_t) EngineCommandType::setMasterGain:
            masterGain.store (c.masterGain, std::memory_order_relaxed);
            break;

        case (int32_t) EngineCommandType::setPhoneGain:
            phoneGain.store (c.phoneGain, std::memory_order_relaxed);
            break;

        case (int32_t) EngineCommandType::setVoiceGain:
            for (auto& v : voices)
                if (matchesCart (v, c.cartId, epoch))
                    v.setGainTarget (c.gain, rate_);
            break;

        case (int32_t) EngineCommandType::setCartLooping:
            for (auto& v : voices)
                if (matchesCart (v, c.cartId, epoch))
                    v.looping = c.looping;
            break;

        case (int32_t) EngineCommandType::setCartRouting:
            for (auto& v : voices)
                if (matchesCart (v, c.cartId, epoch))
                {
                    v.cueToHeadphones = c.cueToHeadphones;
                    v.outputBus = std::max (0, c.outputBus);
                }
            break;

        case (int32_t) EngineCommandType::postHandoff:
            if (auto* v = voiceFor (c.voiceIndex, c.voiceToken); v != nullptr && c.buffer != nullptr)
            {
                const auto pos = std::min<int64_t> (v->currentPosition(), std::numeric_limits<int32_t>::max());
                if (v->beginHandoff (c.buffer, pos, c.crossfadeFrames))
                    c.buffer = nullptr; // the voice holds the command's count now
            }
            break;

        case (int32_t) EngineCommandType::cancelHandoff:
            if (auto* v = voiceFor (c.voiceIndex, c.voiceToken))
                v->cancelHandoff();
            break;

        case (int32_t) EngineCommandType::stopCartVoice:
            if (auto* v = voiceFor (c.voiceIndex, c.voiceToken); v != nullptr && v->state.load (std::memory_order_relaxed) == Voice::playing)
                v->release();
            break;

        case (int32_t) EngineCommandType::releaseGrantVoices:
            for (auto& v : voices)
                if (v.holdsGrant.load (std::memory_order_relaxed))
                    v.stopNow();
            grantReleaseCount.fetch_add (1, std::memory_order_acq_rel);
            break;

        case (int32_t) EngineCommandType::plannerHostFence:
            fenceCount.fetch_add (1, std::memory_order_acq_rel);
            break;

        case (int32_t) EngineCommandType::bumpSetEpoch:
            setEpoch.fetch_add (1, std::memory_order_acq_rel);
            break;

        case (int32_t) EngineCommandType::reattachVoiceEpoch:
            if (auto* v = voiceFor (c.voiceIndex, c.voiceToken); v != nullptr && v->state.load (std::memory_order_relaxed) == Voice::playing)
                v->setEpoch.store (epoch, std::memory_order_relaxed);
            break;

        default:
            break; // unknown types are ignored
    }

    // Whatever the command still holds was not taken by a voice.
    c.releaseBufferReference();
}

Voice& EngineCore::chooseVoice() noexcept
{
    int firstReleasing = -1;
    int bestPlain = -1, bestLooping = -1;
    int64_t bestPlainPos = -1, bestLoopingPos = -1;
    for (int i = 0; i < voiceCount; ++i)
    {
        auto& v = voices[(size_t) i];
        const auto st = v.state.load (std::memory_order_relaxed);
        if (st == Voice::idle)
            return v;
        if (st == Voice::releasing)
        {
            if (firstReleasing < 0)
                firstReleasing = i;
            continue;
        }
        const auto pos = v.currentPosition();
        if (! v.looping)
        {
            if (pos > bestPlainPos)
            {
                bestPlainPos = pos;
                bestPlain = i;
            }
        }
        else if (pos > bestLoopingPos)
        {
            bestLoopingPos = pos;
            bestLooping = i;
        }
    }
    const int chosen = firstReleasing >= 0 ? firstReleasing : (bestPlain >= 0 ? bestPlain : bestLooping);
    return voices[(size_t) std::max (0, chosen)];
}

void EngineCore::applyTrigger (EngineCommand& c) noexcept
{
    const bool eligible = plannerEnabled.load (std::memory_order_acquire)
                       && planner.load (std::memory_order_acquire) != nullptr && c.plannerSlot >= 0;
    if (c.buffer == nullptr && ! eligible)
        return;

    const int32_t epoch = setEpoch.load (std::memory_order_relaxed);

    if (c.exclusiveGroup > 0)
        for (auto& v : voices)
            if (! v.isIdle() && v.setEpoch.load (std::memory_order_relaxed) == epoch && v.exclusiveGroup == c.exclusiveGroup
                && v.cartId.load (std::memory_order_relaxed) != c.cartId)
                v.release();

    for (auto& v : voices)
        if (matchesCart (v, c.cartId, epoch))
            v.stopNow();

    Voice& voice = chooseVoice();
    int kind = eligible ? tryPlannerStart (c, voice) : -1;
    bool started = kind >= 0;

    if (! started)
    {
        // A plain buffer starts only when it is at the device rate and its
        // trims leave something to play; otherwise the voice chosen above is
        // left untouched and the start reports NO-GRANT.
        const bool usable = c.buffer != nullptr && std::abs (c.buffer->sampleRate - rate_) <= 1.0
                         && Voice::playableFrames (c.buffer, c.trimStartFrames, c.trimEndFrames) > 0;
        if (usable)
        {
            kind = eligible ? coldFallback : (c.plannerSlot < 0 ? unbound : legacy);
            if (eligible)
                grantStatistics.fellBack.fetch_add (1, std::memory_order_relaxed);
            voice.setEpoch.store (epoch, std::memory_order_relaxed);
            SampleBuffer* buffer = c.buffer;
            c.buffer = nullptr; // the voice takes the command's count
            started = voice.startFromBuffer (buffer, c.cartId, c.gain, c.fadeInFrames, c.fadeOutFrames, c.looping,
                                             c.exclusiveGroup, c.trimStartFrames, c.trimEndFrames, c.outputBus,
                                             juce::jlimit (0, 2, c.role), c.cueToHeadphones);
            if (started && buffer->isHead)
            {
                const auto scope = handoffFifo_.write (1);
                if (scope.blockSize1 > 0)
                    handoffRequests_[(size_t) scope.startIndex1] = { c.cartId, voice.voiceIndex, voice.token.load (std::memory_order_relaxed) };
            }
        }
        if (! started)
        {
            kind = noGrant;
            if (eligible && c.buffer == nullptr)
                grantStatistics.noSample.fetch_add (1, std::memory_order_relaxed);
        }
    }

    if (started)
        startStamps[(size_t) voice.voiceIndex].store (startSequence.fetch_add (1, std::memory_order_acq_rel), std::memory_order_relaxed);

    pushTriggerReport (c.cartId, (uint8_t) kind);
}

void EngineCore::pushTriggerReport (int32_t cartId, uint8_t kind) noexcept
{
    const auto scope = reportFifo_.write (1);
    if (scope.blockSize1 > 0)
        triggerReports_[(size_t) scope.startIndex1] = { cartId, kind };
    else
        reportOverflow.fetch_add (1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Render

void EngineCore::prepare (double rate, int) noexcept
{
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

void EngineCore::addTone (float* channel, int frames, float level, float frequency, double& phase) const noexcept
{
    const double step = twoPi * frequency / std::max (1.0, rate_);
    for (int i = 0; i < frames; ++i)
    {
        channel[i] += (float) std::sin (phase) * level;
        phase += step;
    }
}

void EngineCore::render (juce::AudioBuffer<float>& device, EngineCommandQueue& queue, const BusRouting& routing) noexcept
{
    const int deviceChannels = device.getNumChannels();
    const int blockFrames = device.getNumSamples();
    const int n = std::clamp (blockFrames, 0, maxBlockFrames);
    lastBlockFrames_ = n;

    // 1. Commands, in the order they were posted.
    for (EngineCommand command; queue.pop (command);)
        applyCommand (command);

    const bool dualMono = outputChannelMode.load (std::memory_order_relaxed) == 1 && deviceChannels > 1;
    const RoutingView view = readRouting (routing, dualMono);

    // 2. Ducking.
    int duckers = 0;
    for (auto& v : voices)
        if (v.state.load (std::memory_order_relaxed) == Voice::playing && v.role == 1)
            ++duckers;
    const float duckTo = juce::jlimit (0.0f, 1.0f, duckers > 0 ? duckDepth : 1.0f);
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
        const float target = presetOutputGain.load (std::memory_order_relaxed);
        const float old = presetOutputGainCurrent;
        const float maxStep = (float) n / (float) std::max (1.0, rate_ * 0.015);
        const float next = old < target ? std::min (target, old + maxStep) : std::max (target, old - maxStep);
        presetOutputGainCurrent = next;
        if ((old != 1.0f || next != 1.0f) && master.rendered() && n > 0)
        {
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
                double phaseRight = tonePhase;
                addTone (work_.getWritePointer (bus.right), n, level, frequency, phaseRight);
            }
            tonePhase = std::fmod (phase, twoPi);
        }
    }

    // 9. Scrub non-finite samples.
    for (int ch = 0; ch < workChannelCount; ++ch)
        scrub (work_.getWritePointer (ch), n);

    // 10. Master meters (before the chain).
    masterPeakLeft.store (peakOf (work_.getReadPointer (0), n), std::memory_order_relaxed);
    masterPeakRight.store (peakOf (work_.getReadPointer (1), n), std::memory_order_relaxed);

    // 11. Leveler.
    const bool masterChain = view.enabled[0] && (view.fitMuteMask & 1u) == 0 && (view.auxRoutedMask & 1u) == 0;
    const int chainChannels = dualMono ? 1 : 2;
    if (masterChain)
        levelerGainDb.store (leveler.process (work_, 0, chainChannels, n), std::memory_order_relaxed);
    else
        levelerGainDb.store (0.0f, std::memory_order_relaxed);

    // 12-13. Master and headphone gains.
    const float mg = masterGain.load (std::memory_order_relaxed);
    if (mg != 1.0f)
        work_.applyGain (0, n, mg);
    const float pg = phoneGain.load (std::memory_order_relaxed);
    if (pg != 1.0f)
    {
        work_.applyGain (2, 0, n, pg);
        work_.applyGain (3, 0, n, pg);
    }

    // 14. Compressor.
    compressorGainDb.store (masterChain ? compressor.process (work_, 0, chainChannels, n) : 0.0f, std::memory_order_relaxed);

    // 15. Limiter.
    limiter.process (work_, 0, workChannelCount, n);

    // 16. Soft clip.
    bool anyClipped = false;
    for (int ch = 0; ch < workChannelCount; ++ch)
        anyClipped = softClip (work_.getWritePointer (ch), n) || anyClipped;
    clipped.store (anyClipped, std::memory_order_relaxed);

    // 17. Bus meters.
    for (int b = 0; b < busCount; ++b)
    {
        float left = 0.0f, right = 0.0f;
        const auto bit = 1u << b;
        if (dualMono)
        {
            if (b == 0)
                left = right = peakOf (work_.getReadPointer (0), n);
            else if (b == 1 && (view.auxRoutedMask & bit) == 0)
                left = right = peakOf (work_.getReadPointer (2), n);
        }
        else
        {
            const auto i = (size_t) b;
            const bool shown = view.enabled[i] && view.count[i] >= 1 && ((view.fitMuteMask | view.auxRoutedMask) & bit) == 0
                            && view.start[i] >= 0 && view.start[i] < deviceChannels;
            if (shown)
            {
                left = peakOf (work_.getReadPointer (2 * b), n);
                right = view.count[i] == 1 ? left : peakOf (work_.getReadPointer (2 * b + 1), n);
            }
        }
        busPeakLeft[(size_t) b].store (left, std::memory_order_relaxed);
        busPeakRight[(size_t) b].store (right, std::memory_order_relaxed);
    }

    // 18. Device mapping.
    if (dualMono)
    {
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
            const int right = (count > 1 && s + 1 < deviceChannels) ? s + 1 : s;
            if (right != s)
            {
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
                device.addFrom (s, 0, work_, 2 * b + 1, 0, n, 0.5f);
            }
        }
    }

    // 19. Channel test tone.
    if ((toneOut == 100 || toneOut == 101) && deviceChannels > 0)
    {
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
        for (int i = 0; i < n; ++i)
        {
            peak = std::max (peak, std::abs (d[i]));
            sumSquares += (double) d[i] * (double) d[i];
        }
    }
    outputPeak.store (peak, std::memory_order_relaxed);
    outputMeanSquare.store (n < 1 ? 0.0f : (float) (sumSquares / ((double) n * std::max (1, deviceChannels))), std::memory_order_relaxed);

    // 21. Voices still sounding.
    int active = 0;
    for (auto& v : voices)
        if (! v.isIdle())
            ++active;
    activeVoiceCount.store (active, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Queries

VoiceSnapshot EngineCore::snapshotOf (int index) const noexcept
{
    const auto& v = voices[(size_t) index];
    VoiceSnapshot s;
    s.cartId = v.cartId.load (std::memory_order_relaxed);
    s.voiceIndex = index;
    s.voiceToken = v.token.load (std::memory_order_relaxed);
    s.startStamp = (int64_t) startStamps[(size_t) index].load (std::memory_order_relaxed);
    s.positionFrames = v.currentPosition();
    s.plannerBacked = v.holdsGrant.load (std::memory_order_relaxed);
    return s;
}

bool EngineCore::isCartPlaying (int32_t cartId) const noexcept
{
    const auto epoch = setEpoch.load (std::memory_order_acquire);
    for (const auto& v : voices)
        if (v.state.load (std::memory_order_acquire) == Voice::playing && v.cartId.load (std::memory_order_relaxed) == cartId
            && v.setEpoch.load (std::memory_order_relaxed) == epoch)
            return true;
    return false;
}

int32_t EngineCore::firstPlayingCartId() const noexcept
{
    for (const auto& v : voices)
        if (v.state.load (std::memory_order_acquire) == Voice::playing)
            return v.cartId.load (std::memory_order_relaxed);
    return -1;
}

int64_t EngineCore::cartPlayPosition (int32_t cartId) const noexcept
{
    const auto s = voiceSnapshotForCart (cartId);
    return s.cartId >= 0 || s.voiceIndex >= 0 ? s.positionFrames : -1;
}

VoiceSnapshot EngineCore::voiceSnapshotForCart (int32_t cartId) const noexcept
{
    const auto epoch = setEpoch.load (std::memory_order_acquire);
    for (int i = 0; i < voiceCount; ++i)
    {
        const auto& v = voices[(size_t) i];
        if (v.state.load (std::memory_order_acquire) == Voice::playing && v.cartId.load (std::memory_order_relaxed) == cartId
            && v.setEpoch.load (std::memory_order_relaxed) == epoch)
            return snapshotOf (i);
    }
    return {};
}

VoiceSnapshot EngineCore::latestVoiceSnapshot() const noexcept
{
    int best = -1;
    uint64_t bestStamp = 0;
    for (int i = 0; i < voiceCount; ++i)
    {
        if (voices[(size_t) i].state.load (std::memory_order_acquire) != Voice::playing)
            continue;
        const auto stamp = startStamps[(size_t) i].load (std::memory_order_relaxed);
        if (best < 0 || stamp > bestStamp)
        {
            best = i;
            bestStamp = stamp;
        }
    }
    if (best < 0)
    {
        VoiceSnapshot none;
        none.startStamp = 0;
        return none;
    }
    return snapshotOf (best);
}

bool EngineCore::isVoiceCurrent (int32_t voiceIndex, uint32_t token) const noexcept
{
    if (voiceIndex < 0 || voiceIndex >= voiceCount)
        return false;
    const auto& v = voices[(size_t) voiceIndex];
    return v.state.load (std::memory_order_acquire) == Voice::playing && v.token.load (std::memory_order_relaxed) == token;
}

void EngineCore::collectActiveVoices (std::vector<VoiceSnapshot>& out) const
{
    for (int i = 0; i < voiceCount; ++i)
        if (voices[(size_t) i].state.load (std::memory_order_acquire) == Voice::playing)
            out.push_back (snapshotOf (i));
}

bool EngineCore::popHandoffRequest (HandoffRequest& out) noexcept
{
    const auto scope = handoffFifo_.read (1);
    if (scope.blockSize1 < 1)
        return false;
    out = handoffRequests_[(size_t) scope.startIndex1];
    return true;
}

bool EngineCore::popTriggerReport (TriggerReport& out) noexcept
{
    const auto scope = reportFifo_.read (1);
    if (scope.blockSize1 < 1)
        return false;
    out = triggerReports_[(size_t) scope.startIndex1];
    return true;
}

int EngineCore::countGrantVoices() const noexcept
{
    int count = 0;
    for (const auto& v : voices)
        if (v.holdsGrant.load (std::memory_order_relaxed))
            ++count;
    return count;
}

void EngineCore::stopGrantVoicesNow() noexcept
{
    for (auto& v : voices)
        if (v.holdsGrant.load (std::memory_order_relaxed))
            v.stopNow();
}

float EngineCore::busPeakLeftFor (int bus) const noexcept
{
    return bus >= 0 && bus < busCount ? busPeakLeft[(size_t) bus].load (std::memory_order_relaxed) : 0.0f;
}

float EngineCore::busPeakRightFor (int bus) const noexcept
{
    return bus >= 0 && bus < busCount ? busPeakRight[(size_t) bus].load (std::memory_order_relaxed) : 0.0f;
}
} // namespace plinova
