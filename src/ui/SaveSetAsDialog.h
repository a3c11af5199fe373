#pragma once

#include "ui/FileChooserDialog.h"
#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace plinova
{
// A display name made safe as a file name stem: trimmed; " * / : < > ? \ |
// become _; trimmed again; trailing dots and spaces removed; a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case) gains a
// trailing _; at most 100 characters (then trimmed). May be empty.
juce::String sanitiseExportFileName (const juce::String& name);

// The base name (no extension) of a new Set file for a display name: the
// sanitised name, else "Untitled Set".
juce::String makeSetFileBaseName (const juce::String& name);

// Asks for a Set's display name and where to save it; the file name follows
// the name as it is typed until the operator picks another file with Browse.
// Reports once through onSave: (file, trimmed name) for Save, (empty, empty)
// for Cancel, Escape, or the dialog closed or destroyed any other way.
class SaveSetAsDialog final : public juce::Component,
                              private juce::FocusChangeListener
{
public:
    using SaveCallback = std::function<void (juce::File, juce::String)>;

    SaveSetAsDialog (const juce::String& initialName, const juce::File& initialFolder, SaveCallback onSaveCallback);
    ~SaveSetAsDialog() override;

    // The sanitised stem of the name (else of "Untitled Set") + ".plinova".
    static juce::String deriveFileName (const juce::String& displayName);

    void paint (juce::Graphics&) override;
    void resized() override;

    // Steps of the dialog, public for the window's keys and for tests.
    void nameChanged();
    void browse();
    // Takes a file as if Browse had returned it.
    void applyChosenFile (juce::File chosen);
    void save();
    void cancel();

    juce::TextEditor nameEditor;
    juce::TextEditor locationEditor;
    juce::Label nameCaption { {}, "Set name" };
    juce::Label locationCaption { {}, "Save location" };
    juce::Label nameHint { {}, "Display name shown in the title bar and recents - filename auto-derives." };
    juce::Label locationHint { {}, "Auto-suggested from the Set name. Illegal characters become _." };
    FooterButton browseButton { "Browse...", FooterButton::secondary };
    FooterButton saveButton { "Save", FooterButton::primary };
    FooterButton cancelButton { "Cancel", FooterButton::cancel };
    juce::File folder;
    juce::File targetFile;
    bool customFileName = false;
    bool finished = false;
    std::unique_ptr<FileChooserDialog> fileChooser;
    SaveCallback onSave;

private:
    void globalFocusChanged (juce::Component* focused) override;
    void finish (const juce::File& file, const juce::String& name);
    int hintHeight (const juce::Label& hint) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SaveSetAsDialog)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaveSetAsDialog)
};
} // namespace plinova
