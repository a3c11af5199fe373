#include "engine/EngineCore.h"

#include "engine/DeckStreamPlayer.h"
#include "engine/SampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

// EngineCore's command side: commands taken from the queue at the start of a
// block (triggers, stops, fades, hand-offs) applied to the voices.

namespace plinova
{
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
} // namespace plinova
