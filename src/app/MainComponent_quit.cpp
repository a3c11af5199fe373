// MainComponent: closing the program and the unsaved-changes question.

#include "app/MainComponent.h"

#include "setlifecycle/UnsavedChangesPrompt.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ModalDialogLauncher.h"

namespace plinova
{
// Reports no result: a caller learns whether the save worked by asking isSetModified() again
// afterwards.
void MainComponent::autoSaveIfModified()
{
    if (! isSetModified())
        return;
    editState_.stopAutoSaveCountdown();
    autoSaveNow();
}

// Ends in one of two questions: the unsaved-changes one if the Set stays modified after an
// auto-save, else the plain close question. Agreeing to either leads to quitAfterCloseConfirmed().
void MainComponent::requestQuit()
{
    juce::WeakReference<MainComponent> safe (this);

    if (isSetModified())
    {
        autoSaveIfModified();
        if (isSetModified())
        {
            // confirmDiscardCurrent() tries the auto-save once more, so the quit can still go on
            // here without a dialog.
            confirmDiscardCurrent ([safe] {
                if (safe != nullptr)
                    safe->quitAfterCloseConfirmed();
            });
            return;
        }
    }

    CustomConfirmDialog::show (this, CustomConfirmDialog::information, "Close Plinova?",
                               "Your Set is saved and ready when you come back.\n\n"
                               "Closing Plinova will stop any playing cues and media.",
                               { CustomConfirmDialog::Button ("Close Plinova", 3), CustomConfirmDialog::Button ("Keep Open", 1) },
                               [safe] (int result) {
                                   // The result is the button's index in the list above, not the
                                   // number given to the button: 0 is "Close Plinova", 1 is "Keep
                                   // Open".
                                   if (result == 0 && safe != nullptr)
                                       safe->quitAfterCloseConfirmed();
                               });
}

// Runs onContinue at once, before returning, when nothing is unsaved or the auto-save succeeds;
// otherwise after Discard or a successful save. On Cancel or a failed save it doesn't run, so
// callers must put everything that depends on the answer inside it.
void MainComponent::confirmDiscardCurrent (std::function<void()> onContinue, DialogOrigin origin)
{
    if (! onContinue)
        return;

    // One question about giving up the open Set at a time: one a handed-over
    // file raised is answered Cancel before this one goes on.
    dismissHandOverPrompt();

    if (isSetModified())
        autoSaveIfModified();

    if (! isSetModified())
    {
        onContinue();
        return;
    }

    // No auto-save should fire while the question is open; the Cancel answer starts the countdown
    // again.
    editState_.stopAutoSaveCountdown();
    const auto status = instanceStatus_.getStatus();
    const auto prompt = describeUnsavedChangesPrompt (true, (InstanceMode) status.mode, status.ownership);

    std::vector<CustomConfirmDialog::Button> buttons;
    // Each choice adds exactly one button, in order, so a button's index is also its index in
    // prompt.choices. With save, discard, cancel, index 1 is Discard.
    for (auto choice : prompt.choices)
    {
        switch (choice)
        {
            case UnsavedChangesChoice::save:    buttons.emplace_back ("Save", 0); break;
            case UnsavedChangesChoice::saveAs:  buttons.emplace_back ("Save As...", 0); break;
            case UnsavedChangesChoice::discard: buttons.emplace_back ("Discard", 3); break;
            case UnsavedChangesChoice::cancel:  buttons.emplace_back ("Cancel", 1); break;
        }
    }

    // The answer by its button's index; any other index (the dialog closed
    // without a button) is Cancel.
    juce::WeakReference<MainComponent> safe (this);
    // Holds its own copies of the choices and onContinue, because the answer can come after this
    // method has returned.
    auto answer = [safe, onContinue, choices = prompt.choices] (int index) {
        if (safe == nullptr)
            return;
        // For example, -1 fails the range check and becomes Cancel, which the non-modal dialog's
        // last callback below relies on.
        const auto choice = juce::isPositiveAndBelow (index, (int) choices.size()) ? choices[(size_t) index]
                                                                                   : UnsavedChangesChoice::cancel;
        auto continueOnSuccess = [onContinue] (bool ok) {
            if (ok)
                onContinue();
        };
        switch (choice)
        {
            case UnsavedChangesChoice::save:    safe->saveSetThen (continueOnSuccess); return;
            case UnsavedChangesChoice::saveAs:  safe->saveSetAsThen (continueOnSuccess); return;
            case UnsavedChangesChoice::discard: onContinue(); return;
            case UnsavedChangesChoice::cancel:
                // The Set may have been saved while the question was open, and then there is
                // nothing to count down for.
                if (safe->isSetModified())
                    safe->editState_.restartAutoSaveCountdown();
                return;
        }
    };

    // A question the program raised doesn't block the window; it is held so that
    // dismissHandOverPrompt() can end it before a later question.
    if (origin == DialogOrigin::program)
    {
        holdHandOverPrompt (CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::warning, "Unsaved changes",
                                                               prompt.message, std::move (buttons), answer,
                                                               [answer] { answer (-1); }),
                            false);
        return;
    }
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Unsaved changes", prompt.message, std::move (buttons),
                               answer);
}

void MainComponent::quitAfterCloseConfirmed()
{
    if (quitting_)
        return;
    // Also makes protectUnsavedWorkForSystemQuit() return at once, so changes the user chose to
    // discard are not auto-saved during the quit.
    quitting_ = true;

    // Posted, so the dialog callback that led here returns before the window is hidden and the
    // quit starts.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this)] {
        if (safe == nullptr)
            return;
        if (auto* window = safe->getTopLevelComponent())
            window->setVisible (false);
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });
}

// Asks the user nothing. An empty File means nothing needed protecting, the auto-save worked, or
// the draft failed; only the log tells these apart.
juce::File MainComponent::protectUnsavedWorkForSystemQuit()
{
    if (quitting_ || ! isSetModified())
        return {};

    autoSaveIfModified();
    if (! isSetModified())
    {
        juce::Logger::writeToLog ("[app.quit] system quit: unsaved changes auto-saved path=" + currentSetFile_);
        return {};
    }

    const auto draft = keepRecoveryDraft();
    juce::Logger::writeToLog ("[app.quit] system quit: auto-save not possible, recovery draft "
                              + (draft == juce::File() ? juce::String ("FAILED") : "kept path=" + draft.getFullPathName()));
    return draft;
}

void MainComponent::endLeavingWorkersRunning()
{
    // The destructor's steps that touch nothing a stuck job may hold: its
    // cancel flags are set, and the process ends right after.
    if (activeImportDelivery_ != nullptr)
        activeImportDelivery_->cancel();
    // The path is remembered only while the store is open on that very file.
    if (currentSetFile_.isNotEmpty() && setStore_.isOpen() && setStore_.file() == juce::File (currentSetFile_))
        rememberLastSetPathInProfile (currentSetFile_);
    auxHeartbeatTimer_.stopTimer();
    reanalysisPollTimer_.stopTimer();
    stopTimer();
    editState_.stopAutoSaveCountdown();
    flushCueUsageToSetStore();
    stopListeningAndSound();
    shutdownInstanceLayer();
    mainThreadDiagnostics_.logEvent ("app.shutdown", "phase=end");
    // The log's writer is stopped last, after the events above have been handed to it.
    if (! mainThreadDiagnostics_.shutdownWithin (MainThreadDiagnostics::stopTimeoutMs))
        workersLeftRunning_.add ("the diagnostics log's writer");
    // Names gathered earlier, such as "the preload planner" from shutdownPlannerRuntime(), are
    // joined with commas into one message.
    onShutdownLeavesWorkersRunning (workersLeftRunning_.joinIntoString (", ") + " did not stop in time");
}
} // namespace plinova
