/*
 * Applies commands to the voices through an index of voice masks, so a command reaches only the
 * voices its mask selects. Each entry point rebuilds the index, reserves report space, runs the
 * commands through applyIndexed and then publishes the reports. A trigger goes on to applyTrigger,
 * which releases rivals in its group, cuts the same cart, picks a voice and starts it from a
 * planner grant or from the command's buffer. Later commands of a block choose voices by the
 * index, so a change to something it holds must be followed by a refresh.
 */
#include "engine/EngineCore.h"

#include "engine/DeckStreamPlayer.h"
#include "engine/EngineCommandQueue.h"
#include "engine/SampleBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

// EngineCore's command side: commands taken from the queue at the start of a
// block (triggers, stops, fades, hand-offs) applied to the voices.

namespace plinova
{
// A voice left over from an earlier epoch fails this test even when its cart id is the same: with
// the voice at 3 and the engine at 4, commands for the cart pass it by.
bool EngineCore::matchesCart (const Voice& v, int32_t cartId, int32_t epoch) const noexcept
{
    return v.state.load (std::memory_order_relaxed) != Voice::idle && v.cartId.load (std::memory_order_relaxed) == cartId
        && v.setEpoch.load (std::memory_order_relaxed) == epoch;
}

// An order of 0 in the command means unordered, so the voice qualifies. Otherwise the test is
// strict: a stop with order 7 reaches a voice pressed at 6, but not one pressed at 7 or later, so
// a late stop cannot end a newer press.
bool EngineCore::pressedBefore (const Voice& v, uint64_t pressOrder) noexcept
{
    return pressOrder == 0 || v.pressOrder < pressOrder;
}

// The token must match as well as the index, so a command meant for an earlier use of the slot
// gets null once the voice carries another token.
Voice* EngineCore::voiceFor (int32_t index, uint32_t token) noexcept
{
    if (index < 0 || index >= voiceCount)
        return nullptr;
    auto& v = voices[(size_t) index];
    return v.token.load (std::memory_order_relaxed) == token ? &v : nullptr;
}

// Must not be called from inside a drain: it would reset the open report space and drop reports
// already written there but not yet published.
void EngineCore::applyCommand (EngineCommand& c) noexcept
{
    index_.rebuild (voices.data(), voiceCount);
    openTriggerReports();
    applyIndexed (c);
    publishTriggerReports();
}

void EngineCore::applyCommands (EngineCommandQueue& queue) noexcept
{
    // With nothing queued, the index rebuild and the report reservation are both skipped.
    if (queue.waiting() <= 0)
        return;
    // One look at the voices per block; each command then reaches only the
    // voices it names, and refreshes the index entries of those it changes.
    // The block's trigger reports reach the message thread together.
    index_.rebuild (voices.data(), voiceCount);
    openTriggerReports();
    queue.drain ([this] (EngineCommand& c) { applyIndexed (c); });
    publishTriggerReports();
}

// The mask is a copy taken before the first change, so the refreshes made here cannot alter which
// voices this call visits.
template <typename Change>
void EngineCore::changeVoices (VoiceIndex::Mask mask, Change&& change) noexcept
{
    VoiceIndex::forEach (mask, [&] (int i)
    {
        auto& v = voices[(size_t) i];
        change (v);
        index_.refresh (v, i);
    });
}

void EngineCore::applyIndexed (EngineCommand& c) noexcept
{
    // Read again for each command, so a bumpSetEpoch earlier in the same block already counts for
    // the commands behind it.
    const int32_t epoch = setEpoch.load (std::memory_order_relaxed);
    // The voices that carry the command's cart in the current Set epoch.
    auto cartVoices = [&]
    {
        VoiceIndex::Mask mask = 0;
        VoiceIndex::forEach (index_.cartVoices (c.cartId), [&] (int i)
        {
            // The epoch is checked on the voice itself. If the index names voices 0, 2 and 5 and
            // voice 2 has an older epoch, bits 0 and 5 are set.
            if (matchesCart (voices[(size_t) i], c.cartId, epoch))
                mask |= VoiceIndex::Mask { 1 } << i;
        });
        return mask;
    };

    switch (c.type)
    {
        case (int32_t) EngineCommandType::triggerCart:
            applyTrigger (c);
            break;

        case (int32_t) EngineCommandType::stopCart:
            changeVoices (cartVoices() & index_.playingVoices(), [&] (Voice& v)
            {
                if (pressedBefore (v, c.pressOrder))
                    v.release();
            });
            break;

        case (int32_t) EngineCommandType::stopAll:
        case (int32_t) EngineCommandType::stopAllCarts:
            // Neither epoch nor press order is checked here, so voices kept from an earlier Set
            // are released too.
            changeVoices (index_.playingVoices(), [] (Voice& v) { v.release(); });
            break;

        case (int32_t) EngineCommandType::panic:
            changeVoices (index_.soundingVoices(), [] (Voice& v) { v.stopNow(); });
            break;

        case (int32_t) EngineCommandType::setMasterGain:
            masterGain.store (c.masterGain, std::memory_order_relaxed);
            break;

        case (int32_t) EngineCommandType::setPhoneGain:
            phoneGain.store (c.phoneGain, std::memory_order_relaxed);
            break;

        case (int32_t) EngineCommandType::setVoiceGain:
            // Gains and routing are not in the index.
            VoiceIndex::forEach (cartVoices(), [&] (int i) { voices[(size_t) i].setGainTarget (c.gain, rate_); });
            break;

        case (int32_t) EngineCommandType::setCartLooping:
            changeVoices (cartVoices(), [&] (Voice& v) { v.looping = c.looping; });
            break;

        case (int32_t) EngineCommandType::setCartRouting:
            VoiceIndex::forEach (cartVoices(), [&] (int i)
            {
                auto& v = voices[(size_t) i];
                v.cueToHeadphones = c.cueToHeadphones;
                // A negative bus becomes bus 0, the Master. One past the last bus is kept as it
                // is, and busChannels then gives it no channels.
                v.outputBus = std::max (0, c.outputBus);
            });
            break;

        case (int32_t) EngineCommandType::postHandoff:
            if (auto* v = voiceFor (c.voiceIndex, c.voiceToken); v != nullptr && c.buffer != nullptr)
            {
                // The position is capped at 2147483647 frames, about 12.4 hours at 48000 Hz.
                const auto pos = std::min<int64_t> (v->currentPosition(), std::numeric_limits<int32_t>::max());
                // If the voice refuses, the pointer stays in the command and its count is given
                // back after the switch.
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
            {
                v->release();
                index_.refresh (*v, c.voiceIndex);
            }
            break;

        case (int32_t) EngineCommandType::releaseGrantVoices:
            changeVoices (index_.soundingVoices(), [] (Voice& v)
            {
                if (v.holdsGrant.load (std::memory_order_relaxed))
                    v.stopNow();
            });
            // Counted after the stops, so whoever sees the new value knows the grant-holding
            // voices have been told to stop.
            grantReleaseCount.fetch_add (1, std::memory_order_acq_rel);
            break;

        case (int32_t) EngineCommandType::plannerHostFence:
            // The fence touches no voice. Its count rises once the commands queued ahead of it
            // have been applied, which lets a poster wait for them.
            fenceCount.fetch_add (1, std::memory_order_acq_rel);
            break;

        case (int32_t) EngineCommandType::bumpSetEpoch:
            setEpoch.fetch_add (1, std::memory_order_acq_rel);
            break;

        case (int32_t) EngineCommandType::reattachVoiceEpoch:
            // Gives a voice that is still playing the current epoch, so commands for its cart
            // reach it again after a bump.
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
    // The first idle voice; else the first releasing one; else the playing
    // voice furthest into its audio (not looping before looping).
    int chosen = -1;
    if (const auto idle = index_.idleVoices(); idle != 0)
        chosen = VoiceIndex::lowestVoice (idle);
    else if (const auto releasing = index_.releasingVoices(); releasing != 0)
        chosen = VoiceIndex::lowestVoice (releasing);
    else
        chosen = index_.furthestPlayingVoice();
    // A negative choice becomes voice 0, which keeps the array index valid and gives the caller a
    // voice to use.
    return voices[(size_t) std::max (0, chosen)];
}

void EngineCore::applyTrigger (EngineCommand& c) noexcept
{
    const bool eligible = plannerEnabled.load (std::memory_order_acquire)
                       && planner.load (std::memory_order_acquire) != nullptr && c.plannerSlot >= 0;
    // A trigger with no source to play from ends here, before other voices are stopped, and sends
    // no report.
    if (c.buffer == nullptr && ! eligible)
        return;

    const int32_t epoch = setEpoch.load (std::memory_order_relaxed);

    // The trigger's own cart is left out because the next step cuts it at once instead of
    // releasing it. Voices pressed later than this trigger keep playing.
    if (c.exclusiveGroup > 0)
        changeVoices (index_.groupVoices (c.exclusiveGroup) & index_.playingVoices(), [&] (Voice& v)
        {
            if (! v.isIdle() && v.setEpoch.load (std::memory_order_relaxed) == epoch && v.exclusiveGroup == c.exclusiveGroup
                && v.cartId.load (std::memory_order_relaxed) != c.cartId && pressedBefore (v, c.pressOrder))
                v.release();
        });

    // This has to come before chooseVoice: the refresh lets a voice that is idle after stopNow be
    // picked for the new start.
    changeVoices (index_.cartVoices (c.cartId), [&] (Voice& v)
    {
        if (matchesCart (v, c.cartId, epoch))
            v.stopNow();
    });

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
            // Eligible means the planner was asked and gave nothing. Otherwise a negative slot is
            // unbound, and a named slot without a running planner is legacy.
            kind = eligible ? coldFallback : (c.plannerSlot < 0 ? unbound : legacy);
            if (eligible)
                grantStatistics.fellBack.fetch_add (1, std::memory_order_relaxed);
            voice.setEpoch.store (epoch, std::memory_order_relaxed);
            // Kept in a local because the command's pointer is cleared before the start, while
            // isHead is still read after it.
            SampleBuffer* buffer = c.buffer;
            TailStream* tail = c.tail;
            c.buffer = nullptr; // the voice takes the command's counts
            c.tail = nullptr;
            started = voice.startFromBuffer (buffer, c.cartId, c.gain, c.fadeInFrames, c.fadeOutFrames, c.looping,
                                             c.exclusiveGroup, c.trimStartFrames, c.trimEndFrames, c.outputBus,
                                             juce::jlimit (0, 2, c.role), c.cueToHeadphones, tail);
            if (started && buffer->isHead)
            {
                // Asks for the rest of a head buffer, naming the voice by index and token so that
                // postHandoff can find it. When the queue is full the request is dropped and the
                // voice plays on.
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

    // Done even when the start failed, because the attempt may have changed the voice.
    index_.refresh (voice, voice.voiceIndex);
    if (started)
    {
        voice.pressOrder = c.pressOrder;
        // Only the audio thread counts starts; the message thread reads.
        const auto stamp = startSequence.load (std::memory_order_relaxed);
        // The voice is stamped with the number before the increment: at 41, its stamp is 41 and
        // the sequence becomes 42.
        startSequence.store (stamp + 1, std::memory_order_release);
        startStamps[(size_t) voice.voiceIndex].store (stamp, std::memory_order_relaxed);
    }

    pushTriggerReport (c.cartId, (uint8_t) kind);
}

void EngineCore::openTriggerReports() noexcept
{
    auto& r = reportSpace_;
    // The free space of a ring can wrap, so it comes as two runs, filled in order by
    // pushTriggerReport.
    reportFifo_.prepareToWrite (reportFifo_.getFreeSpace(), r.start1, r.size1, r.start2, r.size2);
    r.written = 0;
}

void EngineCore::pushTriggerReport (int32_t cartId, uint8_t kind) noexcept
{
    auto& r = reportSpace_;
    if (r.written >= r.size1 + r.size2)
    {
        ++r.overflowed;
        return;
    }
    // With a first run of 2 slots at 6 and a second run at 0, the third report has written at 2
    // and goes to slot 0 + (2 - 2) = 0.
    const int slot = r.written < r.size1 ? r.start1 + r.written : r.start2 + (r.written - r.size1);
    triggerReports_[(size_t) slot] = { cartId, kind };
    ++r.written;
}

void EngineCore::publishTriggerReports() noexcept
{
    // Only the slots really filled are handed over; the rest of the reservation stays free.
    if (reportSpace_.written > 0)
        reportFifo_.finishedWrite (reportSpace_.written);
    if (reportSpace_.overflowed > 0)
        reportOverflow.fetch_add (reportSpace_.overflowed, std::memory_order_relaxed);
    // With both sizes at zero, a push made before the next open counts as overflow instead of
    // writing into slots the reader may be using.
    reportSpace_ = {};
}
} // namespace plinova
