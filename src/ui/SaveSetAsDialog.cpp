/*
 * Turns a typed display name into a file name and runs the form that asks for the name and the
 * place to save. Each edit of the name goes through the sanitiser into targetFile, until
 * applyChosenFile() takes a file name that differs from the derived one. The buttons, the keys and
 * the destructor share the finished flag, so onSave gets one answer however the dialog ends.
 * Nothing is written to disk here: the outcome is only the file and the trimmed name handed to
 * onSave.
 */
#include "ui/SaveSetAsDialog.h"

#include "platform/ChildFileWithin.h"
#include "ui/ActivePalette.h"
#include "ui/FormLayout.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
juce::String sanitiseExportFileName (const juce::String& name)
{
    auto text = name.trim();
    juce::String replaced;
    // Steps through whole characters, not bytes, so accented letters pass unharmed. "Act 1/2:
    // Intro" becomes "Act 1_2_ Intro".
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        replaced += juce::String::charToString (juce::String ("\"*/:<>?\\|").containsChar (c) ? (juce::juce_wchar) '_' : c);
    }
    text = replaced.trim();
    // Has to come before the reserved-name test: "con." loses its dot here and is then caught as
    // "con". A name made only of dots ends up empty.
    while (text.endsWithChar ('.') || text.endsWithChar (' '))
        text = text.dropLastCharacters (1);

    static const juce::StringArray reserved { "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                              "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                              "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    // The comparison is in upper case but the text keeps its own, so "con" becomes "con_". Only a
    // whole match counts; "Console" stays as it is.
    if (reserved.contains (text.toUpperCase()))
        text << "_";
    // The cut can fall just after a space, which would leave one at the end; hence another trim.
    if (text.length() > 100)
        text = text.substring (0, 100).trim();
    return text;
}

juce::String makeSetFileBaseName (const juce::String& name)
{
    const auto stem = sanitiseExportFileName (name);
    return stem.isNotEmpty() ? stem : juce::String ("Untitled Set");
}

juce::String SaveSetAsDialog::deriveFileName (const juce::String& displayName)
{
    // The extension is added after the cap on the stem, so the result can reach 100 + 8 = 108
    // characters.
    return makeSetFileBaseName (displayName) + ".plinova";
}

SaveSetAsDialog::SaveSetAsDialog (const juce::String& initialName, const juce::File& initialFolder,
                                  SaveCallback onSaveCallback)
    : folder (initialFolder.isDirectory() ? initialFolder
                                          : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)),
      onSave (std::move (onSaveCallback))
{
    nameEditor.setMultiLine (false, true);
    // Sends no change notification; the nameChanged() call near the end of this constructor
    // derives the first file name instead.
    nameEditor.setText (initialName, false);
    nameEditor.setSelectAllWhenFocused (true);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, paletteColour (ThemeRole::sidebarBackground));
    nameEditor.setColour (juce::TextEditor::outlineColourId, paletteColour (ThemeRole::border));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, paletteColour (ThemeRole::accent).withAlpha (0.55f));
    nameEditor.setColour (juce::TextEditor::textColourId, paletteColour (ThemeRole::textPrimary));
    nameEditor.setColour (juce::CaretComponent::caretColourId, paletteColour (ThemeRole::accent));
    form::configureTextEditor (nameEditor);
    nameEditor.onReturnKey = [this] { save(); };
    nameEditor.onEscapeKey = [this] { cancel(); };
    nameEditor.onTextChange = [this] { nameChanged(); };

    locationEditor.setReadOnly (true);
    locationEditor.setCaretVisible (false);
    locationEditor.setMultiLine (false);
    locationEditor.setColour (juce::TextEditor::backgroundColourId, paletteColour (ThemeRole::windowBackground));
    locationEditor.setColour (juce::TextEditor::outlineColourId, paletteColour (ThemeRole::border));
    locationEditor.setColour (juce::TextEditor::textColourId, paletteColour (ThemeRole::textSecondary));
    form::configureTextEditor (locationEditor);

    for (auto* caption : { &nameCaption, &locationCaption })
    {
        caption->setFont (uiFont (16.0f, true));
        caption->setJustificationType (juce::Justification::bottomLeft);
        form::setTextRole (*caption, 2);
    }
    for (auto* hint : { &nameHint, &locationHint })
    {
        hint->setFont (uiFont (16.0f));
        hint->setJustificationType (juce::Justification::topLeft);
        form::setTextRole (*hint, 5);
    }

    browseButton.onClick = [this] { browse(); };
    saveButton.onClick = [this] { save(); };
    cancelButton.onClick = [this] { cancel(); };

    for (auto* child : std::initializer_list<juce::Component*> { &nameCaption, &nameEditor, &nameHint, &locationCaption,
                                                                 &locationEditor, &browseButton, &locationHint,
                                                                 &saveButton, &cancelButton })
        addAndMakeVisible (child);

    nameChanged();
    // The height is provisional: this call runs resized(), which replaces it with the height the
    // hints need at this width.
    setSize (520, 280);
    // The dialog is not in a window yet while its constructor runs, so the focus grab waits for
    // the message loop. By then the dialog may be deleted or not on screen, and both are checked.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<SaveSetAsDialog> (this)] {
        if (safe != nullptr && safe->nameEditor.isShowing())
            safe->nameEditor.grabKeyboardFocus();
    });
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

void SaveSetAsDialog::globalFocusChanged (juce::Component* focused)
{
    // Under a window manager the window gets the input focus some time after
    // it opened, when the field's first grab has found no focus to take; the
    // window then gives the keyboard to itself. The name field takes it.
    if (focused != nullptr && focused == getTopLevelComponent() && focused != this && ! finished)
        nameEditor.grabKeyboardFocus();
}

SaveSetAsDialog::~SaveSetAsDialog()
{
    // The desktop keeps a plain pointer to this listener, so it must be removed before the object
    // goes, and before the callback below can move the focus.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    // Closed by its window (close button, Escape outside the name field) or
    // destroyed with it: that is a cancel, reported like the Cancel button.
    if (finished)
        return;
    // Reports directly, not through finish(), which would look for a window to close. The callback
    // runs in the middle of destruction, so the receiver must not use the dialog any more.
    finished = true;
    if (onSave)
        onSave ({}, {});
}

void SaveSetAsDialog::nameChanged()
{
    // With a file name picked by hand, typing changes only the display name and whether Save is
    // enabled; targetFile stays.
    if (! customFileName)
    {
        targetFile = childFileWithin (folder, deriveFileName (nameEditor.getText()));
        locationEditor.setText (targetFile.getFullPathName(), false);
    }
    saveButton.setEnabled (nameEditor.getText().trim().isNotEmpty());
}

void SaveSetAsDialog::browse()
{
    // Held in a member because launchAsync() returns before a file is chosen and the chooser must
    // outlive this call. The weak reference covers an answer that comes after the dialog has gone.
    fileChooser = std::make_unique<FileChooserDialog> ("Save Plinova set as", targetFile, "*.plinova", this);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe = juce::WeakReference<SaveSetAsDialog> (this)] (const FileChooserDialog& chooser) {
                                  if (safe != nullptr)
                                      safe->applyChosenFile (chooser.getResult());
                              });
}

void SaveSetAsDialog::applyChosenFile (juce::File chosen)
{
    if (chosen == juce::File())
        return;
    // The extension is appended, not swapped: "tour.v2" becomes "tour.v2.plinova".
    if (! chosen.hasFileExtension ("plinova"))
        chosen = siblingFileWithin (chosen, chosen.getFileName() + ".plinova");
    targetFile = chosen;
    folder = chosen.getParentDirectory();
    // Only the file name is compared, not the folder. Picking the derived name in another folder
    // therefore leaves this false, and the next edit derives a new name inside that folder.
    customFileName = chosen.getFileName() != deriveFileName (nameEditor.getText());
    locationEditor.setText (chosen.getFullPathName(), false);
    saveButton.setEnabled (nameEditor.getText().trim().isNotEmpty());
}

void SaveSetAsDialog::save()
{
    const auto name = nameEditor.getText().trim();
    // Return in the name field calls save() even while the Save button is disabled, so the empty
    // name has to be caught here too.
    if (name.isEmpty())
    {
        nameEditor.grabKeyboardFocus();
        return;
    }
    if (targetFile == juce::File())
        targetFile = childFileWithin (folder, deriveFileName (name));
    finish (targetFile, name);
}

void SaveSetAsDialog::cancel()
{
    finish ({}, {});
}

void SaveSetAsDialog::finish (const juce::File& file, const juce::String& name)
{
    if (finished)
        return;
    // Set before the window closes and the callback runs, so that neither a second call nor the
    // destructor reports again. The local copy of onSave stays alive even if the callback deletes
    // the dialog.
    finished = true;
    auto callback = onSave;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
    if (callback)
        callback (file, name);
}

int SaveSetAsDialog::hintHeight (const juce::Label& hint) const
{
    const auto font = makeUiFont (12.0f);
    // The 32 px are the two 16 px side margins of resized(); the lower limit keeps the wrapping
    // width positive before the dialog has a size.
    return measureTextHeight (hint.getText(), font, juce::jmax (1, getWidth() - 32))
           + juce::roundToInt (0.35f * font.getHeight());
}

void SaveSetAsDialog::resized()
{
    const int firstHint = hintHeight (nameHint);
    const int secondHint = hintHeight (locationHint);
    const int wanted = 224 + firstHint + secondHint;
    // Hints wrap differently at each width, so the height follows from them: hints of 20 and 35 px
    // give 279. setSize() calls resized() again, and that inner call does the layout. It ends
    // there because the hint heights depend on the width, not the height.
    if (getHeight() != wanted)
    {
        setSize (getWidth(), wanted);
        return;
    }

    auto area = getLocalBounds().reduced (16);
    layoutFooterButtons (area, { &cancelButton, &saveButton });
    layoutLabelledField (area, nameCaption, nameEditor, 30);
    // layoutLabelledField leaves a 14 px gap under the field; the hint sits in it.
    area.setTop (area.getY() - 14);
    nameHint.setBounds (area.removeFromTop (firstHint));
    // Puts back the gap that the hint has just taken up.
    area.removeFromTop (14);
    locationCaption.setBounds (area.removeFromTop (18));
    area.removeFromTop (4);
    auto row = area.removeFromTop (30);
    // Taken from the right first so that the path gets what is left: a 488 px row leaves it 488 -
    // 96 - 8 = 384.
    browseButton.setBounds (row.removeFromRight (96));
    row.removeFromRight (8);
    locationEditor.setBounds (row);
    area.removeFromTop (14);
    locationHint.setBounds (area.removeFromTop (secondHint));
}

void SaveSetAsDialog::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::dialogBackground));
}
} // namespace plinova
