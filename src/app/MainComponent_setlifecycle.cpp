// MainComponent: the launch file, the write guard, the recovery draft kept
// at a system quit, the profile's last Set and the Sets list's mark of the
// open Set. Opening and switching Sets is MainComponent_setload.cpp, saving
// MainComponent_setsave.cpp; Set locks and the instance status live in
// MainComponent_instances.cpp.

#include "app/MainComponent.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "platform/SecondStartHandover.h"
#include "platform/Utf8Text.h"

#include "app/LaunchFile.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/SaveSetAsDialog.h"
#include "model/CueUsageRow.h"
#include "platform/AppDataPaths.h"
#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/WriteGuard.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
namespace
{
juce::String setNameFor (const SetModel& model, const juce::File& file)
{
    return model.displayName.isNotEmpty() ? model.displayName : file.getFileNameWithoutExtension();
}
} // namespace

void MainComponent::refuseLaunchFiles (const juce::StringArray& refusals)
{
    launchRefusals_.addArray (refusals);
}

void MainComponent::handleLaunchFile (const juce::File& file)
{
    openLaunchFile (file, DialogOrigin::operatorRequest);
}

void MainComponent::handleHandedOverLaunchFile (const juce::File& file)
{
    // The latest hand-over is the one asked about.
    dismissHandOverPrompt();
    openLaunchFile (file, DialogOrigin::program);
}

void MainComponent::handleHandedOverMessage (const SecondStartMessage& message, HandedOverSetAnswer::Answer answer)
{
    for (const auto& notice : message.notices)
    {
        juce::Logger::writeToLog ("[app] another instance could not hand over: " + notice);
        showStatusMessage (notice + ".");
    }
    juce::StringArray refusals;
    juce::File file;
    for (const auto& path : message.paths)
    {
        const auto problem = handedOverLaunchFileProblem (path, file);
        if (problem.isEmpty())
            break;
        refusals.add (launchFileRefusal (escapedText (path), problem));
    }
    juce::Logger::writeToLog ("[app] another instance started launch_file=" + juce::String (file != juce::File() ? 1 : 0));
    for (const auto& refusal : refusals)
    {
        juce::Logger::writeToLog ("[app] handed-over file not opened: " + refusal);
        showStatusMessage (refusal + ".");
    }
    // A Set is answered once its load has ended: what the window then
    // shows is what the start is told.
    if (refusals.isEmpty() && file.hasFileExtension (".plinova"))
        handedOverSetAnswer_.expect (file, std::move (answer), "a later start handed over another file");
    else
        answer (refusals.joinIntoString ("; "));
    if (file != juce::File())
        handleHandedOverLaunchFile (file);
}

juce::DialogWindow* MainComponent::handOverPrompt() const
{
    auto* window = handOverPrompt_.getComponent();
    return window != nullptr && window->isVisible() ? window : nullptr;
}

void MainComponent::refuseImportWithoutSet (const juce::String& title, const juce::String& message, DialogOrigin origin)
{
    auto canceled = [safe = juce::WeakReference<MainComponent> (this)] (int) {
        if (safe != nullptr)
            safe->showStatusMessage ("Import canceled");
    };
    if (origin == DialogOrigin::program)
        holdHandOverPrompt (CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::warning, title, message, { "OK" },
                                                               canceled, [canceled] { canceled (-1); }),
                            false);
    else
        CustomConfirmDialog::show (this, CustomConfirmDialog::warning, title, message, { "OK" }, canceled);
}

void MainComponent::holdHandOverPrompt (juce::DialogWindow* window, bool switchesSet)
{
    handOverPrompt_ = window;
    handOverPromptSwitchesSet_ = switchesSet;
}

void MainComponent::dismissHandOverPrompt()
{
    // Taken first: the Cancel it runs may open a Set, which comes back here.
    auto* window = handOverPrompt();
    handOverPrompt_ = nullptr;
    handOverPromptSwitchesSet_ = false;
    if (window != nullptr)
        dismissDialogWindow (*window);
}

void MainComponent::openLaunchFile (const juce::File& file, DialogOrigin origin)
{
    if (! file.existsAsFile())
    {
        showStatusMessage ("Could not open launch file; started empty.");
        handedOverSetAnswer_.settle (file, "it is not there");
        return;
    }

    const auto quotedName = "\"" + file.getFileName() + "\"";
    if (file.hasFileExtension (".plinova"))
    {
        confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this), file, origin] {
            if (safe == nullptr)
                return;
            safe->loadSetFile (file, true, nullptr, SetLoadRecovery::Normal, origin);
            ++safe->loadedNoticesPending_;
            juce::Timer::callAfterDelay (loadedCheckDelayMs, [safe, file] {
                if (safe == nullptr)
                    return;
                --safe->loadedNoticesPending_;
                if (! safe->setStore_.isOpen() || safe->setStore_.file() != file)
                    return;
                // A Set found held and opened read-only or playback-only has
                // said so in its own message.
                const auto mode = safe->instanceStatus_.getStatus().mode;
                if (mode == (int) InstanceMode::ReadOnly || mode == (int) InstanceMode::PlaybackOnly)
                    return;
                // The load's own notice, when it is still the last word, says it.
                if (safe->statusMessage_ == safe->loadedNotice())
                    return;
                safe->showStatusMessage ("Loaded Set \"" + setNameFor (safe->setModel_, file) + "\"");
            });
        }, origin);
        return;
    }
    if (file.hasFileExtension (".plinovabankpkg"))
    {
        previewImportBankPackage (file, origin);
        showStatusMessage ("Ready to import package " + quotedName);
        return;
    }
    if (file.hasFileExtension (".plinovapkg;.plinovaset"))
    {
        // The manifest says which preview; the archive is read off the
        // message thread, and the preview opens when the answer comes.
        // A package whose type cannot be read is taken as a Set package.
        const auto preview = [safe = juce::WeakReference<MainComponent> (this), file, origin, quotedName] (const juce::String& type) {
            if (safe == nullptr)
                return;
            if (type == "plinova.package.bank_collection")
                safe->previewImportBankCollectionPackage (file, origin);
            else
                safe->previewImportPackage (file, file.getParentDirectory());
            safe->showStatusMessage ("Ready to import package " + quotedName);
        };
        const bool reading = launchPackageTypes_.read (file, [safe = juce::WeakReference<MainComponent> (this), preview] (const juce::String& type) {
            if (safe != nullptr)
                --safe->launchPackageReadsPending_;
            preview (type);
        });
        if (reading)
            ++launchPackageReadsPending_;
        else
            preview ({});
        return;
    }
    showStatusMessage ("Unsupported Plinova launch file type.");
}

// New Set, Open Set, Save, Save As, auto-save and markDirty: MainComponent_setsave.cpp.

bool MainComponent::isSetWritable() const
{
    return plinova::isSetWritable (instanceStatus_.getStatus());
}

bool MainComponent::blockIfNotWritable (const juce::String& dottedOperation)
{
    return plinova::blockIfNotWritable (instanceStatus_.getStatus(), juce::File (currentSetFile_), instanceLayer_.log,
                                        dottedOperation, showWarningBoxAsync);
}

juce::File MainComponent::keepRecoveryDraft()
{
    draftsFolder().createDirectory();
    const auto stem = juce::File::createLegalFileName (setNameFor (setModel_, juce::File (currentSetFile_)))
                      + "-recovery-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto file = nonexistentChildFileWithin (draftsFolder(), stem, ".plinova", false);
    SQLiteSetStore draft;
    if (! draft.open (file, SQLiteSetStore::ReadWrite) || ! draft.save (setModel_))
    {
        juce::Logger::writeToLog ("[app.quit] recovery draft failed error=" + draft.lastErrorMessage);
        return {};
    }
    draft.setMeta ("recovery_of", currentSetFile_);
    draft.close();
    return file;
}

void MainComponent::rememberLastSetPathInProfile (const juce::String& path)
{
    plinova::rememberLastSetPathInProfile (profileStore_.directory(), activeProfileId_, coordination_,
                                           path.isNotEmpty() ? juce::File (path) : juce::File());
}

void MainComponent::refreshCurrentSetLabel()
{
    auto& list = sidebar_.setsList();
    list.setCurrentSetFile (currentSetFile_.isNotEmpty() ? juce::File (currentSetFile_) : juce::File());
    // While a new Set's content is being committed the list waits for the load's own refresh.
    if (! setSwitchInProgress_)
        list.refresh();
}

} // namespace plinova
