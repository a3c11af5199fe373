#pragma once

#include "cartwall/midi/BindingAccess.h"
#include "cartwall/midi/TriggerTile.h"
#include "model/Cart.h"
#include "ui/AutoHeightLabel.h"

namespace plinova
{
// The Triggers page of the cue pad editor: the pad's hotkey (learned from the
// keyboard here), its exclusive group, and its global MIDI note and channel
// (learned through the note capture of the access record).
class TriggersCuePage : public juce::Component
{
public:
    TriggersCuePage (Cart& cart, std::function<void()> onChanged, NoteBindAccess access);
    ~TriggersCuePage() override;

    void toggleLearn();
    void refreshHotkey();
    void refreshMidiNote();

    bool keyPressed (const juce::KeyPress&) override;
    // Ends a key learn as Escape does, the hotkey unchanged; false when no
    // learn waits for its key.
    bool cancelKeyLearn();
    void focusLost (FocusChangeType) override;
    void resized() override;

    bool isKeyLearning() const noexcept { return keyLearning_; }
    bool isMidiLearning() const noexcept { return midiLearning_; }
    TriggerTile& hotkeyTile() noexcept { return hotkeyTile_; }
    TriggerTile& noteTile() noexcept { return noteTile_; }
    juce::ComboBox& groupBox() noexcept { return groupBox_; }
    juce::ComboBox& channelBox() noexcept { return channelBox_; }
    const juce::Label& noteConflictLabel() const noexcept { return noteConflictLabel_; }
    const juce::Label& hotkeyConflictLabel() const noexcept { return hotkeyConflictLabel_; }

private:
    Cart& cart_;
    std::function<void()> onChanged;
    NoteBindAccess access_;
    bool midiLearning_ = false;
    bool keyLearning_ = false;
    juce::Label titleLabel_, hotkeyCaption_, groupCaption_, noteCaption_, channelCaption_;
    TriggerTile hotkeyTile_ { 76 };
    TriggerTile noteTile_ { 76 };
    juce::ComboBox groupBox_;
    juce::ComboBox channelBox_;
    form::AutoHeightLabel hotkeyHint_;
    form::AutoHeightLabel noteHint_;
    form::AutoHeightLabel noteConflictLabel_;
    form::AutoHeightLabel hotkeyConflictLabel_;

    void changed();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggersCuePage)
};
} // namespace plinova
