// MainComponent: the cart wall's trigger path, stop and panic, the cue
// ledger, the pad display refresh and the cart wall's Bank navigation.

#include "app/MainComponent.h"

#include "cartwall/CueDurations.h"
#include "cartwall/editor/TriggersCuePage.h"
#include "cartwall/midi/MidiBindingText.h"
#include "settings/KeyChords.h"
#include "model/EffectiveCartSettings.h"
#include "residency/CartPlaybackRules.h"
#include "engine/ProcessingPresets.h"
#include "engine/TailStream.h"
#include "engine/WholeDecodeLimit.h"
#include "platform/PathLength.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
namespace
{
constexpr int maxReadinessChangesPerPass = 6;

juce::String numberText (double value)
{
    return juce::String (value, 3);
}
} // namespace

// Bank navigation -------------------------------------------------------------------

void MainComponent::refreshBankPanelsAfterModelChange()
{
    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
    const auto t0 = now();
    // After a model change panel i shows Bank i, or the last Bank when there
    // are fewer.
    const int last = juce::jmax (0, (int) setModel_.banks.size() - 1);
    activeBankIndex_ = juce::jlimit (0, last, activeBankIndex_);
    for (int i = 0; i < (int) cartwall_.panels().size(); ++i)
        cartwall_.panels()[(size_t) i]->setBankIndex (juce::jmin (i, last));
    const auto t1 = now();
    bankTabs_.setSelectedIndex (activeBankIndex_);
    bankTabs_.resized();
    bankTabs_.repaint();
    if (bankTabs_.preferredHeight() != bankTabs_.getHeight())
        layoutChrome();
    updatePanelHighlights();
    const auto t2 = now();
    refreshPadButtons();
    // The Set switch's timing line (only while a switch commits).
    if (setSwitchInProgress_)
    {
        const auto t3 = now();
        switchTimings_.panelSetBankMs = t1 - t0;
        switchTimings_.bankTabsMs = t2 - t1;
        switchTimings_.refreshPadsMs = t3 - t2;
        int32_t pads = 0;
        for (const auto& panel : cartwall_.panels())
            pads += (int32_t) panel->pads().size();
        switchTimings_.pads = pads;
        refreshCurrentSetLabel();
        const auto t4 = now();
        switchTimings_.sidebarMs = t4 - t3;
        refreshMissingMediaIndicator();
        switchTimings_.missingMediaMs = now() - t4;
    }
    else
    {
        refreshCurrentSetLabel();
    }
}

void MainComponent::updatePanelHighlights()
{
    for (int i = 0; i < (int) cartwall_.panels().size(); ++i)
    {
        auto& panel = *cartwall_.panels()[(size_t) i];
        const bool active = i < cartwall_.getPanelCount() && panel.bankIndex() == activeBankIndex_;
        if (panel.isActive() != active)
            panel.setActive (active);
    }
}

void MainComponent::selectBank (int index)
{
    const int target = index < 0 ? 0 : juce::jmin (index, juce::jmax (0, (int) setModel_.banks.size() - 1));
    const int previous = activeBankIndex_;
    activeBankIndex_ = target;
    bankTabs_.setSelectedIndex (target);

    const auto shown = visiblePanelBankIndices();
    const bool isShown = std::find (shown.begin(), shown.end(), target) != shown.end();
    if (target == previous && isShown)
    {
        updatePanelHighlights();
        if (isShowing())
            grabKeyboardFocus();
        return;
    }
    // A Bank that no shown panel displays goes into panel 0; a shown one only
    // takes the highlight.
    if (! isShown && ! cartwall_.panels().empty())
        cartwall_.panels().front()->setBankIndex (target);

    updatePanelHighlights();
    refreshPadButtons();
    schedulePreloads();
    resyncPlannerTopology();
    if (isShowing())
        grabKeyboardFocus();
}

void MainComponent::stepBank (int delta)
{
    const int count = (int) setModel_.banks.size();
    if (count == 0)
        return;
    const int target = juce::jlimit (0, count - 1, activeBankIndex_ + delta);
    if (target != activeBankIndex_)
        selectBank (target);
}

void MainComponent::focusPanel (int panelIndex)
{
    if (! juce::isPositiveAndBelow (panelIndex, (int) cartwall_.panels().size()))
        return;
    const int bank = cartwall_.panels()[(size_t) panelIndex]->bankIndex();
    if (bank != activeBankIndex_ && juce::isPositiveAndBelow (bank, (int) setModel_.banks.size()))
    {
        activeBankIndex_ = bank;
        bankTabs_.setSelectedIndex (bank);
        updatePanelHighlights();
        resyncPlannerTopology(); // the planner's tiers follow the active Bank
    }
    if (isShowing())
        grabKeyboardFocus();
    refreshPadButtons();
}

std::vector<int> MainComponent::visiblePanelBankIndices() const
{
    std::vector<int> shown;
    for (int i = 0; i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
        shown.push_back (cartwall_.panels()[(size_t) i]->bankIndex());
    return shown;
}

// Trigger path --------------------------------------------------------------------

bool MainComponent::isCartLooped (const Cart& cart) const
{
    return plinova::isCartLooped (setModel_, cart);
}

void MainComponent::triggerSlot (int bankIndex, int slot)
{
    if (auto* cart = setModel_.findCart (bankIndex, slot))
    {
        triggerCart (*cart, false);
        syncOpenEditorToSlot (bankIndex, slot);
    }
}

void MainComponent::releaseSlot (int bankIndex, int slot)
{
    if (auto* cart = setModel_.findCart (bankIndex, slot))
        triggerCart (*cart, true);
}

void MainComponent::triggerCart (Cart& cart, bool isRelease)
{
    if (cart.filePath.isEmpty())
        return;
    // A path longer than any path here names no file: no file is made of it.
    if (! fitsPathLength (cart.filePath))
    {
        if (isRelease)
            return;
        const auto why = overlongPathReason (cart.filePath, "its file path");
        juce::Logger::writeToLog ("[trigger] no audio cartId=" + juce::String (cart.id) + " reason=path-too-long: " + why);
        showStatusMessage ("\"" + (cart.name.isNotEmpty() ? cart.name : juce::String ("(unnamed cue)")) + "\" cannot play: " + why);
        padResidency_.setPreloadState (cart.id, PadResidency::stateFailed);
        return;
    }

    const auto effective = resolveEffectiveCartSettings (setModel_, cart);
    const bool playing = engine_.core().isCartPlaying (cart.id);
    // A press still waiting for its start to be read counts as playing: the
    // release or press that would stop the cue ends the wait, and a press
    // that would start it again leaves the wait as it is.
    const bool pending = pendingPresses_.count (cart.id) != 0;
    switch (effective.playMode)
    {
        case CartPlayMode::restart:
            if (isRelease)
                return;
            if (pending)
            {
                juce::Logger::writeToLog ("[trigger] still starting cartId=" + juce::String (cart.id));
                return;
            }
            break;
        case CartPlayMode::piano:
            if (isRelease)
            {
                cancelPendingPress (cart.id, "released");
                engine_.stopCart (cart.id);
                return;
            }
            if (pending)
                return;
            break;
        case CartPlayMode::toggle:
            if (isRelease)
                return;
            if (playing || pending)
            {
                cancelPendingPress (cart.id, "stopped");
                engine_.stopCart (cart.id);
                return;
            }
            break;
        default:
            return;
    }
    startCartPress (cart, effective, 0);
}

void MainComponent::startCartPress (Cart& cart, const EffectiveCartSettings& effective, uint64_t keptPress)
{
    const auto id = juce::String (cart.id);
    const bool looped = effective.behavior == CartBehavior::looped;
    const auto& policy = hotStart_.policy();

    // The cue's length as far as it is known without reading its file (the
    // media library, a buffer held, the background measurement); a head
    // decoded for the press tells it too.
    double knownSeconds = lookupCartSourceDuration (&cart);
    // A cue too long to hold whole plays from a head and the stream of its
    // file: it is never decoded whole. One that cannot be held whole now,
    // while the whole decodes hold their total, plays so too.
    bool tooLong = cueTooLongToHold (knownSeconds);
    bool heldBackNow = false;
    const auto escalateFullDecode = [&] (const SampleBuffer& head, bool checkMemoryNow)
    {
        if (head.sourceLengthSeconds > 0.0)
            knownSeconds = head.sourceLengthSeconds;
        tooLong = tooLong || cueTooLongToHold (knownSeconds);
        heldBackNow = ! tooLong && checkMemoryNow && cueCannotBeHeldNow (knownSeconds);
        if (! tooLong && ! heldBackNow)
            preloadScheduler_.requestUrgentFullDecode (cart);
    };

    // 1. Latency probe.
    const bool probe = settings_.getBool ("planner.triggerLatencyProbe", false);
    const double t0 = probe ? juce::Time::getMillisecondCounterHiRes() : 0.0;
    // The device block the press fell in, to measure press-to-sound against
    // what the device played.
    const auto pressBlock = probe ? engine_.callbackCount.load (std::memory_order_acquire) : 0;
    juce::String tier = "legacy";

    // 2. Hot-start candidate.
    SampleBuffer* candidate = nullptr;
    if (policy.enabled)
    {
        if (auto* full = sampleCache_.findFull (cart.id))
        {
            candidate = full;
            juce::Logger::writeToLog ("[hotstart] trigger skipped reason=full-buffer-ready cartId=" + id);
        }
        else if (looped)
        {
            juce::Logger::writeToLog ("[hotstart] trigger skipped reason=looped-cue cartId=" + id);
        }
        else if (auto* head = sampleCache_.findHead (cart.id))
        {
            if (head->headFrames > 0 && head->audio.getNumSamples() > 0)
            {
                candidate = head;
                juce::Logger::writeToLog ("[hotstart] trigger used head buffer cartId=" + id + " frames=" + juce::String (head->headFrames)
                                          + " (head-only path \xe2\x80\x94 full decode escalated to urgent lane)");
                escalateFullDecode (*head, false);
            }
            else
            {
                juce::Logger::writeToLog ("[hotstart] trigger skipped reason=invalid-head cartId=" + id);
            }
        }
        else
        {
            juce::Logger::writeToLog ("[hotstart] trigger skipped reason=no-head-buffer cartId=" + id);
        }
    }

    // 3. Planner lookup.
    int32_t plannerSlot = -1;
    uint64_t plannerKey = 0;
    auto readiness = ReadinessBadge::Unknown;
    // The registration must be this pad's own cue in this Set (cart ids repeat
    // between Sets).
    if (plannerSlotForTrigger (cart.id, plannerSlot, plannerKey) && plannerSlot >= 0)
        readiness = plannerRuntime_->readinessOf (cart.id);
    else
        plannerSlot = -1;
    const bool headOrStream = readiness == ReadinessBadge::HeadReady || readiness == ReadinessBadge::StreamArmed;
    const bool plannerReady = plannerSlot >= 0 && (headOrStream || readiness == ReadinessBadge::FullReady);
    const bool useGrant = plannerSlot >= 0 && (looped ? headOrStream : plannerReady);
    if (probe)
        tier = readiness == ReadinessBadge::FullReady ? "G-FULL"
             : readiness == ReadinessBadge::StreamArmed ? "G-STREAM"
             : readiness == ReadinessBadge::HeadReady ? "G-HEAD" : "legacy";

    // 4. Buffer.
    SampleBuffer* buffer = candidate;
    bool decodedNow = false;
    if (candidate == nullptr && ! useGrant)
    {
        if (auto* full = sampleCache_.findFull (cart.id))
        {
            buffer = full;
        }
        else if (! (looped && tooLong))
        {
            // A head of the cue's first seconds starts it at once, whatever
            // the cue's length and whether hot start prepares heads ahead:
            // making it costs the head's length, never the file's. The
            // stream of the file carries it on (a looped cue round and
            // round) until the full buffer takes over; the whole decode is
            // asked for on the preload worker and never made here. A cue no
            // longer than a head plays from its head alone.
            decodedNow = sampleCache_.findHead (cart.id) == nullptr;
            bool beyondPressRead = false;
            buffer = hotStart_.resolveColdPressHead (cart, true, &beyondPressRead);
            // Its start lies further into a FLAC file than a press may read
            // here: the press waits, and the cue starts the moment its start
            // is read (a press whose start was read for it, and still lies
            // beyond, is refused).
            if (buffer == nullptr && beyondPressRead && keptPress == 0)
            {
                holdPressUntilItsStartIsRead (cart, effective);
                return;
            }
            if (buffer != nullptr)
            {
                // Where a press used to decode the whole file: a looped cue,
                // hot start off, a cue below the hot-start threshold.
                const double seconds = buffer->sourceLengthSeconds > 0.0 ? buffer->sourceLengthSeconds : knownSeconds;
                const char* instead = looped ? "looped-cue"
                                    : ! policy.enabled ? "hot-start-off"
                                    : seconds > 0.0 && seconds < policy.thresholdSeconds ? "below-threshold" : nullptr;
                if (instead != nullptr)
                    juce::Logger::writeToLog ("[trigger] started from a head instead of a whole decode cartId=" + id + " reason="
                                              + instead + " frames=" + juce::String (buffer->headFrames)
                                              + (buffer->headIsWholeCue ? " (the whole cue)" : ""));
                escalateFullDecode (*buffer, instead != nullptr);
                // A looped cue goes on from memory once the full buffer has
                // taken it over: one too long to hold whole does not start,
                // unless its head is the whole cue.
                if (looped && tooLong && ! buffer->headIsWholeCue)
                    buffer = nullptr;
            }
        }
    }

    // 5. Nothing to play.
    if (buffer == nullptr && ! useGrant)
    {
        refuseCartPress (cart, looped, tooLong, knownSeconds);
        return;
    }
    if ((tooLong || heldBackNow) && buffer != nullptr && buffer->isHead)
    {
        // Not now: the whole decodes hold their total (cues resident or playing).
        if (heldBackNow)
            juce::Logger::writeToLog ("[trigger] playing from its file cartId=" + id + " reason=memory-held-now seconds="
                                      + juce::String (knownSeconds, 1) + " heldMB="
                                      + juce::String ((juce::int64) (WholeDecodeLimit::heldBytes() >> 20)) + " totalMB="
                                      + juce::String ((juce::int64) (WholeDecodeLimit::totalBytes() >> 20)));
        else
            juce::Logger::writeToLog ("[trigger] playing from its file cartId=" + id + " reason=too-long-to-hold seconds="
                                      + juce::String (knownSeconds, 1) + " limitMB="
                                      + juce::String ((juce::int64) (WholeDecodeLimit::bytes() >> 20)));
    }

    // 6.
    const double t1 = probe ? juce::Time::getMillisecondCounterHiRes() : 0.0;

    // 8. One at a Time: every other cart of the Set that plays or started in
    // the last half second, and the cues still playing from another Set. A
    // kept press stops only the voices pressed before it: a cue pressed while
    // it waited plays on (a Set switch ended every wait, so the cues of
    // another Set were all playing when it was pressed). The waits it ends
    // were ended when it was pressed.
    if (keptPress == 0)
        endWaitsThisPressStops (cart, effective);
    if (effective.concurrency == CartConcurrency::single)
    {
        for (const auto& other : setModel_.carts)
            if (other != nullptr && other->id != cart.id
                && (engine_.core().isCartPlaying (other->id) || recentTriggers_.count (other->id) != 0))
                engine_.stopCart (other->id, keptPress);
        for (const auto& [key, entry] : cueLedger_)
            if (entry.owningSetId != setModel_.stableSetId)
                engine_.stopCartVoice (key.first, key.second);
    }

    // 9, 10. Routing and gain.
    const auto routing = resolveCartRouting (setModel_, cart);
    float gainDb = cart.gainDb;
    const auto preset = processingPresetParameters ((int32_t) audioSettings_.processingPreset());
    if (preset.normEnabled && cart.normalisationEnabled && cart.analysisValid)
        gainDb += cart.suggestedGainDb;

    // 11. Trim start and the buffer passed.
    float trimStartMs = (float) cart.trimStartMs;
    SampleBuffer* passed = nullptr;
    if (! useGrant)
    {
        if (buffer != nullptr && buffer->isHead) // a head begins at the trim start
            trimStartMs = 0.0f;
        passed = plannerReady ? nullptr : buffer;
    }

    // A head goes on from the stream of the rest of its cue once it is
    // played, until the full buffer takes over; a looped cue's stream goes
    // round with it.
    TailStream* tail = nullptr;
    if (passed != nullptr && passed->isHead && ! passed->headIsWholeCue)
        tail = tailStreamer_.open (passed->sourceFile, *passed, cart.trimStartMs, cart.trimEndMs, looped);
    // So does the planner's head when no stream is armed behind it yet; the
    // planner's full region takes over from that stream with the hand-off's
    // crossfade.
    if (useGrant && readiness == ReadinessBadge::HeadReady && ! looped && plannerRuntime_ != nullptr)
    {
        const auto playable = cart.mediaAssetId.isNotEmpty() ? mediaLibrary_.getPlayableFilePath (cart.mediaAssetId) : juce::String();
        tail = tailStreamer_.openAfterHead (juce::File (playable.isNotEmpty() ? playable : cart.filePath), plannerRuntime_->builtRate(),
                                           cart.trimStartMs, cart.trimEndMs);
    }
    if (tail != nullptr)
        tail->setTakeoverCrossfade (hotStart_.crossfadeFrames());

    // 12. The command.
    const double t2 = probe ? juce::Time::getMillisecondCounterHiRes() : 0.0;
    const bool posted = engine_.triggerCart (cart.id, passed, gainDb, (float) cart.fadeInMs, (float) cart.fadeOutMs, looped,
                                             cart.exclGroup, trimStartMs, (float) cart.trimEndMs, routing.outputBus, cart.role,
                                             routing.cueToHeadphones, plannerSlot, plannerKey, false, tail, keptPress);

    // 13. Probe line.
    if (probe)
    {
        const double t3 = juce::Time::getMillisecondCounterHiRes();
        auto& stats = engine_.core().grantStatistics;
        juce::Logger::writeToLog ("[L6a trigger] cart=" + id + " tier=" + tier + " retired=" + (passed == nullptr ? "1" : "0")
                                  + " decodedNow=" + (decodedNow ? "1" : "0") + " resolveMs=" + numberText (t1 - t0)
                                  + " decisionMs=" + numberText (t2 - t1) + " triggerMs=" + numberText (t3 - t2)
                                  + " totalMs=" + numberText (t3 - t0) + " pressBlock=" + juce::String ((juce::int64) pressBlock)
                                  + " blockSize=" + juce::String (engine_.blockSize.load()) + " bus=" + juce::String (routing.outputBus)
                                  + " | grantAcq=" + juce::String ((juce::int64) stats.full.load())
                                  + " fellBack=" + juce::String ((juce::int64) stats.fellBack.load())
                                  + " noSample=" + juce::String ((juce::int64) stats.noSample.load()));
    }

    // A dropped start is no press: no usage, no recent-trigger entry, and the
    // operator hears nothing, so tell them.
    if (! posted)
    {
        juce::Logger::writeToLog ("[trigger] dropped cartId=" + id + " reason=engine-queue-full");
        showStatusMessage ("\"" + (cart.name.isNotEmpty() ? cart.name : juce::String ("(unnamed cue)"))
                           + "\" did not start: the audio engine is busy. Press it again.");
        return;
    }

    // 7. Usage record (play count, score, last played time).
    padResidency_.cueUsage().recordPress (cart.id);

    recentTriggers_[cart.id] = juce::Time::getMillisecondCounter();

    // 14, 15. Linked instances of this group stop their cues as configured.
    onLocalCartStarted (cart.id, "user");
}

void MainComponent::endWaitsThisPressStops (const Cart& cart, const EffectiveCartSettings& effective)
{
    const bool single = effective.concurrency == CartConcurrency::single;
    if (! single && cart.exclGroup <= 0)
        return;
    std::vector<std::pair<int32_t, const char*>> ended;
    for (const auto& [other, pending] : pendingPresses_)
    {
        if (other == cart.id)
            continue;
        if (single)
            ended.emplace_back (other, "one-at-a-time");
        else if (const auto* waiting = setModel_.findCartById (other); waiting != nullptr && waiting->exclGroup == cart.exclGroup)
            ended.emplace_back (other, "exclusive-group");
    }
    for (const auto& [other, reason] : ended)
        cancelPendingPress (other, reason);
}

// Stop and panic -------------------------------------------------------------------

void MainComponent::stopAllCuePads()
{
    cancelPendingPresses ("stopped");
    engine_.stopAllCarts();
    recentTriggers_.clear();
}

void MainComponent::panic()
{
    cancelPendingPresses ("panic");
    previewPlayer_.stop();
    engine_.panic();
}

// Cues too long to hold whole -------------------------------------------------------

bool MainComponent::cueTooLongToHold (double sourceSeconds) const
{
    if (! (sourceSeconds > 0.0))
        return false;
    const double rate = engine_.deviceRate.load() > 0.0 ? engine_.deviceRate.load() : sampleCache_.getSampleRate();
    const double frames = std::ceil (sourceSeconds * rate);
    return frames > (double) WholeDecodeLimit::frames (2);
}

bool MainComponent::cueCannotBeHeldNow (double sourceSeconds) const
{
    if (! (sourceSeconds > 0.0))
        return false;
    const double rate = engine_.deviceRate.load() > 0.0 ? engine_.deviceRate.load() : sampleCache_.getSampleRate();
    const auto bytes = (uint64_t) std::ceil (sourceSeconds * rate) * 2u * sizeof (float);
    const auto total = WholeDecodeLimit::totalBytes();
    return bytes > total || WholeDecodeLimit::heldBytes() > total - bytes;
}

void MainComponent::refuseCartPress (const Cart& cart, bool looped, bool tooLong, double seconds)
{
    const auto id = juce::String (cart.id);
    const juce::File file (cart.filePath);
    const auto name = "\"" + (cart.name.isNotEmpty() ? cart.name : juce::String ("(unnamed cue)")) + "\"";
    // The length comes from what is known of the cue (the media library, a
    // head, the background measurement): the file is never walked here.
    if (tooLong)
    {
        const double rate = engine_.deviceRate.load() > 0.0 ? engine_.deviceRate.load() : sampleCache_.getSampleRate();
        const auto why = WholeDecodeLimit::tooLongText (seconds, (uint64_t) std::ceil (seconds * rate) * 2u * sizeof (float));
        juce::Logger::writeToLog ("[trigger] refused cartId=" + id + " reason=too-long-to-hold seconds=" + juce::String (seconds, 1)
                                  + (looped ? " looped=1" : "") + " file=" + cart.filePath);
        showStatusMessage (name + " cannot play: it is " + why
                           + (looped ? ", and a looped cue plays only from memory. Turn its loop off to play it from its file."
                                     : ", and its start could not be read."));
        return;
    }
    const char* reason = file.existsAsFile() ? "unreadable" : "missing";
    juce::Logger::writeToLog ("[trigger] no audio cartId=" + id + " reason=" + reason + " file=" + cart.filePath);
    padResidency_.setPreloadState (cart.id, PadResidency::stateFailed);
    refreshPadButton (setModel_.findBankById (cart.bankId) != nullptr ? setModel_.findBankById (cart.bankId)->index : -1, cart.slot);
}

void MainComponent::escapePressed()
{
    if (cueEditor_ != nullptr)
        if (auto* triggers = cueEditor_->triggersPage(); triggers != nullptr && triggers->cancelKeyLearn())
            return;
    panic();
}

void MainComponent::stopRegisteredVoice()
{
    if (shownVoice_.first >= 0)
        engine_.stopCartVoice (shownVoice_.first, shownVoice_.second);
}

// Cue ledger ---------------------------------------------------------------------

void MainComponent::updateCueLedger()
{
    const auto setId = setModel_.stableSetId;
    // A cue started before its length was known (a long file not walked or
    // probed yet) shows it from the moment it is; a length known stays.
    for (auto& [key, entry] : cueLedger_)
        if (entry.durationSeconds < 0.0 && entry.owningSetId == setId)
            if (const auto* cart = setModel_.findCartById (entry.cartId); cart != nullptr && cart->filePath == entry.filePath)
                entry.durationSeconds = effectiveCueDurationSeconds (lookupCartSourceDuration (cart), entry.trimStartMs,
                                                                     entry.trimEndMs);
    voiceSnapshots_.clear();
    engine_.core().collectActiveVoices (voiceSnapshots_);
    for (const auto& snapshot : voiceSnapshots_)
    {
        if (snapshot.cartId < 0 || snapshot.voiceIndex < 0)
            continue;
        const std::pair<int32_t, uint32_t> key { snapshot.voiceIndex, snapshot.voiceToken };
        if (cueLedger_.count (key) != 0)
            continue;
        const auto* cart = setModel_.findCartById (snapshot.cartId);
        if (cart == nullptr || cart->filePath.isEmpty())
            continue;
        if (setId.isEmpty())
            juce::Logger::writeToLog ("[cueledger] playing voice observed with empty owning stable_set_id (unsaved New Set) cartId="
                                      + juce::String (cart->id) + " voiceIndex=" + juce::String (snapshot.voiceIndex));

        CueLedgerEntry entry;
        entry.cartId = cart->id;
        entry.owningSetId = setId;
        entry.startStamp = snapshot.startStamp;
        entry.title = cart->name.isNotEmpty() ? cart->name : juce::File (cart->filePath).getFileNameWithoutExtension();
        // Negative while the length is not known.
        entry.durationSeconds = effectiveCueDurationSeconds (lookupCartSourceDuration (cart), cart->trimStartMs, cart->trimEndMs);
        const auto* full = sampleCache_.findFull (cart->id);
        const auto* head = full == nullptr ? sampleCache_.findHead (cart->id) : nullptr;
        const double deviceRate = engine_.deviceRate.load();
        entry.sampleRate = full != nullptr ? full->sampleRate : head != nullptr ? head->sampleRate : deviceRate > 0.0 ? deviceRate : 48000.0;
        entry.looped = isCartLooped (*cart);
        entry.countsFromStart = snapshot.plannerBacked;
        entry.trimStartMs = juce::jmax (0, (int) cart->trimStartMs);
        entry.trimEndMs = (int) cart->trimEndMs;
        entry.filePath = cart->filePath;
        cueLedger_.emplace (key, entry);
    }
}

void MainComponent::pruneCueLedger()
{
    for (auto it = cueLedger_.begin(); it != cueLedger_.end();)
        it = engine_.core().isVoiceCurrent (it->first.first, it->first.second) ? std::next (it) : cueLedger_.erase (it);
}

void MainComponent::reattachCurrentSetVoices()
{
    if (setModel_.stableSetId.isEmpty())
        return;
    for (const auto& [key, entry] : cueLedger_)
        if (entry.owningSetId == setModel_.stableSetId)
            engine_.reattachVoiceEpoch (key.first, key.second);
}

void MainComponent::resetPlaybackStateForSetSwitch()
{
    cancelPendingSetLoad(); // a read under way would land over the next Set
    ++importGeneration_; // a running import stops at its next commit turn
    updateCueLedger();
    engine_.bumpSetEpoch();
    cancelPendingPresses ("set-switch"); // cart ids repeat between Sets
    preloadScheduler_.resetForSetSwitch();
    durationProbe_.cancelAll();
    recentTriggers_.clear();
    // Written into the outgoing Set's file before this call; cart ids repeat
    // between Sets, so none of it may reach the next one.
    padResidency_.cueUsage().clear();
    heldMidiNotes_.clear();
    heldPadKeys_.clear();
    // A learn or capture armed for the outgoing Set must not complete in the next.
    cancelTriggerCapture();
    cancelMidiLearn();
    retryNudgeArmed_ = false;
    clearStageStatusText();
    editState_.stopAutoSaveCountdown();
}

bool MainComponent::isPlaybackIdle() const
{
    return engine_.core().activeVoiceCount.load() == 0 && cueLedger_.empty() && ! previewPlayer_.isPlayingOrPaused()
           && (deckController_ == nullptr || ! deckController_->isPlaying());
}

// Pad display --------------------------------------------------------------------

double MainComponent::lookupCartSourceDuration (const Cart* cart) const
{
    if (cart == nullptr)
        return -1.0;
    if (cart->mediaAssetId.isNotEmpty())
        if (const auto* asset = mediaLibrary_.findAsset (cart->mediaAssetId); asset != nullptr && asset->duration_ms > 0)
            return (double) asset->duration_ms / 1000.0;
    if (const auto* full = sampleCache_.findFull (cart->id))
    {
        if (full->sourceLengthSeconds > 0.0)
            return full->sourceLengthSeconds;
        if (full->lengthSeconds > 0.0)
            return full->lengthSeconds;
    }
    if (const auto* head = sampleCache_.findHead (cart->id); head != nullptr && head->sourceLengthSeconds > 0.0)
        return head->sourceLengthSeconds;
    if (cart->mediaAssetId.isEmpty())
    {
        const double probed = padResidency_.probedSeconds (cart->id, cart->filePath);
        if (probed > 0.0)
            return probed;
    }
    return -1.0;
}

juce::String MainComponent::formatCartDurationText (const Cart* cart) const
{
    if (cart == nullptr || cart->filePath.isEmpty())
        return {};
    const double d = effectiveCueDurationSeconds (lookupCartSourceDuration (cart), cart->trimStartMs, cart->trimEndMs);
    if (d < 0.0)
        return "--:--";
    return formatMinutesSecondsTenths (d);
}

juce::String MainComponent::padHotkeyLabel (const Cart* cart, int bankIndex, int slot) const
{
    // The caption of a key chord: its description, "numpad 5" shown as "5".
    auto caption = [] (const juce::KeyPress& key) { return splitNumpadKeyName (key.getTextDescription()).first; };
    const bool ownHotkey = cart != nullptr && cart->hotkey.isNotEmpty();
    if (hotkeyMode_ != HotkeyMode::Positional || (ownHotkey && cart->filePath.isNotEmpty()))
        return ownHotkey ? caption (juce::KeyPress::createFromDescription (cart->hotkey)) : juce::String();

    // Positional: the key the layout gives the slot, unless another pad of
    // the Bank holds it as its own hotkey (that pad takes the key).
    const auto layout = activeHotkeyLayout();
    const auto* bank = setModel_.findBank (bankIndex);
    if (! juce::isPositiveAndBelow (slot, (int) layout.keys.size()) || layout.keys[(size_t) slot] == 0 || bank == nullptr)
        return {};
    const juce::KeyPress layoutKey ((int) layout.keys[(size_t) slot]);
    const auto padCount = (int64_t) juce::jmax (1, bank->gridRows) * juce::jmax (1, bank->gridCols);
    for (const auto& other : setModel_.carts)
        if (other != nullptr && other.get() != cart && other->bankId == bank->id && other->slot >= 0 && other->slot < padCount
            && other->filePath.isNotEmpty() && other->hotkey.isNotEmpty()
            && keyChordEquals (juce::KeyPress::createFromDescription (other->hotkey), layoutKey))
            return {};
    return caption (layoutKey);
}

int MainComponent::padReadinessState (const Cart* cart) const
{
    if (cart == nullptr || cart->filePath.isEmpty())
        return 0;
    // The older path's tag, merged with the planner's badge when that is on.
    return padReadinessTag (cart->id, padResidency_.padReadinessTag (cart->id));
}

CartButtonComponent* MainComponent::findPadButton (int bankIndex, int slot)
{
    for (int i = 0; i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
    {
        auto& panel = *cartwall_.panels()[(size_t) i];
        if (panel.bankIndex() == bankIndex)
            return juce::isPositiveAndBelow (slot, (int) panel.pads().size()) ? panel.pads()[(size_t) slot].get() : nullptr;
    }
    return nullptr;
}

void MainComponent::refreshPadButton (int bankIndex, int slot)
{
    if (slot < 0)
        return;
    for (int i = 0; i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
    {
        auto& panel = *cartwall_.panels()[(size_t) i];
        if (panel.bankIndex() != bankIndex || (int) panel.pads().size() < slot + 1)
            continue;
        pushPadDisplay (*panel.pads()[(size_t) slot], bankIndex, slot);
    }
}

void MainComponent::pushPadDisplay (CartButtonComponent& pad, int bankIndex, int slot)
{
    const auto* cart = setModel_.findCart (bankIndex, slot);
    pad.setSlotPosition (bankIndex, slot);
    pad.setHotkeyLabel (padHotkeyLabel (cart, bankIndex, slot));
    const auto effective = cart != nullptr ? resolveEffectiveCartSettings (setModel_, *cart) : EffectiveCartSettings {};
    pad.setCart (cart, formatCartDurationText (cart), cart != nullptr && effective.behavior == CartBehavior::looped,
                 cart != nullptr ? effective.playMode : 0, cart != nullptr ? effective.concurrency : 0);
    const int state = padReadinessState (cart);
    if (pad.readinessState() != state)
    {
        pad.setReadinessState (state);
        logPadReadinessChange (cart, bankIndex, slot, state);
    }
    if (cart != nullptr && readinessFeed_ != nullptr)
        readinessFeed_->reportPadResidency (cart->id, state); // the planner feed compares what pads show
}

void MainComponent::logPadReadinessChange (const Cart* cart, int bankIndex, int slot, int state)
{
    // What the pad now shows, for whoever follows the log (support, the
    // operator scenarios): none, loading, head, ready or failed.
    static constexpr const char* names[] { "none", "loading", "head", "ready", "failed" };
    if (cart == nullptr)
        return;
    juce::Logger::writeToLog ("[pad.readiness] cartId=" + juce::String (cart->id) + " bank=" + juce::String (bankIndex) + " slot="
                              + juce::String (slot) + " state=" + (juce::isPositiveAndBelow (state, 5) ? names[state] : "unknown"));
}

void MainComponent::refreshPadButtons()
{
    refreshSetKeyboardOverrideLayout();
    for (int i = 0; i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
    {
        auto& panel = *cartwall_.panels()[(size_t) i];
        for (int slot = 0; slot < (int) panel.pads().size(); ++slot)
            pushPadDisplay (*panel.pads()[(size_t) slot], panel.bankIndex(), slot);
    }
}

void MainComponent::refreshPadReadinessTags()
{
    std::vector<std::pair<CartButtonComponent*, const Cart*>> pads;
    for (int i = 0; i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
    {
        auto& panel = *cartwall_.panels()[(size_t) i];
        for (int slot = 0; slot < (int) panel.pads().size(); ++slot)
            pads.emplace_back (panel.pads()[(size_t) slot].get(), setModel_.findCart (panel.bankIndex(), slot));
    }
    const int n = (int) pads.size();
    if (n == 0)
        return;

    int index = (n + readinessCursor_ % n) % n;
    int changes = 0;
    bool limited = false;
    for (int visited = 0; visited < n; ++visited)
    {
        if (changes >= maxReadinessChangesPerPass)
        {
            limited = true;
            break;
        }
        auto& [pad, cart] = pads[(size_t) index];
        const int state = padReadinessState (cart);
        if (pad->readinessState() != state)
        {
            pad->setReadinessState (state);
            logPadReadinessChange (cart, pad->bankIndex(), pad->slot(), state);
            ++changes;
        }
        index = (index + 1) % n;
    }
    readinessCursor_ = index;
    if (limited)
        readinessRefreshPending_ = true;
}

void MainComponent::updateNowPlaying()
{
    voiceSnapshots_.clear();
    engine_.core().collectActiveVoices (voiceSnapshots_);

    // The most recent voice of every cart of the open Set.
    struct Shown
    {
        const CueLedgerEntry* entry = nullptr;
        int64_t position = -1;
    };
    std::unordered_map<int32_t, Shown> shown;
    for (const auto& [key, entry] : cueLedger_)
    {
        if (entry.owningSetId != setModel_.stableSetId)
            continue;
        int64_t position = -1;
        for (const auto& s : voiceSnapshots_)
            if (s.voiceIndex == key.first && s.voiceToken == key.second)
                position = s.positionFrames;
        auto& slot = shown[entry.cartId];
        if (slot.entry == nullptr || entry.startStamp > slot.entry->startStamp)
            slot = { &entry, position };
    }

    // Nothing of the open Set plays and no pad still shows a cue playing:
    // the pads stay as they are.
    const bool padsToUpdate = ! shown.empty() || padsShowNowPlaying_;
    padsShowNowPlaying_ = false;
    for (int i = 0; padsToUpdate && i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
    {
        auto& panel = *cartwall_.panels()[(size_t) i];
        // The carts from the model, not the pads' own pointers: those stay
        // stale from a model change (a pad cleared) until the refresh its
        // change message brings.
        std::vector<const Cart*> carts (panel.pads().size(), nullptr);
        if (const auto* bank = setModel_.findBank (panel.bankIndex()))
            for (const auto& c : setModel_.carts)
                if (c != nullptr && c->bankId == bank->id && juce::isPositiveAndBelow (c->slot, (int) carts.size())
                    && carts[(size_t) c->slot] == nullptr)
                    carts[(size_t) c->slot] = c.get();
        for (int slotIndex = 0; slotIndex < (int) panel.pads().size(); ++slotIndex)
        {
            auto& pad = *panel.pads()[(size_t) slotIndex];
            const auto* cart = carts[(size_t) slotIndex];
            const auto it = cart != nullptr ? shown.find (cart->id) : shown.end();
            const bool playing = it != shown.end();
            if (pad.isPlaying() != playing)
            {
                pad.setPlaying (playing);
                // A cue that ended shows its length again, not the last
                // remaining time it counted down to.
                if (const auto length = formatCartDurationText (cart); ! playing && pad.timeText() != length)
                    pad.setTimeText (length);
            }
            if (! playing)
            {
                if (std::abs (pad.progress()) >= 0.005f)
                    pad.setProgress (0.0f);
                padsShowNowPlaying_ = padsShowNowPlaying_ || pad.progress() != 0.0f;
                continue;
            }
            padsShowNowPlaying_ = true;

            const auto& entry = *it->second.entry;
            const double rate = entry.sampleRate > 0.0 ? entry.sampleRate : 48000.0;
            double f = it->second.position > 0 ? (double) it->second.position / rate : 0.0;
            if (! entry.countsFromStart)
                f = juce::jmax (0.0, f - (double) entry.trimStartMs / 1000.0);
            const double d = entry.durationSeconds;
            const bool wraps = entry.looped && entry.countsFromStart;
            juce::String text;
            float progress = 0.0f;
            if (d > 0.0)
            {
                const double played = wraps ? std::fmod (f, d) : f;
                text = formatMinutesSecondsTenths (juce::jmax (0.0, d - played));
                progress = (float) juce::jlimit (0.0, 1.0, played / d);
            }
            else
            {
                text = formatCartDurationText (cart);
            }
            if (pad.timeText() != text)
                pad.setTimeText (text);
            if (std::abs (pad.progress() - progress) >= 0.005f)
                pad.setProgress (progress);
        }
    }

    // The toolbar's now-playing voice: the most recent voice of the open Set.
    shownVoice_ = { -1, 0 };
    int64_t newest = -1;
    for (const auto& [key, entry] : cueLedger_)
        if (entry.owningSetId == setModel_.stableSetId && entry.startStamp > newest)
        {
            newest = entry.startStamp;
            shownVoice_ = key;
        }
}

void MainComponent::updateSetsWithPlayingCues()
{
    std::set<juce::String> ids;
    for (const auto& [key, entry] : cueLedger_)
        if (entry.owningSetId.isNotEmpty())
            ids.insert (entry.owningSetId);
    setsWithPlayingCues_ = std::move (ids);
    sidebar_.setsList().setPlayingSetIds (setsWithPlayingCues_); // repaints only on a change
}

} // namespace plinova
