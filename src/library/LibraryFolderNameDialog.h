#pragma once

#include "ui/FooterButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// Asks for the name of a library folder ("New Library Folder" / "Create",
// "Rename Library Folder" / "Rename"). Knows nothing of the library: the
// validator decides whether a name may be used, and the result function gets
// the chosen name (trimmed) or an empty text for every kind of cancel,
// exactly once.
class LibraryFolderNameDialog : public juce::Component
{
public:
    using Validator = std::function<bool (const juce::String&)>;
    using ResultFunction = std::function<void (const juce::String&)>;

    static constexpr int dialogWidth = 460;

    LibraryFolderNameDialog (const juce::String& confirmButtonText, const juce::String& initialName,
                             Validator validator, ResultFunction onResult);
    ~LibraryFolderNameDialog() override;

    // The trimmed text is not empty and the validator (when set) accepts it.
    bool isNameValid() const;
    // Delivers the result once and closes the enclosing dialog window.
    void finish (const juce::String& name);

    // The description's height: its text laid out in width - 32 with the
    // 12 pt UI font, plus 0.35 of that font's height.
    int descriptionHeight (int width) const;

    juce::TextEditor& getNameField() noexcept { return nameField_; }
    FooterButton& getConfirmButton() noexcept { return confirmButton_; }
    FooterButton& getCancelButton() noexcept { return cancelButton_; }

    void resized() override;

private:
    void confirm();

    juce::TextEditor nameField_;
    juce::Label captionLabel_;
    juce::Label descriptionLabel_;
    FooterButton confirmButton_;
    FooterButton cancelButton_ { "Cancel", FooterButton::cancel };
    Validator validator_;
    ResultFunction onResult_;
    bool finished_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryFolderNameDialog)
};

// Opens the dialog modally and asynchronously over the owner; the window
// deletes the dialog when it closes. Answers the window.
juce::DialogWindow* showLibraryFolderNameDialog (juce::Component* owner, const juce::String& title,
                                                 const juce::String& confirmButtonText, const juce::String& initialName,
                                                 LibraryFolderNameDialog::Validator validator,
                                                 LibraryFolderNameDialog::ResultFunction onResult);
} // namespace plinova
