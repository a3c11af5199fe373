// MainComponent: the cue pad editor's host (open, retarget, save, clear,
// live routing, close) and the MIDI learn and note capture state.

#include "app/MainComponent.h"
#include "cartwall/editor/CartEditorComponent.h"
#include "cartwall/midi/MidiBindingText.h"
#include "engine/ProgramAudioFormats.h"
#include "model/EffectiveCartSettings.h"
#include "ui/ActivePalette.h"
#include "ui/ThemeApplication.h"

namespace plinova
{
namespace
{
// The fields the editor edits; everything else of the Set's cart stays.
void copyEditedCartFields (const Cart& from, Cart& to)
{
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
}

bool channelsMatch (int a, int b) noexcept
{
    return a == 0 || b == 0 || a == b;
}
} // namespace

juce::String MainComponent::openSetKey() const
{
    return currentSetFile_ + "|" + setModel_.stableSetId;
}

bool MainComponent::cueEditorSetIsOpen() const
{
    return cueEditor_ != nullptr && cueEditorSetKey_ == openSetKey() && ! setLoadInProgress_;
}

void MainComponent::editSlot (int bankIndex, int slot)
{
    const auto* cart = setModel_.findCart (bankIndex, slot);
    const auto* bank = setModel_.findBank (bankIndex);
    if (cart == nullptr || bank == nullptr)
        return;

    if (cueEditor_ != nullptr && ! cueEditorSetIsOpen())
        closeCueEditorForSetSwitch();

    const auto* buffer = sampleCache_.findFull (cart->id);
    const bool bankRouting = bank->defaultRoutingMode == SettingState::override;
    const int inheritedBus = bankRouting ? bank->defaultOutputBus : setModel_.routing.outputBus;
    const bool inheritedHeadphones = bankRouting ? bank->defaultCueToHeadphones : setModel_.routing.cueToHeadphones;

    juce::String masterDevice = "No output device";
    if (auto* device = engine_.deviceManager().getCurrentAudioDevice())
        masterDevice = device->getName();
    const juce::String phoneDevice = auxDeviceNames_[1].isNotEmpty() ? auxDeviceNames_[1] : juce::String ("Headphone channels of the Master device");

    float aspect = 1.0f;
    for (const auto& panel : cartwall_.panels())
        if (panel->isVisible() && panel->bankIndex() == bankIndex && panel->getHeight() > 0 && bank->gridCols > 0 && bank->gridRows > 0)
            aspect = juce::jlimit (0.55f, 2.4f, ((float) panel->getWidth() / (float) bank->gridCols)
                                                    / ((float) panel->getHeight() / (float) bank->gridRows));

    int durationMs = 0;
    if (const auto* asset = mediaLibrary_.findAsset (cart->mediaAssetId))
        durationMs = asset->duration_ms;

    if (cueEditor_ != nullptr)
    {
        cueEditor_->retargetToCart (*cart, buffer, bank->cartDefaults, setModel_.cartDefaults, inheritedBus, inheritedHeadphones,
                                    masterDevice, phoneDevice, aspect, &waveformProvider_, cart->mediaAssetId, durationMs);
        cueEditorFilePath_ = cart->filePath;
        cueEditorWindow_->setName (cueEditorWindowTitle (cart->name));
        cueEditorWindow_->toFront (true);
        return;
    }

    // Loads the cart's file into the preview player and plays it from the
    // trim start, then pushes state and playhead back into the editor.
    auto pushPreviewState = [this]
    {
        if (cueEditor_ != nullptr)
        {
            cueEditor_->setPreviewTransportState ((int) previewPlayer_.getState());
            cueEditor_->setPlayheadSeconds (previewPlayer_.isPlayingOrPaused() ? previewPlayer_.getPositionSeconds() : -1.0);
        }
    };
    auto playFromTrimStart = [this] (const Cart& edited)
    {
        const juce::File file (edited.filePath);
        previewPlayer_.load (file, false);
        const double duration = previewPlayer_.getDurationSeconds();
        if (duration > 0.0 && edited.trimStartMs > 0)
            previewPlayer_.commitSeek (juce::jlimit (0.0, 1.0, (edited.trimStartMs / 1000.0) / duration));
        previewPlayer_.play();
    };
    auto previewPlayPause = [this, pushPreviewState, playFromTrimStart] (const Cart& edited)
    {
        const bool holdsFile = previewPlayer_.getCurrentFile() == juce::File (edited.filePath);
        const auto state = previewPlayer_.getState();
        if (holdsFile && state == PreviewState::Playing)
            previewPlayer_.pause();
        else if (holdsFile && state == PreviewState::Paused)
            previewPlayer_.play();
        else
            playFromTrimStart (edited);
        pushPreviewState();
    };
    auto previewRestart = [pushPreviewState, playFromTrimStart] (const Cart& edited)
    {
        playFromTrimStart (edited);
        pushPreviewState();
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
    cueEditor_ = editor.get();
    cueEditorSetKey_ = openSetKey();
    cueEditorFilePath_ = cart->filePath;
    cueEditor_->setPreviewTransportState ((int) previewPlayer_.getState());

    cueEditor_->onSave = [this] (const Cart& edited)
    {
        if (! cueEditorSetIsOpen() || blockIfNotWritable ("cart.editor.apply"))
            return;
        auto* target = setModel_.findCartById (edited.id);
        if (target == nullptr)
            return;
        const auto plannerBefore = plannerStateBeforeEdit (*target); // planner: trims and loop flag before
        copyEditedCartFields (edited, *target);
        plannerAfterCartEdit (*target, plannerBefore);
        juce::NamedValueSet details;
        details.set ("cartId", edited.id);
        details.set ("name", edited.name);
        setHistoryLog_.append ("cue.settings_updated", "Cue settings updated: " + edited.name, historyDetailsJson (details));
        markDirty();
        setModel_.sendChangeMessage();
        refreshPadButtons();
    };
    cueEditor_->onClearPad = [this] (const Cart& edited)
    {
        if (! cueEditorSetIsOpen() || blockIfNotWritable ("cart.editor.clear"))
            return;
        const auto* target = setModel_.findCartById (edited.id);
        const auto* owner = target != nullptr ? setModel_.findBankById (target->bankId) : nullptr;
        if (target == nullptr || owner == nullptr)
            return;
        forgetPlannerCart (edited.id); // the cleared pad's cue leaves the planner
        setModel_.removeCart (owner->index, target->slot);
        markDirty();
        refreshPadButtons();
        saveSetThen ([] (bool) {});
    };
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
        const auto effective = resolveEffectiveCartSettings (setModel_, *target);
        engine_.setCartRouting (target->id, effective.outputBus, effective.cueToHeadphones);
        return true;
    };
    cueEditor_->onClose = [this] { closeCueEditor(); };

    applyThemeRecursively (*cueEditor_);
    cueEditor_->addKeyListener (&saveShortcutListener_);

    auto window = std::make_unique<EditorWindow> (cueEditorWindowTitle (cart->name), paletteColour (ThemeRole::dialogBackground));
    window->setContentOwned (editor.release(), true);
    window->onCloseButton = [this]
    {
        if (cueEditor_ != nullptr)
            cueEditor_->cancelAndClose();
        else
            closeCueEditor();
    };
    window->centreAroundComponent (this, window->getWidth(), window->getHeight());
    window->setVisible (true);
    window->toFront (true);
    cueEditorWindow_ = std::move (window);
    refreshCartEditorWritableState();
}

void MainComponent::syncOpenEditorToSlot (int bankIndex, int slot)
{
    const auto* cart = setModel_.findCart (bankIndex, slot);
    if (cueEditor_ != nullptr && cart != nullptr && cart->filePath.isNotEmpty())
        editSlot (bankIndex, slot);
}

void MainComponent::closeCueEditor()
{
    if (previewPlayer_.isPlayingOrPaused() && cueEditorFilePath_.isNotEmpty()
        && previewPlayer_.getCurrentFile().getFullPathName() == cueEditorFilePath_)
        previewPlayer_.stop();
    cancelTriggerCapture();
    cueEditor_ = nullptr;
    cueEditorSetKey_.clear();
    cueEditorFilePath_.clear();
    cueEditorWindow_.reset();
}

void MainComponent::closeCueEditorForSetSwitch()
{
    if (cueEditor_ == nullptr)
    {
        cueEditorWindow_.reset();
        return;
    }
    // The outgoing Set is still the model here: Cancel's live-routing undo
    // reaches it, and the key check keeps it from reaching any other Set.
    cueEditor_->cancelAndClose();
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

void MainComponent::requestEditorFileAutoTrim (const juce::String& filePath, std::function<void (AutoTrimSilenceResult)> completion)
{
    if (filePath.isEmpty() || ! completion)
        return;
    autoTrimPool_.addJob ([filePath, completion = std::move (completion)]() mutable
    {
        auto formats = makeProgramAudioFormatManager();
        const auto result = analyseFileAutoTrim (*formats, juce::File (filePath), AutoTrimSettings {});
        juce::MessageManager::callAsync ([result, completion = std::move (completion)] { completion (result); });
    });
}

bool MainComponent::isReservedKeyChord (const juce::String& keyDescription)
{
    const auto key = juce::KeyPress::createFromDescription (keyDescription);
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    const bool ctrl = mods.isCtrlDown() || mods.isCommandDown();
    if (! mods.isAnyModifierKeyDown() && (code == juce::KeyPress::spaceKey || code == juce::KeyPress::escapeKey))
        return true;
    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) code);
    if (ctrl && ! mods.isAltDown() && (letter == 'N' || letter == 'O' || letter == 'S'))
        return ! mods.isShiftDown() || letter == 'S';
    return ctrl && mods.isAltDown() && mods.isShiftDown() && (letter == 'I' || letter == 'D');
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
        if (isReservedKeyChord (description))
            return true;
        auto* self = safe.get();
        if (self == nullptr)
            return false;
        const auto key = juce::KeyPress::createFromDescription (description);
        for (const auto& trigger : self->setTriggers_)
            if (trigger.key.isNotEmpty() && juce::KeyPress::createFromDescription (trigger.key) == key)
                return true;
        return false;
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
        if (self == nullptr)
            return juce::String();
        for (const auto& b : self->ccBindings_)
        {
            if (b.action != action)
                continue;
            if (b.note < 0)
                return juce::String();
            for (const auto& bank : self->setModel_.banks)
                if (bank.midiNote >= 0 && bank.midiNote == b.note && channelsMatch (bank.midiChannel, b.channel))
                    return "Bank: " + bank.name;
            for (const auto& cart : self->setModel_.carts)
                if (cart->filePath.isNotEmpty() && cart->midiNote >= 0 && cart->midiNote == b.note && channelsMatch (cart->midiChannel, b.channel))
                    return "Cue Pad: " + cart->name;
            for (const auto& other : self->ccBindings_)
                if (other.action != action && isButtonCcAction (other.action) && other.note == b.note && channelsMatch (other.channel, b.channel))
                    return juce::String ("Action: ") + ccActionName (other.action);
            return juce::String();
        }
        return juce::String();
    };
    access.deckAvailable = settings_.getString ("sidebar.deck.stream.enabled", "true") != "false";
    access.setInputEnabled = [safe] (const juce::String& name, bool enabled)
    {
        if (auto* self = safe.get())
            self->setDisabledMidiInputs (name, enabled);
    };
    return access;
}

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
    midiLearnAcceptsNote_ = action != CcAction::None && ! isContinuousCcAction (action);
    midiLearnCallback_ = std::move (callback);
}

void MainComponent::cancelMidiLearn()
{
    midiLearnAction_ = CcAction::None;
    midiLearnAcceptsNote_ = false;
    midiLearnCallback_ = nullptr;
}

bool MainComponent::offerNoteToLearnOrCapture (int note, int channel)
{
    if (midiLearnAction_ == CcAction::None && ! triggerCaptureActive_)
        return false;
    handleMidiNoteOn (note, channel);
    return true;
}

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
    auto callback = std::move (midiLearnCallback_);
    cancelMidiLearn();
    if (callback)
        callback (binding);
}

void MainComponent::setCcBinding (CcAction action, CcBinding binding)
{
    binding.action = action;
    if (isContinuousCcAction (action) || binding.controller >= 0)
        binding.note = -1;
    std::erase_if (ccBindings_, [action] (const CcBinding& b) { return b.action == action; });
    if (action != CcAction::None && (binding.controller >= 0 || binding.note >= 0))
        ccBindings_.push_back (binding);
    saveMidiBindings();
}

void MainComponent::saveMidiBindings()
{
    settings_.setString ("midi.bindings", serialiseMidiBindings (ccBindings_));
}

void MainComponent::setDisabledMidiInputs (const juce::String& inputName, bool enabled)
{
    if (enabled)
        disabledMidiInputs_.erase (inputName);
    else
        disabledMidiInputs_.insert (inputName);
    juce::StringArray lines;
    for (const auto& name : disabledMidiInputs_)
        lines.add (name);
    settings_.setString ("midi.disabled_inputs", lines.joinIntoString ("\n"));
    midiRouter_.setDisabledInputs (disabledMidiInputs_);
}

juce::String MainComponent::describeNoteUse (int note, int channel, int excludedCartId) const
{
    for (const auto& bank : setModel_.banks)
        if (bank.midiNote >= 0 && bank.midiNote == note && channelsMatch (bank.midiChannel, channel))
            return "Bank: " + bank.name;
    for (const auto& cart : setModel_.carts)
        if (cart->id != excludedCartId && cart->filePath.isNotEmpty() && cart->midiNote >= 0 && cart->midiNote == note
            && channelsMatch (cart->midiChannel, channel))
            return cart->name;
    for (const auto& b : ccBindings_)
        if (isButtonCcAction (b.action) && b.note >= 0 && b.note == note && channelsMatch (b.channel, channel))
            return juce::String ("Action: ") + ccActionName (b.action);
    for (const auto& trigger : setTriggers_)
        if (trigger.note >= 0 && trigger.note == note && channelsMatch (trigger.channel, channel))
            return "a Set trigger";
    return {};
}
} // namespace plinova
