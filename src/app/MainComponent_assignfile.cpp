// MainComponent: putting an audio file on a cue pad, from the file chooser,
// the library or a drop.

#include "app/MainComponent.h"

#include "engine/ProgramAudioFormats.h"
#include "settings/PadAssignment.h"

namespace plinova
{
// Puts an audio file on a pad while keeping slow file reading off the message thread. assignSlot
// asks for the file, assignChosenFileToSlot measures length and silence on autoTrimPool_, and the
// result comes back through callAsync to assignFileToSlot, which changes the Set model, stops the
// pad's voices and queues new decodes. Called without measurements, assignFileToSlot does the
// missing work on the calling thread. Each of the three asks for write permission again, since the
// state may change while a dialog or a job is running.
void MainComponent::assignSlot (int bankIndex, int slot)
{
    if (blockIfNotWritable ("cart.assign"))
        return;
    // The answer can arrive after the component is gone, hence the weak reference. An empty
    // juce::File means that nothing was chosen.
    auto onChosen = [safe = juce::WeakReference<MainComponent> (this), bankIndex, slot] (const juce::File& file) {
        if (safe == nullptr || file == juce::File())
            return;
        safe->assignChosenFileToSlot (file, bankIndex, slot);
    };
    const juce::String title ("Assign audio to cart");
    // When set, this function supplies the file at once in place of the dialog, and the answer
    // takes the same path through onChosen.
    if (fileChooserAnswer)
    {
        onChosen (fileChooserAnswer (title));
        return;
    }
    fileChooser_ = std::make_unique<FileChooserDialog> (title, juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                        "*.wav;*.aiff;*.aif;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.m4b", this);
    // The raw pointer only identifies the dialog that answered; it is not dereferenced here.
    const auto* which = fileChooser_.get();
    fileChooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [safe = juce::WeakReference<MainComponent> (this), which, onChosen] (const FileChooserDialog& chooser) {
                                   // The result is copied out before the release is requested, so
                                   // the rest of the callback no longer needs the chooser.
                                   const auto file = chooser.getResult();
                                   if (safe != nullptr)
                                       safe->releaseFileChooserSoon (which);
                                   onChosen (file);
                               });
}

void MainComponent::assignChosenFileToSlot (const juce::File& file, int bankIndex, int slot)
{
    if (blockIfNotWritable ("cart.assign_file") || ! file.existsAsFile())
        return;

    // The file's length and its silence trims take a walk or a decode of the
    // whole file, which for a long file would hold the controls for seconds:
    // they are measured on a worker thread, and the pad gets the file once
    // they are known, unless the Set was switched or closed meanwhile.
    const bool autoTrim = settings_.getBool ("cue.autoTrimOnImport", true);
    // Compared again when the measurement returns. If it was 4 here and is 5 then, the result is
    // logged and dropped, so that this bank and slot are not applied to another Set.
    const auto generation = importGeneration_;
    juce::Logger::writeToLog ("[cue.assign] measuring bank=" + juce::String (bankIndex) + " slot=" + juce::String (slot)
                              + " path=" + file.getFileName());
    // The job works on copies and does not touch the component. It only carries the weak reference
    // along, and the message thread resolves it; mutable allows that reference to be moved on.
    autoTrimPool_.addJob ([safe = juce::WeakReference<MainComponent> (this), file, bankIndex, slot, autoTrim, generation]() mutable {
        // Built inside the job, so that no format manager is shared between threads.
        auto formats = makeProgramAudioFormatManager();
        juce::String failure;
        const double seconds = CueDurationProbe::probeNow (*formats, file, &failure);
        // A trim that was not looked for is one not found: nothing is
        // analysed on the message thread afterwards.
        const auto trim = autoTrim && isAssignablePadDuration (seconds) ? analyseFileAutoTrim (*formats, file, padAutoTrimSettings())
                                                                        : AutoTrimSilenceResult {};
        juce::MessageManager::callAsync ([safe = std::move (safe), file, bankIndex, slot, generation, seconds, trim, failure] {
            auto* self = safe.get();
            if (self == nullptr)
                return;
            if (self->importGeneration_ != generation)
            {
                juce::Logger::writeToLog ("[cue.assign] dropped reason=set-changed path=" + file.getFileName());
                return;
            }
            // The length is passed even when it is unusable. assignFileToSlot then does not probe
            // again, but rejects the file and uses the failure text for its status message.
            if (self->assignFileToSlot (file, bankIndex, slot, {}, {}, trim, seconds, failure).has_value())
            {
                // assignFileToSlot makes neither of these calls itself; after a success they are
                // up to its caller.
                self->setModel_.sendChangeMessage();
                self->refreshPadButtons();
            }
        });
    });
}

// Returns a copy of the assigned cart, or nothing if the assignment was refused. Refusals up to
// the length check leave the pad and its playback untouched.
std::optional<Cart> MainComponent::assignFileToSlot (const juce::File& file, int bankIndex, int slot, const juce::String& assetId,
                                                     const juce::String& displayName, std::optional<AutoTrimSilenceResult> trimHint,
                                                     std::optional<double> measuredSeconds, const juce::String& measuredFailure)
{
    if (blockIfNotWritable ("cart.assign_file") || ! file.existsAsFile())
        return std::nullopt;

    PadAssignmentRequest request;
    request.file = file;
    request.bankIndex = bankIndex;
    request.slot = slot;
    request.assetId = assetId;
    request.displayName = displayName;

    std::unique_ptr<juce::AudioFormatManager> formats;
    // Without an asset the length is measured and must pass the check. With one, the library's
    // value is used unchecked: 12500 ms becomes 12.5 s. If the asset is not found, the request
    // keeps its initial duration.
    if (assetId.isEmpty())
    {
        double seconds = measuredSeconds.value_or (0.0);
        juce::String failure = measuredFailure;
        if (! measuredSeconds.has_value())
        {
            formats = makeProgramAudioFormatManager();
            seconds = CueDurationProbe::probeNow (*formats, file, &failure);
        }
        if (! isAssignablePadDuration (seconds))
        {
            juce::Logger::writeToLog (padAssignRejectedLogLine (file, seconds));
            showStatusMessage (padAssignRejectedStatus (file, failure));
            return std::nullopt;
        }
        request.durationSeconds = seconds;
    }
    else if (const auto* asset = mediaLibrary_.findAsset (assetId))
    {
        request.durationSeconds = asset->duration_ms / 1000.0;
    }

    // The analysis is passed as a function, so it costs nothing unless it is called. It reuses the
    // format manager if the probe above made one. It captures locals by reference and must not be
    // kept beyond this call.
    request.trim = chooseAssignmentTrim (settings_.getBool ("cue.autoTrimOnImport", true), trimHint, [&formats, &file] {
        if (formats == nullptr)
            formats = makeProgramAudioFormatManager();
        return analyseFileAutoTrim (*formats, file, padAutoTrimSettings());
    });

    // Looked up before the model changes, while the old cart's id can still be found at this pad.
    if (const auto* previous = setModel_.findCart (bankIndex, slot))
        engine_.stopCart (previous->id);
    const auto outcome = applyPadAssignment (setModel_, request);
    auto* cart = outcome.cart;
    if (cart == nullptr)
        return std::nullopt;
    // The resulting cart may have a different id from the one stopped above, so it is stopped too
    // before its buffers are evicted.
    engine_.stopCart (cart->id);

    if (outcome.trimApplied)
        juce::Logger::writeToLog ("[cue.auto_trim] import cartId=" + juce::String (cart->id) + " startMs=" + juce::String (request.trim->trimStartMs)
                                  + " endMs=" + juce::String (request.trim->trimEndMs) + " leadingMs="
                                  + juce::String (request.trim->leadingSilenceMs) + " trailingMs="
                                  + juce::String (request.trim->trailingSilenceMs) + " path=" + file.getFileName());

    // Residency: the old buffers go, the head (unless the cue loops) and the
    // full decode are queued at once so the pad is playable quickly.
    sampleCache_.evict (cart->id);
    sampleCache_.evictHead (cart->id);
    preloadScheduler_.forgetCart (cart->id);
    if (hotStart_.isHotStartEligible (isCartLooped (*cart)))
    {
        juce::Logger::writeToLog ("[hotstart] head job scheduled cartId=" + juce::String (cart->id) + " path=" + file.getFileName());
        // The frame count is raised to at least 1, so a configured 0 still asks for one frame. The
        // trim marks are read from the cart after the assignment.
        preloadQueue_.enqueueHead (cart->id, file, juce::jmax (1, hotStart_.headFramesForJobs()),
                                   (double) hotStart_.policy().thresholdSeconds, cart->trimStartMs, cart->trimEndMs);
        padResidency_.noteSubmitted();
    }
    preloadQueue_.enqueueFull (cart->id, file);
    padResidency_.noteSubmitted();
    // Has to follow forgetCart above, which would otherwise come after this note for the same id.
    // Each queued job is also counted once in padResidency_: two with a head, one without.
    preloadScheduler_.noteFullQueued (cart->id);
    padResidency_.updatePreparingStatus();
    padResidency_.queueCueDurationProbes();
    markDirty();

    setHistoryLog_.append (outcome.historyType, cart->name, outcome.historyDetails);
    feedPlannerAssignedCart (*cart, bankIndex, slot);
    return *cart;
}
} // namespace plinova
