// MainComponent: the cue pad editor's host (open, retarget, save, clear,
// live routing, close) and the MIDI learn and note capture state.

#include "app/MainComponent.h"
#include "cartwall/editor/CartEditorComponent.h"
#include "cartwall/midi/MidiBindingText.h"
#include "cartwall/midi/TriggerConflicts.h"
#include "settings/KeyChords.h"
#include "settings/PadAssignment.h"
#include "engine/ProgramAudioFormats.h"
#include "model/EffectiveCartSettings.h"
#include "platform/PathLength.h"
#include "ui/ActivePalette.h"
#include "ui/ThemeApplication.h"
#include "ui/WindowFirstShow.h"

#include <algorithm>
#include <limits>

namespace plinova
{
namespace
{
// The fields the editor edits; everything else of the Set's cart stays.
void copyEditedCartFields (const Cart& from, Cart& to)
{
    // The id, Bank, slot, file path and media asset id are not copied, so the Set's cart keeps its
    // place and its media whatever the editor's copy holds. A new field in the editor must be
    // added to this list, or Save drops it without notice.
    to.name = from.name;
    to.colour = from.colour;
    to.nameFontSize = from.nameFontSize;
    to.playback = from.playback;
    to.gainDb = from.gainDb;
    to.normalisationEnabled = from.normalisationEnabled;
    to.routingMode = from.routingMode;
    to.outputBus = from.outputBus;
    to.cueToHeadphones = from.cueToHeadphones;
    to.trimStartMs = from.trimStartMs;
    to.trimEndMs = from.trimEndMs;
    to.fadeInMs = from.fadeInMs;
    to.fadeOutMs = from.fadeOutMs;
    to.hotkey = from.hotkey;
    to.exclGroup = from.exclGroup;
    to.midiNote = from.midiNote;
    to.midiChannel = from.midiChannel;
    to.notes = from.notes;
    to.followAction = from.followAction;
    to.role = from.role;
}

} // namespace

// Joins file and stable id, so the key changes when either does: two Sets without an id still
// differ by file, and copies of one Set with the same id differ by path.
juce::String MainComponent::openSetKey() const
{
    return currentSetFile_ + "|" + setModel_.stableSetId;
}

// The guard for Save, Clear and live routing. It is false with no editor, with an editor opened
// for another Set, and while a Set is loading, when the model may be about to be replaced.
bool MainComponent::cueEditorSetIsOpen() const
{
    return cueEditor_ != nullptr && cueEditorSetKey_ == openSetKey() && ! setLoadInProgress_;
}

void MainComponent::editSlot (int bankIndex, int slot)
{
    showCueEditor (bankIndex, slot, true);
}

// Serves two cases: an open editor is pointed at the new cue and keeps its window and callbacks,
// otherwise the editor and its window are built. A slot with no cart, or an unknown Bank, changes
// nothing.
void MainComponent::showCueEditor (int bankIndex, int slot, bool bringToFront)
{
    const auto* cart = setModel_.findCart (bankIndex, slot);
    const auto* bank = setModel_.findBank (bankIndex);
    if (cart == nullptr || bank == nullptr)
        return;

    // cueEditorSetKey_ is written only when an editor is created, so one left from another Set
    // must be closed here. Retargeting it would keep the old key, and its Save would then be
    // refused.
    if (cueEditor_ != nullptr && ! cueEditorSetIsOpen())
        closeCueEditorForSetSwitch();

    const auto* buffer = sampleCache_.findFull (cart->id);
    // What the cue plays through if it sets no routing itself: the Bank's values when the Bank
    // overrides, else the Set's. Bus and headphones are taken from the same level, never mixed.
    const bool bankRouting = bank->defaultRoutingMode == SettingState::override;
    const int inheritedBus = bankRouting ? bank->defaultOutputBus : setModel_.routing.outputBus;
    const bool inheritedHeadphones = bankRouting ? bank->defaultCueToHeadphones : setModel_.routing.cueToHeadphones;

    // As the Set and Bank settings show them: the open device and where the
    // headphones bus plays (its own device, or the open one's channels).
    const auto masterDevice = engine_.getDeviceName();
    const auto phoneDevice = phoneDeviceText();

    // Width over height of one pad as the wall shows it, held between 0.55 and 2.4. A panel of
    // 1000 by 600 with 5 columns and 4 rows has pads of 200 by 150, so about 1.33. A Bank on no
    // visible panel keeps 1.0.
    float aspect = 1.0f;
    for (const auto& panel : cartwall_.panels())
        if (panel->isVisible() && panel->bankIndex() == bankIndex && panel->getHeight() > 0 && bank->gridCols > 0 && bank->gridRows > 0)
            aspect = juce::jlimit (0.55f, 2.4f, ((float) panel->getWidth() / (float) bank->gridCols)
                                                    / ((float) panel->getHeight() / (float) bank->gridRows));

    // The length the pad shows: the library's, else the decoded audio's, else
    // the duration probe's. A long cue that is not in the library keeps no
    // full buffer once the cache budget drops it, and is trimmed on this.
    int durationMs = 0;
    // An unknown length comes back negative and leaves 0. The cap is applied while the value is
    // still a double, because converting one beyond the int range is undefined.
    if (const double seconds = lookupCartSourceDuration (cart); seconds > 0.0)
        durationMs = (int) std::min (seconds * 1000.0, (double) std::numeric_limits<int>::max());

    if (cueEditor_ != nullptr)
    {
        // The callbacks need no new wiring: they are handed the edited cart and find the Set's
        // cart by its id, so they follow the editor to the new cue.
        cueEditor_->retargetToCart (*cart, buffer, bank->cartDefaults, setModel_.cartDefaults, inheritedBus, inheritedHeadphones,
                                    masterDevice, phoneDevice, aspect, &waveformProvider_, cart->mediaAssetId, durationMs);
        cueEditorFilePath_ = cart->filePath;
        cueEditorWindow_->setName (cueEditorWindowTitle (cart->name));
        cueEditor_->setPreviewTransportState ((int) previewPlayer_.getState());
        refreshCartEditorWritableState();
        // False when a pad press moved the editor along, so that playing cues does not pull the
        // keyboard away from the wall.
        if (bringToFront)
            cueEditorWindow_->toFront (true);
        return;
    }

    // The preview gets the editor's working copy, so unsaved trims are heard. The weak reference
    // turns the call into nothing once the main component is gone.
    auto previewPlayPause = [safe = juce::WeakReference<MainComponent> (this)] (const Cart& edited)
    {
        if (safe != nullptr)
            safe->toggleEditorPreview (edited);
    };
    auto previewRestart = [safe = juce::WeakReference<MainComponent> (this)] (const Cart& edited)
    {
        if (safe != nullptr)
            safe->restartEditorPreview (edited);
    };
    auto fileAutoTrim = [safe = juce::WeakReference<MainComponent> (this)] (const Cart& edited,
                                                                             std::function<void (AutoTrimSilenceResult)> completion)
    {
        if (safe != nullptr)
            safe->requestEditorFileAutoTrim (edited.filePath, std::move (completion));
    };

    auto editor = std::make_unique<CartEditorComponent> (*cart, buffer, bank->cartDefaults, setModel_.cartDefaults, inheritedBus,
                                                         inheritedHeadphones, masterDevice, phoneDevice, previewPlayPause,
                                                         previewRestart, aspect, &waveformProvider_, cart->mediaAssetId,
                                                         durationMs, fileAutoTrim, makeCueEditorNoteBindAccess());
    // Not an owner: the window takes the editor below and deletes it, so this pointer must be
    // cleared whenever the window goes, as closeCueEditor does.
    cueEditor_ = editor.get();
    cueEditorSetKey_ = openSetKey();
    cueEditorFilePath_ = cart->filePath;
    cueEditor_->setPreviewTransportState ((int) previewPlayer_.getState());

    // Takes the old values first, copies the edited fields, then brings the cache, the engine, the
    // other pads' hotkeys, the planner and the history into line before saving. The cart is found
    // by id, because the editor holds a copy and the cue may have moved or gone.
    cueEditor_->onSave = [this] (const Cart& edited)
    {
        if (! cueEditorSetIsOpen() || blockIfNotWritable ("cart.editor.apply"))
            return;
        auto* target = setModel_.findCartById (edited.id);
        if (target == nullptr)
            return;
        const auto oldName = target->name;
        const auto oldHotkey = target->hotkey;
        // Must be taken before the copy below; afterwards the old trims and loop flag are lost,
        // and neither the trim check nor the planner could tell what changed.
        const auto plannerBefore = plannerStateBeforeEdit (*target); // trims, loop flag and badge before
        copyEditedCartFields (edited, *target);
        const bool trimChanged = target->trimStartMs != plannerBefore.trimStartMs || target->trimEndMs != plannerBefore.trimEndMs;
        if (trimChanged)
        {
            // A cached head begins at the trim start, so after a trim change it holds the wrong
            // audio. It is dropped, and preloading is scheduled again to prepare a new one.
            sampleCache_.evictHead (target->id);
            schedulePreloads();
        }
        // A voice already sounding has its own loop state and would otherwise go on with the old
        // one. The effective setting is sent, because the cue may inherit it.
        if (engine_.core().isCartPlaying (target->id))
            engine_.setCartLooping (target->id, isCartLooped (*target));

        const auto* bank = setModel_.findBankById (target->bankId);
        // A new hotkey is taken away from the other pads of the Bank.
        if (target->hotkey.isNotEmpty() && target->hotkey != oldHotkey && bank != nullptr)
        {
            // Chords are compared as parsed key presses rather than as text, so two spellings of
            // the same chord count as equal.
            const auto chord = juce::KeyPress::createFromDescription (target->hotkey);
            // The number of slots in the grid: 4 rows of 5 give 20. Pads outside the current grid
            // keep their hotkeys, and so do pads without a file.
            const int n = juce::jmax (1, bank->gridRows) * juce::jmax (1, bank->gridCols);
            int cleared = 0;
            for (int slot = 0; slot < n; ++slot)
                if (auto* other = setModel_.findCart (bank->index, slot);
                    other != nullptr && other != target && other->filePath.isNotEmpty() && other->hotkey.isNotEmpty()
                    && juce::KeyPress::createFromDescription (other->hotkey) == chord)
                {
                    other->hotkey.clear();
                    ++cleared;
                }
            if (cleared > 0)
                juce::Logger::writeToLog ("[cue-pad] hotkey override: cleared " + juce::String (cleared)
                                          + " other pad(s) for chord=" + target->hotkey);
        }
        setModel_.sendChangeMessage();
        markDirty();
        plannerAfterCartEdit (*target, plannerBefore);

        juce::NamedValueSet details;
        details.set ("bank_name", bank != nullptr ? bank->name : juce::String());
        details.set ("stable_bank_id", bank != nullptr ? bank->stableBankId : juce::String());
        details.set ("bank_index", bank != nullptr ? bank->index : -1);
        details.set ("slot_index", target->slot);
        details.set ("cue_name", target->name);
        // The old and new names are logged only for a real rename; other edits carry just the
        // current name.
        if (target->name != oldName)
        {
            details.set ("old_name", oldName);
            details.set ("new_name", target->name);
        }
        setHistoryLog_.append ("cue.settings_updated", target->name, historyDetailsJson (details));
        refreshPadButtons();
        // The editor's Save is written at once, not after the debounce.
        editState_.stopAutoSaveCountdown();
        autoSaveNow();
    };
    cueEditor_->onClearPad = [this] (const Cart& edited)
    {
        if (! cueEditorSetIsOpen() || blockIfNotWritable ("cart.editor.clear"))
            return;
        // Slot and Bank are read from the Set's cart and not from the editor's copy, so a cue
        // moved since it was opened is cleared where it is now.
        const auto* target = setModel_.findCartById (edited.id);
        const auto* owner = target != nullptr ? setModel_.findBankById (target->bankId) : nullptr;
        if (target == nullptr || owner == nullptr)
            return;
        clearSlot (owner->index, target->slot, true);
        refreshPadButtons();
        editState_.stopAutoSaveCountdown();
        autoSaveNow();
    };
    // Writes the routing to the model and to the engine at once, so it is heard before Save. It
    // does not mark the Set changed or save it. The result tells the editor whether the routing
    // was applied.
    cueEditor_->onApplyRoutingLive = [this] (const Cart& edited)
    {
        if (! cueEditorSetIsOpen())
            return false;
        auto* target = setModel_.findCartById (edited.id);
        if (target == nullptr)
            return false;
        target->routingMode = edited.routingMode;
        target->outputBus = edited.outputBus;
        target->cueToHeadphones = edited.cueToHeadphones;
        setModel_.sendChangeMessage();
        // The engine needs the resolved values: a cue that inherits its routing plays through the
        // Bank's or Set's bus, not the one in its own fields.
        const auto effective = resolveEffectiveCartSettings (setModel_, *target);
        engine_.setCartRouting (target->id, effective.outputBus, effective.cueToHeadphones);
        return true;
    };
    cueEditor_->onClose = [this] { closeCueEditor(); };

    applyThemeRecursively (*cueEditor_);
    cueEditor_->addKeyListener (&saveShortcutListener_);

    auto window = std::make_unique<EditorWindow> (cueEditorWindowTitle (cart->name), paletteColour (ThemeRole::dialogBackground));
    // Ownership passes to the window here; the raw pointer cueEditor_ stays usable until the
    // window is destroyed.
    window->setContentOwned (editor.release(), true);
    if (escapePanic_ != nullptr)
        escapePanic_->watch (*window); // before it can take the keyboard
    // The title bar's close button takes the editor's own Cancel path, so live routing is undone
    // as it is for Cancel. With no editor left, the window is just closed.
    window->onCloseButton = [this]
    {
        if (cueEditor_ != nullptr)
            cueEditor_->cancelAndClose();
        else
            closeCueEditor();
    };
    showWindowPlaced (*window, this);
    window->toFront (true);
    cueEditorWindow_ = std::move (window);
    refreshCartEditorWritableState();
}

namespace
{
// The states in which the player can be asked to seek. In any other state a seek has to wait,
// which is what the pending fields are for.
bool hasLoadedBuffer (PreviewState state) noexcept
{
    return state == PreviewState::Ready || state == PreviewState::Playing || state == PreviewState::Paused
           || state == PreviewState::Stopped;
}
} // namespace

void MainComponent::pushEditorPreviewState()
{
    if (cueEditor_ == nullptr)
        return;
    cueEditor_->setPreviewTransportState ((int) previewPlayer_.getState());
    // The playhead is shown only if the player holds the file the editor started and no seek is
    // waiting. Otherwise -1 is sent, so another file's position, or the one before the jump, never
    // appears on this cue.
    const bool holds = editorPreviewFile_.isNotEmpty() && previewPlayer_.getCurrentFile().getFullPathName() == editorPreviewFile_
                       && hasLoadedBuffer (previewPlayer_.getState()) && pendingPreviewSeekFile_.isEmpty();
    cueEditor_->setPlayheadSeconds (holds ? previewPlayer_.getPositionSeconds() : -1.0);
}

// Records where to start, then loads the file if needed. Playback begins in
// applyPendingPreviewSeek: at once if the file is already held, else on a later tick when loading
// has finished.
void MainComponent::startEditorPreview (const Cart& cart, bool forceReload)
{
    const juce::File file (cart.filePath);
    if (cart.filePath.isEmpty() || ! file.existsAsFile())
        return;
    editorPreviewFile_ = file.getFullPathName();
    pendingPreviewSeekFile_ = editorPreviewFile_;
    const bool holdsFile = previewPlayer_.getCurrentFile() == file && hasLoadedBuffer (previewPlayer_.getState());
    double duration = 0.0;
    if (const auto* full = sampleCache_.findFull (cart.id))
        duration = full->lengthSeconds;
    if (duration <= 0.0 && previewPlayer_.getCurrentFile() == file)
        duration = previewPlayer_.getDurationSeconds();
    // The seek is a fraction of the length: a trim start of 5000 ms in a 20 s file gives 0.25. The
    // limit of 0.999 keeps it short of the end, and an unknown length starts from the beginning.
    pendingPreviewSeekFraction_ = duration > 0.0 ? juce::jlimit (0.0, 0.999, juce::jmax (cart.trimStartMs, 0) * 0.001 / duration) : 0.0;
    pendingPreviewSeekResume_ = true;
    if (! holdsFile || forceReload)
        previewPlayer_.load (file, false);
    applyPendingPreviewSeek();
    pushEditorPreviewState();
}

void MainComponent::toggleEditorPreview (const Cart& cart)
{
    const juce::File file (cart.filePath);
    if (cart.filePath.isEmpty() || ! file.existsAsFile())
        return;
    // Pause and resume apply only when the player holds this editor's file and no seek is waiting.
    // In any other case, a press starts the cue from its trim start, as it also does after the
    // preview has stopped.
    if (editorPreviewFile_ == file.getFullPathName() && previewPlayer_.getCurrentFile() == file && pendingPreviewSeekFile_.isEmpty())
    {
        const auto state = previewPlayer_.getState();
        if (state == PreviewState::Playing)
            previewPlayer_.pause();
        else if (state == PreviewState::Paused)
            previewPlayer_.play();
        else
            startEditorPreview (cart, false);
    }
    else
    {
        startEditorPreview (cart, false);
    }
    pushEditorPreviewState();
}

void MainComponent::restartEditorPreview (const Cart& cart)
{
    startEditorPreview (cart, true);
}

// Does nothing until the expected file is loaded, so it can be called on every tick. A different
// file in the player never receives the seek.
void MainComponent::applyPendingPreviewSeek()
{
    if (pendingPreviewSeekFile_.isEmpty() || previewPlayer_.getCurrentFile().getFullPathName() != pendingPreviewSeekFile_
        || ! hasLoadedBuffer (previewPlayer_.getState()))
        return;
    const double fraction = pendingPreviewSeekFraction_;
    const bool resume = pendingPreviewSeekResume_;
    // The request is cleared before the seek is made, so it is carried out once and the next tick
    // does not jump back. Seeking comes before play, so the audio ahead of the trim start is not
    // heard.
    pendingPreviewSeekFile_.clear();
    pendingPreviewSeekFraction_ = 0.0;
    pendingPreviewSeekResume_ = false;
    previewPlayer_.commitSeek (fraction);
    if (cueEditor_ != nullptr)
        cueEditor_->setPlayheadSeconds (previewPlayer_.getPositionSeconds());
    if (resume)
        previewPlayer_.play();
}

void MainComponent::tickCueEditorPreview()
{
    if (cueEditor_ == nullptr)
        return;
    // The waiting seek goes first, so the state pushed next already includes it.
    applyPendingPreviewSeek();
    pushEditorPreviewState();
}

// Follows the pad just pressed without raising the window. The Set check comes first in the
// condition because it also ensures that the editor exists before its working cart is read.
void MainComponent::syncOpenEditorToSlot (int bankIndex, int slot)
{
    const auto* cart = setModel_.findCart (bankIndex, slot);
    // Pressing the pad the editor shows (to hear it) keeps its unsaved edits.
    if (cueEditorSetIsOpen() && cart != nullptr && cart->filePath.isNotEmpty() && cart->id != cueEditor_->workingCart().id)
        showCueEditor (bankIndex, slot, false);
}

void MainComponent::closeCueEditor()
{
    // The player is stopped only when it plays the file this editor started or a start is still
    // waiting; a preview begun elsewhere plays on.
    const bool playsEditorFile = previewPlayer_.isPlayingOrPaused() && editorPreviewFile_.isNotEmpty()
                                 && previewPlayer_.getCurrentFile().getFullPathName() == editorPreviewFile_;
    if (playsEditorFile || pendingPreviewSeekFile_.isNotEmpty())
        previewPlayer_.stop();
    editorPreviewFile_.clear();
    pendingPreviewSeekFile_.clear();
    pendingPreviewSeekFraction_ = 0.0;
    pendingPreviewSeekResume_ = false;
    // A capture armed from the editor holds a callback into it, which must not run once the editor
    // is destroyed below.
    cancelTriggerCapture();
    cueEditor_ = nullptr;
    cueEditorSetKey_.clear();
    cueEditorFilePath_.clear();
    cueEditorWindow_.reset();
}

void MainComponent::closeCueEditorForSetSwitch()
{
    // The Set settings window goes too, so its staged edits never reach the next Set,
    // and so do the views that show and act on the outgoing Set.
    closeSetSettingsWindowNow();
    closeSetBoundMaintenanceDialogs();
    if (cueEditor_ == nullptr)
    {
        cueEditorWindow_.reset();
        return;
    }
    // The outgoing Set is still the model here: Cancel's live-routing undo
    // reaches it, and the key check keeps it from reaching any other Set.
    cueEditor_->cancelAndClose();
    // Cancelling normally ends in onClose, which has already cleared the pointer; this closes the
    // editor if it is still there.
    if (cueEditor_ != nullptr)
        closeCueEditor();
}

void MainComponent::refreshCartEditorWritableState()
{
    if (cueEditor_ == nullptr)
        return;
    const bool writable = isSetWritable();
    cueEditor_->setWritable (writable, writable ? juce::String() : juce::String ("This Set is open read-only in this instance."));
}

// The analysis runs on a pool thread and its result is delivered on the message thread, where the
// editor may be touched. The job captures the path and the completion by value and nothing of this
// component. A refused path never calls the completion.
void MainComponent::requestEditorFileAutoTrim (const juce::String& filePath, std::function<void (AutoTrimSilenceResult)> completion)
{
    if (filePath.isEmpty() || ! fitsPathLength (filePath) || ! completion)
        return;
    autoTrimPool_.addJob ([filePath, completion = std::move (completion)]() mutable
    {
        auto formats = makeProgramAudioFormatManager();
        const auto result = analyseFileAutoTrim (*formats, juce::File (filePath), padAutoTrimSettings());
        juce::MessageManager::callAsync ([result, completion = std::move (completion)] { completion (result); });
    });
}

bool MainComponent::isReservedKeyChord (const juce::String& keyDescription)
{
    // The namespace is spelled out because the bare name would find this member and call itself
    // without end.
    return plinova::isReservedKeyChord (keyDescription);
}

NoteBindAccess MainComponent::makeCueEditorNoteBindAccess()
{
    NoteBindAccess access;
    const juce::WeakReference<MainComponent> safe (this);
    access.beginCapture = [safe] (std::function<void (int, int)> callback)
    {
        if (auto* self = safe.get())
            self->beginTriggerCapture (std::move (callback));
    };
    access.cancelCapture = [safe]
    {
        if (auto* self = safe.get())
            self->cancelTriggerCapture();
    };
    access.describeNoteUse = [safe] (int note, int channel, int cartId)
    {
        auto* self = safe.get();
        return self != nullptr ? self->describeNoteUse (note, channel, cartId) : juce::String();
    };
    access.isReservedKey = [safe] (const juce::String& description)
    {
        auto* self = safe.get();
        // Without the main component the Set's own keys cannot be checked, so the answer falls
        // back to the fixed reserved chords.
        return self != nullptr ? self->isPadHotkeyTaken (description) : plinova::isReservedKeyChord (description);
    };
    access.describeHotkeyUse = [safe] (const juce::String& description, int cartId)
    {
        auto* self = safe.get();
        return self != nullptr ? self->describePadHotkeyConflict (description, cartId) : juce::String();
    };
    return access;
}

CcBindingsAccess MainComponent::makeCcBindingsAccess()
{
    CcBindingsAccess access;
    const juce::WeakReference<MainComponent> safe (this);
    access.getBinding = [safe] (CcAction action)
    {
        auto* self = safe.get();
        if (self == nullptr)
            return CcBinding { CcAction::None, 0, -1, -1 };
        // An action with no entry comes back unbound, so the caller needs no separate test for a
        // missing binding.
        for (const auto& b : self->ccBindings_)
            if (b.action == action)
                return b;
        return CcBinding { action, 0, -1, -1 };
    };
    access.clearBinding = [safe] (CcAction action)
    {
        if (auto* self = safe.get())
        {
            std::erase_if (self->ccBindings_, [action] (const CcBinding& b) { return b.action == action; });
            self->saveMidiBindings();
        }
    };
    access.beginLearn = [safe] (CcAction action, std::function<void (CcBinding)> callback)
    {
        if (auto* self = safe.get())
            self->beginMidiLearn (action, std::move (callback));
    };
    access.cancelLearn = [safe]
    {
        if (auto* self = safe.get())
            self->cancelMidiLearn();
    };
    access.describeConflict = [safe] (CcAction action)
    {
        auto* self = safe.get();
        return self != nullptr ? self->describeNoteConflict (action) : juce::String();
    };
    // Read once, when the access is made; the callbacks around it look at the live state on each
    // call.
    access.deckAvailable = settings_.isDeckStreamEnabled();
    access.setInputEnabled = [safe] (const juce::String& name, bool enabled)
    {
        if (auto* self = safe.get())
            self->setDisabledMidiInputs (name, enabled);
    };
    return access;
}

// Capture and learn exclude each other: arming one disarms the other, so an incoming note has a
// single taker.
void MainComponent::beginTriggerCapture (std::function<void (int, int)> callback)
{
    midiLearnAction_ = CcAction::None;
    midiLearnAcceptsNote_ = false;
    midiLearnCallback_ = nullptr;
    triggerCaptureActive_ = true;
    triggerCaptureCallback_ = std::move (callback);
}

void MainComponent::cancelTriggerCapture()
{
    triggerCaptureActive_ = false;
    triggerCaptureCallback_ = nullptr;
}

void MainComponent::beginMidiLearn (CcAction action, std::function<void (CcBinding)> callback)
{
    cancelTriggerCapture();
    midiLearnAction_ = action;
    // Notes are accepted for actions that act like a button; a continuous action needs a
    // controller.
    midiLearnAcceptsNote_ = action != CcAction::None && ! isContinuousCcAction (action);
    midiLearnCallback_ = std::move (callback);
}

void MainComponent::cancelMidiLearn()
{
    midiLearnAction_ = CcAction::None;
    midiLearnAcceptsNote_ = false;
    midiLearnCallback_ = nullptr;
}

// Returns true when the note was taken by a learn or a capture, which tells the caller that it is
// used up.
bool MainComponent::offerNoteToLearnOrCapture (int note, int channel)
{
    if (midiLearnAction_ == CcAction::None && ! triggerCaptureActive_)
        return false;
    handleMidiNoteOn (note, channel);
    return true;
}

// Only a learn takes controllers; a trigger capture waits for a note. The offer carries no value,
// so 0 is passed along with the controller's identity.
bool MainComponent::offerControllerToLearn (int channel, int controller)
{
    if (midiLearnAction_ == CcAction::None)
        return false;
    handleMidiControlChange (channel, controller, 0.0f);
    return true;
}

void MainComponent::completeMidiLearn (const CcBinding& binding)
{
    setCcBinding (binding.action, binding);
    // The callback is moved out before cancelMidiLearn clears it, and is called last, so that it
    // may start another learn without having it wiped.
    auto callback = std::move (midiLearnCallback_);
    cancelMidiLearn();
    if (callback)
        callback (binding);
}

void MainComponent::setCcBinding (CcAction action, CcBinding binding)
{
    binding.action = action;
    // A binding holds a controller or a note, not both, and the controller wins: controller 7 with
    // note 60 is stored with note -1.
    if (isContinuousCcAction (action) || binding.controller >= 0)
        binding.note = -1;
    // The old entry is removed first, so an action has at most one binding. Passing neither a
    // controller nor a note therefore unbinds it.
    std::erase_if (ccBindings_, [action] (const CcBinding& b) { return b.action == action; });
    if (action != CcAction::None && (binding.controller >= 0 || binding.note >= 0))
        ccBindings_.push_back (binding);
    saveMidiBindings();
}

void MainComponent::saveMidiBindings()
{
    settings_.setString ("midi.bindings", serialiseMidiBindings (ccBindings_));
}

// The set holds the inputs turned off, so enabling one removes its name. The choice is both stored
// in the settings and handed to the router, so it takes effect without a restart.
void MainComponent::setDisabledMidiInputs (const juce::String& inputName, bool enabled)
{
    if (enabled)
        disabledMidiInputs_.erase (inputName);
    else
        disabledMidiInputs_.insert (inputName);
    settings_.setString ("midi.disabled_inputs", serialiseDisabledMidiInputs (disabledMidiInputs_));
    midiRouter_.setDisabledInputs (disabledMidiInputs_);
}

juce::String MainComponent::describeNoteUse (int note, int channel, int excludedCartId) const
{
    return describeNoteOwner (note, channel, excludedCartId, -1, CcAction::None, {});
}
} // namespace plinova
