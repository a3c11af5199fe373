/*
 * Asks for a folder name in a modal dialog and reports the outcome once through the result
 * function. Typing re-evaluates the name and enables or disables the confirm button; Return and
 * that button go through confirm(), Escape and the cancel button go straight to finish(). An
 * accepted name is trimmed and not empty, so an empty result always means the dialog was cancelled
 * or closed. The finished_ flag is shared by finish() and the destructor, so whichever comes first
 * delivers the result and the other stays silent.
 */
#include "library/LibraryFolderNameDialog.h"

#include "ui/ActivePalette.h"
#include "ui/FormLayout.h"
#include "ui/FormStyling.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/UiFont.h"

namespace plinova
{
LibraryFolderNameDialog::LibraryFolderNameDialog (const juce::String& confirmButtonText, const juce::String& initialName,
                                                  Validator validator, ResultFunction onResult)
    : confirmButton_ (confirmButtonText, FooterButton::primary),
      validator_ (std::move (validator)),
      onResult_ (std::move (onResult))
{
    nameField_.setMultiLine (false, false);
    nameField_.setReturnKeyStartsNewLine (false);
    nameField_.setText (initialName, juce::dontSendNotification);
    nameField_.setSelectAllWhenFocused (true);
    nameField_.setColour (juce::TextEditor::backgroundColourId, paletteColour (ThemeRole::sidebarBackground));
    nameField_.setColour (juce::TextEditor::outlineColourId, paletteColour (ThemeRole::border));
    nameField_.setColour (juce::TextEditor::focusedOutlineColourId, paletteColour (ThemeRole::accent).withAlpha (0.55f));
    nameField_.setColour (juce::TextEditor::textColourId, paletteColour (ThemeRole::textPrimary));
    nameField_.setColour (juce::CaretComponent::caretColourId, paletteColour (ThemeRole::accent));
    form::configureTextEditor (nameField_);

    nameField_.onTextChange = [this] { confirmButton_.setEnabled (isNameValid()); };
    nameField_.onReturnKey = [this] { confirm(); };
    nameField_.onEscapeKey = [this] { finish ({}); };
    addAndMakeVisible (nameField_);

    captionLabel_.setText ("Folder name", juce::dontSendNotification);
    form::configureSectionTitle (captionLabel_);
    addAndMakeVisible (captionLabel_);
    descriptionLabel_.setText ("Shown in the Library sidebar. Must be unique.", juce::dontSendNotification);
    form::configureDescription (descriptionLabel_);
    addAndMakeVisible (descriptionLabel_);

    confirmButton_.onClick = [this] { confirm(); };
    cancelButton_.onClick = [this] { finish ({}); };
    addAndMakeVisible (confirmButton_);
    addAndMakeVisible (cancelButton_);
    // The initial text was set without a notification, so onTextChange has not run and the
    // button's first state is set here.
    confirmButton_.setEnabled (isNameValid());

    // The height is provisional: resized() replaces it with one that fits the description, whose
    // text therefore has to be set before this call.
    setSize (dialogWidth, 170);

    // The dialog is not on screen during construction and cannot take the focus yet, so the
    // request is posted to the message loop. The safe pointer covers a dialog deleted before the
    // message arrives.
    juce::Component::SafePointer<LibraryFolderNameDialog> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self != nullptr && self->isShowing())
                                             self->nameField_.grabKeyboardFocus();
                                     });
}

LibraryFolderNameDialog::~LibraryFolderNameDialog()
{
    // Closed by the window's close button or its own Escape handling.
    if (! finished_)
    {
        finished_ = true;
        if (onResult_)
            onResult_ ({});
    }
}

// The validator sees the trimmed name, the same form that confirm() hands on. Without a validator
// any name that is not blank passes.
bool LibraryFolderNameDialog::isNameValid() const
{
    const auto name = nameField_.getText().trim();
    if (name.isEmpty())
        return false;
    return ! validator_ || validator_ (name);
}

void LibraryFolderNameDialog::confirm()
{
    // Return reaches this point even while the confirm button is disabled, so the name has to be
    // tested again.
    if (! isNameValid())
    {
        nameField_.grabKeyboardFocus();
        return;
    }
    finish (nameField_.getText().trim());
}

void LibraryFolderNameDialog::finish (const juce::String& name)
{
    if (finished_)
        return;
    // Set before the modal state ends, because a deletion triggered there runs the destructor,
    // which would otherwise report an empty result as well.
    finished_ = true;
    // The result function may outlive this dialog: keep a copy, since ending
    // the modal state can delete the dialog.
    auto onResult = onResult_;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
    if (onResult)
        onResult (name);
}

int LibraryFolderNameDialog::descriptionHeight (int width) const
{
    const auto font = makeUiFont (12.0f);
    // The width loses 32 for the 16 px inset that resized() takes on both sides; the two have to
    // change together. The extra 35 % of the font height is slack below the text, about 4 px for a
    // height of 12.
    return measureTextHeight (descriptionLabel_.getText(), font, width - 32) + juce::roundToInt (font.getHeight() * 0.35f);
}

void LibraryFolderNameDialog::resized()
{
    const int width = getWidth();
    const int d = descriptionHeight (width);
    // A new width can wrap the description differently, so the height follows it. setSize() calls
    // resized() again, and since the description height depends on the width and not the height,
    // that second pass matches and does the layout. A description of 20 px gives a height of 164.
    if (getHeight() != d + 144)
    {
        setSize (width, d + 144);
        return;
    }
    auto area = getLocalBounds().reduced (16);
    layoutFooterButtons (area, { &cancelButton_, &confirmButton_ });
    layoutLabelledField (area, captionLabel_, nameField_, 30);
    form::configureDescription (descriptionLabel_);
    descriptionLabel_.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), d)));
}

// The launcher receives ownership of the dialog, and the name comes back through onResult, not
// through the returned window.
juce::DialogWindow* showLibraryFolderNameDialog (juce::Component* owner, const juce::String& title,
                                                 const juce::String& confirmButtonText, const juce::String& initialName,
                                                 LibraryFolderNameDialog::Validator validator,
                                                 LibraryFolderNameDialog::ResultFunction onResult)
{
    return launchModalDialog (owner, title,
                              std::make_unique<LibraryFolderNameDialog> (confirmButtonText, initialName, std::move (validator),
                                                                         std::move (onResult)));
}
} // namespace plinova
