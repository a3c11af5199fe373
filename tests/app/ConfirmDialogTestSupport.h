#pragma once

// The program's confirm dialog as app tests drive it: the open one (modal or
// not), a press on one of its buttons, and a PNG of a window for looking at;
// the view of another dialog window it opened; and the settings window's
// page that a test opened.

#include "common/TestSupport.h"
#include "settings/SettingsView.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ModalDialogLauncher.h"

namespace plinova::test
{
// The view of type View in a dialog window the program opened, once there
// is one (null when none comes).
template <typename View>
View* openedDialogView()
{
    View* found = nullptr;
    runMessageLoopUntil ([&found] {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* window = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                if ((found = dynamic_cast<View*> (window->getContentComponent())) != nullptr)
                    return true;
        return false;
    });
    return found;
}

// The CustomConfirmDialog of the current modal window, or null.
inline CustomConfirmDialog* modalConfirmDialog()
{
    auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    return window != nullptr ? dynamic_cast<CustomConfirmDialog*> (window->getContentComponent()) : nullptr;
}

// The CustomConfirmDialog of the newest window on screen that the program
// opened without the modal state (launchNonModalDialog), or null.
inline CustomConfirmDialog* nonModalConfirmDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
            if (window->isVisible() && isNonModalDialogWindow (*window))
                if (auto* dialog = dynamic_cast<CustomConfirmDialog*> (window->getContentComponent()))
                    return dialog;
    return nullptr;
}

// The confirm dialog in front: the modal one, else the newest non-modal one.
inline CustomConfirmDialog* openConfirmDialog()
{
    if (auto* dialog = modalConfirmDialog())
        return dialog;
    return nonModalConfirmDialog();
}

// Closes every dialog on screen without an answer: the modal ones and the
// program's confirm dialogs shown without the modal state. False when a
// modal one does not go.
inline bool dismissAllDialogs()
{
    while (auto* dialog = nonModalConfirmDialog())
        closeDialogWindow (*dialog->findParentComponentOfClass<juce::DialogWindow>());
    return dismissModalComponents();
}

// Clicks the open dialog's button with this text and waits for the dialog to go.
// False when no dialog or no such button is there.
inline bool pressConfirmDialogButton (const juce::String& text)
{
    auto* dialog = openConfirmDialog();
    if (dialog == nullptr)
        return false;
    for (int i = 0; i < dialog->getNumButtons(); ++i)
        if (dialog->getButton (i)->getButtonText() == text)
        {
            // The next dialog may be made at the address this one had: the
            // wait watches this one's life, not an address.
            juce::Component::SafePointer<CustomConfirmDialog> pressed (dialog);
            dialog->getButton (i)->triggerClick();
            return runMessageLoopUntil ([&pressed] { return pressed == nullptr || openConfirmDialog() != pressed.getComponent(); });
        }
    return false;
}

// Writes the component as <test binary dir>/screens/<name>.png.
inline void snapshotToScreens (const juce::String& name, juce::Component* component)
{
    if (component == nullptr)
        return;
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screens");
    folder.createDirectory();
    const auto image = component->createComponentSnapshot (component->getLocalBounds());
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Waits for the modal settings window and shows its tab of that label; the
// page as a Page, or null when no such window or tab is there.
template <typename Page>
Page* showSettingsPage (const juce::String& label)
{
    if (! runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }))
        return nullptr;
    auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
    auto* view = window != nullptr ? dynamic_cast<SettingsView*> (window->getContentComponent()) : nullptr;
    if (view == nullptr)
        return nullptr;
    view->selectTab (view->indexOf (label));
    return dynamic_cast<Page*> (view->page (view->indexOf (label)));
}
} // namespace plinova::test
