// MainComponent: the 30 Hz housekeeping tick, the memory governor, the
// status bar and meter updates, and the start-head coverage audit.
//
// The tick is one ordered list of steps; a step that runs every n ticks has
// its own counter. Add new steps where they belong in the order.

#include "app/MainComponent.h"

#include "cartwall/CueDurations.h"
#include "model/EffectiveCartSettings.h"

#include <cmath>

namespace plinova
{
namespace
{
constexpr uint32_t recentTriggerWindowMs = 500;

double nowPlayingElapsed (double p, double d, bool wrap)
{
    if (! (p > 0.0) || ! std::isfinite (p))
        return 0.0;
    return wrap && d > 0.0 && std::isfinite (d) ? std::fmod (p, d) : p;
}

// Negative (not known) when the length is not.
double nowPlayingRemaining (double p, double d, bool wrap)
{
    if (d < 0.0)
        return -1.0;
    if (! (d > 0.0) || ! std::isfinite (d))
        return 0.0;
    if (! (p > 0.0) || ! std::isfinite (p))
        return d;
    return juce::jmax (0.0, d - (wrap ? std::fmod (p, d) : p));
}
} // namespace

void MainComponent::timerCallback()
{
    runTick();
}

void MainComponent::runTick()
{
    ++tickCount_;

    // 1. Heartbeat, and whether a Set is open for the stall reports.
    mainThreadDiagnostics_.beat();
    mainThreadDiagnostics_.setOpen_ = setStore_.isOpen();

    // 2. The first tick that finds the window showing takes the keys.
    if (! keyboardFocusTaken_ && isShowing())
    {
        keyboardFocusTaken_ = true;
        grabKeyboardFocus();
    }
    // A menu in front takes the keys without taking the focus: a pad key
    // let go meanwhile reaches the menu, so the pad is released now.
    if (! heldPadKeys_.empty() && isCurrentlyBlockedByAnotherModalComponent())
        releaseHeldPadKeys ("modal");
    // A key let go while another program grabbed the keyboard never reaches
    // the window, which keeps the focus meanwhile: the X server is asked,
    // only while a pad is held by a key.
    if (! heldPadKeys_.empty())
        releasePadKeysUpOnServer();

    // 3. Pad readiness pass (at most six pads per pass).
    if (readinessRefreshPending_)
    {
        readinessRefreshPending_ = false;
        padResidency_.markDirty();
    }
    padResidency_.onTimerTick();

    // 4. Finished Set reads: switches to their commit, shadow reads compared.
    drainSetShadowValidation();
    // Notices about this start, once the start-up has said its own word;
    // the wall's wait for a Set that does not come ends.
    showStartupNoticesOnceSettled();
    endWallWaitIfNoStartSetComes();

    // 5. Planner: parked hosts, stale rate, grant statistics and coverage audit.
    tickPlanner();

    // 6. Deck: the controller's tick (the panel's own steps follow it).
    tickDeck();
    // The cue editor's preview: a waiting seek, playhead and state.
    tickCueEditorPreview();

    // 7. Cue ledger; starts older than 500 ms leave the recent triggers.
    updateCueLedger();
    pruneCueLedger();
    const auto now = juce::Time::getMillisecondCounter();
    for (auto it = recentTriggers_.begin(); it != recentTriggers_.end();)
        it = (now - it->second) > recentTriggerWindowMs ? recentTriggers_.erase (it) : std::next (it);

    // 8. Pad progress, Sets with playing cues, retired buffers, head triggers.
    updateNowPlaying();
    updateSetsWithPlayingCues();
    sampleCache_.reapRetired();
    hotStart_.registerHotStartHeadTrigger();

    // 9. Trigger reports are dropped: a pad shows its residency, not the source a voice used.
    for (EngineCore::TriggerReport report; engine_.core().popTriggerReport (report);)
    {
    }

    // 10. Audio device recovery (the session counts its own 30 ticks).
    audioSession_.timerTick();

    // 11. Memory governor, once a second.
    if (governorTicks_.due())
        runMemoryGovernor();

    // 12. Set file check once a second (file-loss watch), orphan-draft report at the first heartbeat.
    tickSetFileSafety (tickCount_);

    // 13-14. Linked-playback inbox every 3 ticks, instance heartbeat every 150.
    tickInstances (tickCount_);

    // 15. Process statistics, once a second.
    if (statsTicks_.due())
        sampleProcessStats();

    // 16-17. Status bar and level meter.
    pushStatusBarSnapshot();
    pushMeterLevels();

    // 20. The toolbar's now-playing display.
    updateToolbarNowPlaying();
}

void MainComponent::pushStatusBarSnapshot()
{
    StatusBarComponent::Snapshot snapshot;
    snapshot.latencyMs = engine_.getOutputLatencyMs();
    snapshot.midiInputCount = midiRouter_.boundInputCount();
    // A Set-load stage shows over the last message while it lasts, but for a
    // pressed cue's that waits for its start (as setStageStatusText); before
    // the start's Set is on the wall, with nothing said yet, that it loads.
    snapshot.statusText = setLoadStageText_.isNotEmpty() && ! statusShowsAWaitingPress() ? setLoadStageText_
                          : wallWaitsForStartSet_ && statusMessageCount_ == 0            ? juce::String ("Loading Set...")
                                                                                         : statusMessage_;
    const auto& stats = processStats_.lastSample();
    snapshot.cpuPercent = stats.cpuPercent;
    snapshot.ramMb = stats.privateWorkingSetMiB;
    snapshot.diskMbPerSec = processStats_.lastIoRate();
    statusBar_.setSnapshot (std::move (snapshot));
}

void MainComponent::pushMeterLevels()
{
    toolbar_.meter.pushLevels (engine_.core().masterPeakLeft.load (std::memory_order_relaxed),
                               engine_.core().masterPeakRight.load (std::memory_order_relaxed));
}

void MainComponent::updateToolbarNowPlaying()
{
    const auto snapshot = engine_.core().latestVoiceSnapshot();
    if (snapshot.cartId < 0 || snapshot.voiceIndex < 0)
    {
        shownVoice_ = { -1, 0 };
        toolbar_.clearNowPlaying();
        return;
    }
    const std::pair<int32_t, uint32_t> key { snapshot.voiceIndex, snapshot.voiceToken };
    const double position = (double) juce::jmax ((int64_t) 0, snapshot.positionFrames);
    if (const auto it = cueLedger_.find (key); it != cueLedger_.end())
    {
        const auto& entry = it->second;
        shownVoice_ = key;
        const double rate = entry.sampleRate > 0.0 ? entry.sampleRate : 48000.0;
        const double p = remainingAfterTrimStart (position / rate, entry.trimStartMs, entry.countsFromStart);
        const double d = entry.durationSeconds;
        const bool wrap = entry.looped && entry.countsFromStart;
        toolbar_.setNowPlaying (entry.title, nowPlayingElapsed (p, d, wrap), nowPlayingRemaining (p, d, wrap), d);
        return;
    }
    if (const auto* cart = setModel_.findCartById (snapshot.cartId))
    {
        shownVoice_ = key;
        const double d = effectiveCueDurationSeconds (lookupCartSourceDuration (cart), cart->trimStartMs, cart->trimEndMs);
        const auto* full = sampleCache_.findFull (cart->id);
        const double deviceRate = engine_.deviceRate.load();
        const double rate = full != nullptr && full->sampleRate > 0.0 ? full->sampleRate : deviceRate > 0.0 ? deviceRate : 48000.0;
        const double p = remainingAfterTrimStart (position / rate, cart->trimStartMs, snapshot.plannerBacked);
        const bool wrap = isCartLooped (*cart) && snapshot.plannerBacked;
        const auto title = cart->name.isNotEmpty() ? cart->name : juce::File (cart->filePath).getFileNameWithoutExtension();
        toolbar_.setNowPlaying (title, nowPlayingElapsed (p, d, wrap), nowPlayingRemaining (p, d, wrap), d);
        return;
    }
    shownVoice_ = { -1, 0 };
    toolbar_.clearNowPlaying();
}

void MainComponent::runMemoryGovernor()
{
    hostProfiler_.refresh();
    const auto caps = copyHostCapabilities (hostProfiler_);
    const auto usage = cacheUsage (sampleCache_.stats().totalBytes, caps);

    const float systemPressure = MemoryGovernor::systemPressure (caps.availablePhysicalBytes);
    const float osPressure = caps.lowMemory ? 0.98f : 0.0f;
    const float level = juce::jmax (osPressure, usage.percent / 100.0f, systemPressure);

    const bool changed = governor_.step (level, juce::Time::getMillisecondCounter());
    if (changed)
        juce::Logger::writeToLog ("[governor] band " + juce::String (MemoryGovernor::bandName (governor_.previous())) + "->"
                                  + MemoryGovernor::bandName (governor_.band()) + " level=" + juce::String (level, 2)
                                  + " sysPress=" + juce::String (systemPressure, 2) + " budgetPct=" + juce::String (usage.percent, 1)
                                  + " availMB=" + juce::String ((juce::uint64) (caps.availablePhysicalBytes >> 20))
                                  + " cacheMB=" + juce::String ((juce::uint64) (usage.cacheBytes >> 20))
                                  + " budgetMB=" + juce::String ((juce::uint64) (usage.budgetBytes >> 20))
                                  + " osLow=" + (caps.lowMemory ? "1" : "0"));

    if (plannerInUse_ && plannerRuntime_ != nullptr && plannerRuntime_->isHostAttached())
        preloadScheduler_.evictOverBudgetPreloads (usage.over95, usage.budgetBytes);
    if (changed && governor_.rose())
        schedulePreloads();
}

void MainComponent::auditStartHeadCoverage()
{
    if (! settings_.getBool ("planner.startHeadAudit", false))
    {
        if (statusBar_.diagnosticText.isNotEmpty())
        {
            statusBar_.diagnosticText = {};
            statusBar_.repaint();
        }
        return;
    }
    const auto t = juce::Time::getMillisecondCounter();
    if (coverageAuditAtMs_ != 0 && t - coverageAuditAtMs_ < 1000)
        return;
    coverageAuditAtMs_ = t == 0 ? 1 : t;

    const bool attached = plannerInUse_ && plannerRuntime_ != nullptr && plannerRuntime_->isHostAttached();
    int startCovered = 0, instant = 0, masked = 0, exposed = 0, noV10 = 0, valid = 0, bound = 0, visibleAssigned = 0,
        rawSkipped = 0;
    for (int i = 0; i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
    {
        const auto& panel = *cartwall_.panels()[(size_t) i];
        for (int slot = 0; slot < (int) panel.pads().size(); ++slot)
        {
            const auto* cart = setModel_.findCart (panel.bankIndex(), slot);
            if (cart == nullptr || cart->filePath.isEmpty())
                continue;
            ++visibleAssigned;
            if (cart->mediaAssetId.isEmpty())
            {
                ++rawSkipped;
                continue;
            }
            int32_t slotIndex = -1;
            uint64_t cueId = 0;
            const bool isBound = attached && readinessFeed_ != nullptr && readinessFeed_->lookupCue (cart->id, slotIndex, cueId);
            const auto badge = attached ? plannerRuntime_->readinessOf (cart->id) : ReadinessBadge::Unknown;
            const bool covers = badgeCoversStart (badge);
            if (isBound)
            {
                ++bound;
                if (badge != ReadinessBadge::Unknown)
                    ++valid;
                if (covers)
                    ++startCovered;
            }
            const bool resident = sampleCache_.findFull (cart->id) != nullptr || sampleCache_.findHead (cart->id) != nullptr;
            if (! isBound)
                ++noV10;
            else if (covers)
                ++instant;
            else if (resident)
                ++masked;
            else
                ++exposed;
        }
    }

    const auto& stats = engine_.core().grantStatistics;
    const auto g = (int64_t) stats.full.load(), f = (int64_t) stats.fellBack.load(), n = (int64_t) stats.noSample.load();
    const auto dg = g - coverageLastGrantAcq_, df = f - coverageLastFellBack_, dn = n - coverageLastNoSample_;
    coverageLastGrantAcq_ = g;
    coverageLastFellBack_ = f;
    coverageLastNoSample_ = n;
    auto num = [] (int64_t v) { return juce::String (v); };
    juce::Logger::writeToLog ("[L5a coverage] startCovered(tier)=" + num (startCovered) + " instant=" + num (instant)
                              + " masked=" + num (masked) + " exposed=" + num (exposed) + " noV10=" + num (noV10)
                              + " / valid=" + num (valid) + " bound=" + num (bound) + " visibleAssigned=" + num (visibleAssigned)
                              + " (rawSkipped=" + num (rawSkipped) + ")" + " | grantAcq=" + num (g) + "(+" + num (dg) + ")"
                              + " fellBack=" + num (f) + "(+" + num (df) + ")" + " noSample=" + num (n) + "(+" + num (dn) + ")");
}

void MainComponent::onMediaAssetReady (const juce::String& assetId)
{
    if (assetId.isEmpty())
        return;
    // Every pad of the open Set that plays the asset goes to the planner, Bank
    // by Bank in slot order; without the planner path the feed reloads the
    // asset's metadata.
    if (plannerInUse_ && plannerRuntime_ != nullptr)
    {
        const auto uses = collectCartsUsingFile (setModel_, assetId);
        for (const auto& use : uses)
            feedPlannerCart (use.cartId, use.stableBankId, use.slot, use.mediaAssetId, use.trimStartMs, use.trimEndMs);
        // The planner warms only the cues its tiers list, and the older
        // preload path leaves every pad registered with the planner to it:
        // the planner's tick gives the tiers again, so these pads are made
        // ready.
        if (! uses.empty())
            plannerTiersDue_ = true;
    }
    else if (readinessFeed_ != nullptr)
    {
        readinessFeed_->refreshMediaMeta (assetId);
    }
}
} // namespace plinova
