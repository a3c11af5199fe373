// MainComponent: keeping the cues ready (preload results, duration probes,
// device rate changes, the preload pass), forwarded to the residency
// services it owns.

#include "app/MainComponent.h"

#include "library/PlaybackMediaResolver.h"
#include "platform/EndSignalledThreads.h"
#include "residency/CartPlaybackRules.h"
#include "residency/CueTopology.h"
#include "residency/PlannerHostPark.h"

#include <chrono>
#include <thread>
#include <utility>

namespace plinova
{
void MainComponent::handleFullDecodeResult (PreloadWorker::Result&& result)
{
    preloadScheduler_.handleFullDecodeResult (std::move (result));
}

void MainComponent::handleHeadDecodeResult (PreloadWorker::Result&& result)
{
    hotStart_.handleHeadDecodeResult (std::move (result));
}

void MainComponent::handleCueDurationProbeResult (CueDurationProbe::Result&& result)
{
    padResidency_.handleCueDurationProbeResult (result);
}

void MainComponent::handleDeviceSampleRateChanged (double rate)
{
    // Cache, worker and bookkeeping learn the rate; a move of more than 1 Hz
    // clears the preload bookkeeping and the worker's jobs; then a new pass.
    preloadScheduler_.onDeviceStarted (rate);
    previewPlayer_.setDeviceSampleRate (rate);
    if (plannerRuntime_ != nullptr && plannerRuntime_->onDeviceRateChanged (rate))
        parkAndRebuildPlannerHost (true);
    refreshPadButtons();
}

void MainComponent::schedulePreloads()
{
    preloadScheduler_.schedulePreloads();
}


float MainComponent::computeNormalisationGain (float lufs, float truePeak) const
{
    return padResidency_.computeNormalisationGain (lufs, truePeak);
}

// ---- planner feed -------------------------------------------------------------

namespace
{
    double hiResMs()
    {
        using namespace std::chrono;
        return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
    }
} // namespace

void MainComponent::ensureReadinessFeed()
{
    badgeAuthoritative_ = settings_.getBool ("planner.badgeAuthoritative", false);
    if (plannerInUse_ || readinessFeed_ != nullptr)
        return;
    const auto database = mediaLibrary_.getDatabaseFile();
    if (database == juce::File())
        return;

    if (plannerRuntime_ == nullptr)
    {
        plannerRuntime_ = std::make_unique<PlannerRuntime> (database, 536870912ull, 120.0, engine_.core().currentRate());
        mediaLibrary_.addDatabaseClient (plannerRuntime_.get());
    }
    readinessFeed_ = PlannerFeed::create (plannerRuntime_->currentHost());
    if (readinessFeed_ != nullptr)
        readinessFeed_->attachRuntime (plannerRuntime_.get());
    plannerGrants_ = plannerRuntime_.get();

    mediaLibrary_.setReadinessListener ([safe = juce::WeakReference<MainComponent> (this),
                                         pending = readinessNoticesPending_] (const juce::String& assetId) {
        pending->fetch_add (1);
        juce::MessageManager::callAsync ([safe, pending, assetId] {
            if (auto* self = safe.get())
                self->onMediaAssetReady (assetId);
            pending->fetch_sub (1);
        });
    });

    plannerInUse_ = true;
    if (readinessFeed_ != nullptr)
        readinessFeed_->resetTopology();
    engine_.core().setPlannerRuntime (&plannerGrants_, true);
}

void MainComponent::parkAndRebuildPlannerHost (bool rateChanged)
{
    ensureReadinessFeed();
    if (plannerRuntime_ == nullptr || ! plannerInUse_)
        return;

    // Park mode: every rebuild parks the old host behind an engine fence, so
    // no trigger still pending can take a grant from a host being replaced.
    // The message thread does not wait for it: the swap goes on at once when
    // no callback runs, else from the tick once the audio thread has applied
    // the fence (continuePlannerHostPark). A park under way rebuilds from the
    // Set as it is when it swaps.
    // A park already waiting (for an earlier switch, or a stale rate) swaps
    // for the switch under way too, and its timings are that switch's.
    if (setSwitchInProgress_)
        plannerParkSwitch_ = switchTimings_.generation;
    if (! plannerPark_.isWaiting())
    {
        plannerParkEnteredMs_ = hiResMs();
        if (! setSwitchInProgress_)
            plannerParkSwitch_ = 0;
        continuePlannerHostPark (plannerPark_.begin());
    }
    // A Set left behind keeps no registration meanwhile: cart ids repeat
    // between Sets.
    if (plannerPark_.isWaiting() && ! rateChanged)
        plannerRuntime_->dropRegistrationsAfterSkippedPark();
}

void MainComponent::continuePlannerHostPark (PlannerHostParkWait::Step step)
{
    if (step == PlannerHostParkWait::Step::wait || plannerRuntime_ == nullptr)
        return;
    if (step == PlannerHostParkWait::Step::refused)
    {
        skipPlannerHostPark (*plannerRuntime_);
        return;
    }

    const auto entered = plannerParkEnteredMs_;
    const auto fenced = hiResMs();
    const auto inputs = collectTopologyInputs (setModel_, engine_.core().currentRate());
    readinessFeed_.reset();
    plannerRuntime_->parkAndSwapHost();
    const auto parked = hiResMs();
    readinessFeed_ = PlannerFeed::create (plannerRuntime_->currentHost());
    if (readinessFeed_ != nullptr)
    {
        readinessFeed_->attachRuntime (plannerRuntime_.get());
        readinessFeed_->resetTopology();
    }
    const auto swapped = hiResMs();
    for (const auto& input : inputs)
        feedPlannerCart (input.cartId, input.stableBankId, input.slot, input.mediaAssetId, input.trimStartMs, input.trimEndMs);
    const auto registered = hiResMs();
    plannerRuntime_->startPlanner();
    const auto started = hiResMs();
    plannerRuntime_->setTopology (collectAssignedCartsInBank (setModel_, activeBankIndex_),
                                  collectAssignedCartsInBanks (setModel_, visibleBankIndices(), activeBankIndex_), {},
                                  collectAssignedCartsOutsideBanks (setModel_, visibleBankIndices(), activeBankIndex_), true);
    // The timings of the Set switch that asked for the park.
    if (plannerParkSwitch_ != 0 && plannerParkSwitch_ == switchTimings_.generation)
    {
        switchTimings_.fenceMs = fenced - entered;
        switchTimings_.parkRebuildMs = parked - fenced;
        switchTimings_.readinessRebuildMs = swapped - parked;
        switchTimings_.gateBindMs = registered - swapped;
        switchTimings_.binds = (int32_t) inputs.size();
        switchTimings_.startMs = started - registered;
        switchTimings_.feedRegionsMs = hiResMs() - started;
    }
    juce::Logger::writeToLog ("[planner.park] swapped fenceMs=" + juce::String (fenced - entered, 2) + " swapMs="
                              + juce::String (swapped - fenced, 2) + " registerMs=" + juce::String (registered - swapped, 2)
                              + " inputs=" + juce::String ((int) inputs.size()) + " totalMs="
                              + juce::String (hiResMs() - entered, 2));
}

void MainComponent::feedPlannerCart (int32_t cartId, const juce::String& stableBankId, int32_t slot,
                                     const juce::String& assetId, int32_t trimStartMs, int32_t trimEndMs)
{
    if (plannerRuntime_ == nullptr)
        return;
    if (assetId.isNotEmpty())
    {
        const auto resolved = PlaybackMediaResolver (mediaLibrary_).resolve (assetId);
        const auto* asset = mediaLibrary_.findAsset (assetId);
        if (resolved.ok && asset != nullptr && asset->sample_rate > 0)
        {
            const int32_t end = trimEndMs < 0 ? asset->duration_ms : trimEndMs;
            if (trimStartMs < end)
            {
                plannerRuntime_->registerMediaFile (assetId, juce::File (resolved.filePath));
                const auto* cart = setModel_.findCartById (cartId);
                const bool looped = cart != nullptr && plinova::isCartLooped (setModel_, *cart);
                plannerRuntime_->upsertCue (cartId, cueSetIdentity (setModel_), stableBankId, slot, assetId, trimStartMs,
                                            end, (double) asset->sample_rate, looped);
                return;
            }
        }
    }
    plannerRuntime_->removeCue (cartId);
}

void MainComponent::feedPlannerAssignedCart (const Cart& cart, int bankIndex, int slot)
{
    ensureReadinessFeed();
    const auto* bank = setModel_.findBank (bankIndex);
    if (plannerRuntime_ == nullptr || bank == nullptr)
        return;
    feedPlannerCart (cart.id, bank->stableBankId, slot, cart.mediaAssetId, cart.trimStartMs, cart.trimEndMs);
}

void MainComponent::forgetPlannerCart (int32_t cartId)
{
    if (plannerRuntime_ != nullptr)
        plannerRuntime_->removeCue (cartId);
}

std::vector<int> MainComponent::visibleBankIndices() const { return uniqueBankIndices (visiblePanelBankIndices()); }

void MainComponent::resyncPlannerTopology()
{
    if (plannerRuntime_ == nullptr || ! plannerInUse_)
        return;
    const auto visible = visibleBankIndices();
    plannerRuntime_->setTopology (collectAssignedCartsInBank (setModel_, activeBankIndex_),
                                  collectAssignedCartsInBanks (setModel_, visible, activeBankIndex_), {},
                                  collectAssignedCartsOutsideBanks (setModel_, visible, activeBankIndex_), false);
}

void MainComponent::resyncPlannerLoopFlags()
{
    if (plannerRuntime_ == nullptr || ! plannerInUse_ || ! plannerRuntime_->isHostAttached())
        return;
    bool changed = false;
    for (const auto& input : collectTopologyInputs (setModel_, engine_.core().currentRate()))
    {
        int32_t slotIndex = -1;
        uint64_t cueId = 0;
        const auto* cart = setModel_.findCartById (input.cartId);
        if (cart == nullptr || ! plannerRuntime_->lookupCue (input.cartId, slotIndex, cueId))
            continue;
        if (plinova::isCartLooped (setModel_, *cart) != plannerRuntime_->isCueLooping (input.cartId))
        {
            feedPlannerCart (input.cartId, input.stableBankId, input.slot, input.mediaAssetId, input.trimStartMs,
                             input.trimEndMs);
            changed = true;
        }
    }
    if (changed)
        resyncPlannerTopology();
}

bool MainComponent::plannerSlotForTrigger (int32_t cartId, int32_t& plannerSlot, uint64_t& plannerKey) const
{
    plannerSlot = -1;
    plannerKey = 0;
    if (plannerRuntime_ == nullptr || ! plannerInUse_ || ! plannerRuntime_->isHostAttached())
        return false;
    const auto* cart = setModel_.findCartById (cartId);
    const auto* bank = cart != nullptr ? setModel_.findBankById (cart->bankId) : nullptr;
    if (bank == nullptr)
        return false;
    return plannerRuntime_->lookupCueForPad (cartId, cueSetIdentity (setModel_), bank->stableBankId, cart->slot,
                                             plannerSlot, plannerKey);
}

bool MainComponent::isCartServedByPlanner (int32_t cartId) const
{
    int32_t slotIndex = -1;
    uint64_t cueId = 0;
    return plannerRuntime_ != nullptr && plannerRuntime_->lookupCue (cartId, slotIndex, cueId);
}

ReadinessBadge MainComponent::plannerReadinessOf (int32_t cartId) const
{
    return readinessFeed_ != nullptr ? readinessFeed_->readinessOf (cartId) : ReadinessBadge::Unknown;
}

int MainComponent::padReadinessTag (int32_t cartId, int olderTag) const
{
    if (! badgeAuthoritative_ || readinessFeed_ == nullptr)
        return olderTag;
    int32_t slotIndex = -1;
    uint64_t cueId = 0;
    const auto* cart = setModel_.findCartById (cartId);
    if (cart == nullptr || ! readinessFeed_->lookupCue (cartId, slotIndex, cueId))
        return olderTag;
    return mergeReadinessBadge (olderTag, readinessFeed_->readinessOf (cartId), plinova::isCartLooped (setModel_, *cart));
}

void MainComponent::shutdownPlannerRuntime()
{
    plannerPark_.cancel();
    if (plannerRuntime_ == nullptr)
        return;
    mediaLibrary_.removeDatabaseClient (plannerRuntime_.get());
    plannerRuntime_->detachHost();
    readinessFeed_.reset();
    plannerGrants_ = nullptr;

    // Its end joins the planner's threads, and a decode or a stream fill
    // stuck in the read of a cue (a file on a share that no longer answers)
    // would hold it for ever: it ends on a thread of its own, waited for
    // within the bound. One that does not end in time is named, and left to
    // the end of the process with the runtime it is destroying.
    EndSignalledThreads<std::unique_ptr<PlannerRuntime>> ending;
    ending.start (std::make_shared<std::unique_ptr<PlannerRuntime>> (std::move (plannerRuntime_)),
                  [] (std::unique_ptr<PlannerRuntime>& runtime) {
                      juce::Thread::setCurrentThreadName ("Plinova planner end");
                      runtime.reset();
                  });
    if (! ending.joinEnded (workerPoolWaitMs))
        workersLeftRunning_.add ("the preload planner");
}

void MainComponent::tickPlanner()
{
    if (plannerRuntime_ == nullptr)
    {
        logPlannerGrantStats(); // clears the coverage text
        return;
    }

    const auto start = hiResMs();
    if (const auto handed = plannerRuntime_->reapParkedHosts (1); handed > 0)
        juce::Logger::writeToLog ("[planner-reap] handedOff=" + juce::String (handed) + " ms=" + juce::String (hiResMs() - start, 2)
                                  + " parkedHosts=" + juce::String (plannerRuntime_->parkedHostCount())
                                  + " graveyard=" + juce::String (plannerRuntime_->graveyardDepth()));
    // A park waiting for the audio thread goes on once it has answered.
    if (plannerPark_.isWaiting())
        continuePlannerHostPark (plannerPark_.poll());

    const auto parked = plannerRuntime_->parkedHostCount();
    if (parked >= 8 && parked > parkedHighWater_)
    {
        parkedHighWater_ = parked;
        juce::Logger::writeToLog ("[planner] parked host HIGH-WATER=" + juce::String (parked));
    }

    // The rebuild parks the host behind the audio thread, so only while
    // nothing plays (cues, head triggers, the deck, the preview), and not
    // while a park waits already.
    const auto now = juce::Time::getMillisecondCounter();
    if (plannerRuntime_->isHostRateStale() && isPlaybackIdle() && ! plannerPark_.isWaiting()
        && (lastStaleRebuildMs_ == 0 || now - lastStaleRebuildMs_ > 2000))
    {
        lastStaleRebuildMs_ = now;
        juce::Logger::writeToLog ("[planner] host rate STALE built=" + juce::String (plannerRuntime_->builtRate(), 1)
                                  + " device=" + juce::String (plannerRuntime_->deviceRate(), 1)
                                  + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 re-attempting rebuild")));
        parkAndRebuildPlannerHost (true);
    }

    // Pads that readiness notices fed to the planner: its tiers again, once
    // for the whole burst (a host swap gives them too).
    if (std::exchange (plannerTiersDue_, false))
        resyncPlannerTopology();

    logPlannerGrantStats();
    pollEditRearmWarmups();
}

void MainComponent::logPlannerGrantStats()
{
    if (plannerRuntime_ == nullptr || ! plannerInUse_ || ! plannerRuntime_->isHostAttached())
    {
        // Nothing to audit without an attached host: no coverage text either.
        if (statusBar_.diagnosticText.isNotEmpty())
        {
            statusBar_.diagnosticText = {};
            statusBar_.repaint();
        }
        return;
    }
    const auto now = juce::Time::getMillisecondCounter();
    if (lastGrantsLogMs_ != 0 && now - lastGrantsLogMs_ <= 1999)
        return;
    lastGrantsLogMs_ = now == 0 ? 1 : now;

    auto& core = engine_.core();
    const auto& g = core.grantStatistics;
    const auto stats = plannerRuntime_->statsSnapshot();
    auto line = "[planner.grants] full=" + juce::String ((juce::uint64) g.full.load()) + " stream="
                + juce::String ((juce::uint64) g.stream.load()) + " head=" + juce::String ((juce::uint64) g.head.load())
                + " fellBack=" + juce::String ((juce::uint64) g.fellBack.load()) + " noSample="
                + juce::String ((juce::uint64) g.noSample.load()) + " underruns="
                + juce::String ((juce::uint64) g.underruns.load()) + " liveVoices=" + juce::String (core.countGrantVoices())
                + " outstanding=" + juce::String (plannerRuntime_->liveGrantCount())
                + " parkedHosts=" + juce::String (plannerRuntime_->parkedHostCount())
                + " parkedOutstanding=" + juce::String (plannerRuntime_->parkedOutstandingGrants())
                + " residentMB=" + juce::String ((juce::uint64) (stats.residentBytes >> 20))
                + " capMB=" + juce::String ((juce::uint64) (stats.capacityBytes >> 20))
                + " hostRate=" + juce::String (juce::roundToInt (plannerRuntime_->builtRate()));
    if (plannerRuntime_->isHostRateStale())
        line << " RATE-STALE";
    juce::Logger::writeToLog (line);

    auditStartHeadCoverage();

    for (const auto cartId : collectAssignedCartsInBank (setModel_, activeBankIndex_))
        plannerRuntime_->logFaultStats (cartId, padResidency_.cartResidencyTag (cartId));

    const auto after = plannerRuntime_->statsSnapshot();
    if (after.samples != lastAbSamples_)
    {
        lastAbSamples_ = after.samples;
        juce::Logger::writeToLog ("[planner.ab] samples=" + juce::String (after.samples) + " comparable="
                                  + juce::String (after.agree + after.ahead + after.behind) + " agree=" + juce::String (after.agree)
                                  + " ahead=" + juce::String (after.ahead) + " behind=" + juce::String (after.behind)
                                  + " divergent=" + juce::String (after.ahead + after.behind) + " unbound="
                                  + juce::String (after.unbound) + " faulted=" + juce::String (after.faulted)
                                  + " incomp=" + juce::String (after.incomparable));
    }
}
} // namespace plinova
