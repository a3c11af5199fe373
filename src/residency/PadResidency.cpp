/*
 * Keeps per-cart preload states, job counters and probed durations, and turns them into pad
 * readiness and the preparing text. Callers set the states and counters and mark them dirty; the
 * next tick combines them with what the cache holds. Durations take their own path: a probe is
 * queued per cart, its answer is checked against the worker's generation and the cart's current
 * file, and the stored length then serves the size estimate.
 */
#include "residency/PadResidency.h"

#include "engine/ProcessingPresets.h"
#include "model/SetModel.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"
#include "residency/ICartWallView.h"
#include "residency/IMediaDurationSource.h"
#include "residency/IPreloadQueue.h"
#include "residency/ISetLoadStatus.h"
#include "residency/NormalisationGain.h"

namespace plinova
{
bool isSetLoadStageText (const juce::String& text)
{
    // Matching by prefix lets any ending follow. preparingText must keep matching here, or
    // updatePreparingStatus could not clear the text it set itself.
    return text.startsWith ("Preparing Cue Pads") || text.startsWith ("Loading Set") || text.startsWith ("Preloading Set");
}

PadResidency::PadResidency (SetModel& model, SampleCache& cache, IPreloadQueue& worker, ICartWallView& cartWall)
    : model_ (model), cache_ (cache), worker_ (worker), cartWall_ (cartWall)
{
}

PadResidency::~PadResidency()
{
    // Turns the weak reference in the probe's callback null before the members go, without
    // touching the probe, which may already be gone.
    masterReference.clear();
}

void PadResidency::setDurationProbe (CueDurationProbe* probe)
{
    if (probe_ != nullptr)
        probe_->onResult = nullptr;
    probe_ = probe;
    if (probe_ != nullptr)
    {
        juce::WeakReference<PadResidency> weak (this);
        probe_->onResult = [weak] (CueDurationProbe::Result&& result)
        {
            if (auto* self = weak.get())
                self->handleCueDurationProbeResult (result);
        };
    }
}

uint64_t PadResidency::estimateFullBufferBytes (const Cart& cart) const
{
    double seconds = 0.0;
    if (cart.mediaAssetId.isNotEmpty() && durations_ != nullptr)
    {
        const auto ms = durations_->assetDurationMs (cart.mediaAssetId);
        if (ms > 0)
            seconds = ms / 1000.0;
    }
    if (seconds <= 0.0)
        seconds = probedSeconds (cart.id, cart.filePath);
    if (seconds <= 0.0)
        return 0;

    const double rate = deviceRate_ > 0.0 ? deviceRate_ : 48000.0;
    // Ten seconds at 48000 give 10 x 48000 x 8 = 3840000 bytes.
    return (uint64_t) (seconds * rate * 2.0 * 4.0);
}

float PadResidency::computeNormalisationGain (float lufsDb, float truePeakDb) const
{
    const int preset = activePreset_ ? activePreset_() : 0;
    return normalisationGainFor (lufsDb, truePeakDb, processingPresetParameters (preset));
}

void PadResidency::fillLevelsFromBuffer (Cart& cart, const SampleBuffer& buffer) const
{
    cart.peakDb = buffer.peakDb;
    cart.rmsDb = buffer.rmsDb;
    cart.lufsDb = buffer.lufsDb;
    cart.truePeakDb = buffer.truePeakDb;
    // Worked out under the preset active now; a later preset change does not by itself update the
    // stored gain.
    cart.suggestedGainDb = computeNormalisationGain (buffer.lufsDb, buffer.truePeakDb);
    cart.analysisValid = true;
}

int32_t PadResidency::preloadState (int32_t cartId) const
{
    const auto it = preloadStates_.find (cartId);
    return it != preloadStates_.end() ? it->second : 0;
}

int PadResidency::cartResidencyTag (int32_t cartId) const
{
    const auto state = preloadState (cartId);
    // Failure is tested before the cache, so a cart marked failed shows it even while audio of it
    // is resident.
    if (state == stateFailed)
        return tagFailed;
    if (cache_.findFull (cartId) != nullptr)
        return tagFull;
    if (cache_.findHead (cartId) != nullptr)
        return tagHead;
    if (state == stateLoading)
        return tagLoading;
    return tagNone;
}

void PadResidency::onTimerTick()
{
    if (! preloadDirty_)
        return;
    // Cleared before the update, so a markDirty made during it is kept for the next tick.
    preloadDirty_ = false;
    updatePreparingStatus();
}

void PadResidency::clearSetLoadStageText()
{
    if (status_ != nullptr && status_->getSetLoadStageText().isNotEmpty())
        status_->setSetLoadStageText ({});
}

bool PadResidency::padsStillPreparing() const
{
    if (preloadSubmitted_ - preloadCompleted_ <= 0)
        return false;
    // The pads are ready once each one loading holds audio to start from at
    // once (a head, or its full buffer): the whole decodes behind the heads
    // (a long cue's takes minutes) go on without the stage. Jobs whose pads
    // show nothing loading are counted as they are.
    bool anyLoading = false;
    for (const auto& [cartId, state] : preloadStates_)
    {
        if (state != stateLoading)
            continue;
        if (cache_.findHead (cartId) == nullptr && cache_.findFull (cartId) == nullptr)
            return true;
        anyLoading = true;
    }
    // With 3 jobs submitted and 2 completed, a single loading pad that has its head gives false,
    // while no pad marked loading gives true.
    return ! anyLoading;
}

void PadResidency::updatePreparingStatus()
{
    if (status_ != nullptr)
    {
        if (padsStillPreparing())
            status_->setSetLoadStageText (preparingText);
        else if (isSetLoadStageText (status_->getSetLoadStageText()))
            status_->setSetLoadStageText ({});
    }
    // Done without a status view too, since the pads' values change with the states and the cache.
    cartWall_.refreshPadReadinessTags();
}

std::unordered_set<int32_t> PadResidency::visibleBankIds() const
{
    std::unordered_set<int32_t> ids;
    auto add = [this, &ids] (int index)
    {
        if (index < 0)
            return;
        if (const auto* bank = model_.findBank (index))
            ids.insert (bank->id);
    };
    add (cartWall_.activeBankIndex());
    for (int index : cartWall_.visiblePanelBankIndices())
        add (index);
    return ids;
}

double PadResidency::probedSeconds (int32_t cartId, const juce::String& filePath) const
{
    const auto it = probedDurations_.find (cartId);
    // The path is compared as well, so a cart given another file does not get the old file's
    // length.
    if (it == probedDurations_.end() || it->second.filePath != canonicalisePathKey (filePath))
        return -1.0;
    return it->second.seconds;
}

void PadResidency::queueCueDurationProbes()
{
    if (probe_ == nullptr)
        return;

    const auto visible = visibleBankIds();
    // One generation stamps the whole batch; answers that arrive after it has moved on are
    // dropped.
    const auto token = worker_.generation();

    auto consider = [&] (const Cart& cart)
    {
        if (cart.filePath.isEmpty() || ! fitsPathLength (cart.filePath) || cart.mediaAssetId.isNotEmpty())
            return;
        if (cache_.findFull (cart.id) != nullptr || cache_.findHead (cart.id) != nullptr)
            return;

        const auto key = canonicalisePathKey (cart.filePath);
        if (const auto it = probedDurations_.find (cart.id);
            it != probedDurations_.end() && it->second.seconds > 0.0 && it->second.filePath == key)
            return;
        // Calling this again adds no second probe for the same file. A cart whose file changed is
        // queued anew, and its new key replaces the old one.
        if (const auto it = probesInFlight_.find (cart.id); it != probesInFlight_.end() && it->second == key)
            return;

        probesInFlight_[cart.id] = key;
        probe_->enqueue (cart.id, juce::File (key), token);
    };

    // Two passes, so carts of the visible banks are enqueued ahead of the others.
    for (const auto& cart : model_.carts)
        if (cart != nullptr && visible.count (cart->bankId) != 0)
            consider (*cart);
    for (const auto& cart : model_.carts)
        if (cart != nullptr && visible.count (cart->bankId) == 0)
            consider (*cart);
}

void PadResidency::handleCueDurationProbeResult (const CueDurationProbe::Result& result)
{
    if (result.requestToken != worker_.generation())
        return;

    const auto key = canonicalisePathKey (result.filePath);
    // The key must match, so a late answer for a cart's former file leaves the newer probe marked.
    // Erasing before the checks below lets a probe that found no length be queued again.
    if (const auto it = probesInFlight_.find (result.cartId); it != probesInFlight_.end() && it->second == key)
        probesInFlight_.erase (it);

    const auto* cart = model_.findCartById (result.cartId);
    // While the probe ran the cart may have been removed, or given another file or a media asset.
    if (cart == nullptr || canonicalisePathKey (cart->filePath) != key || cart->mediaAssetId.isNotEmpty() || result.seconds <= 0.0)
        return;

    probedDurations_[result.cartId] = { key, result.seconds };
    cartWall_.refreshPadButtons();
}

void PadResidency::clearTracking()
{
    preloadStates_.clear();
    probedDurations_.clear();
    // Entries left here for cancelled probes would keep their carts from being queued again.
    probesInFlight_.clear();
    if (probe_ != nullptr)
        probe_->cancelAll();
}
} // namespace plinova
