#include "ui/ModalDialogLauncher.h"

#include "ui/ActivePalette.h"
#include "ui/ThemeApplication.h"
#include "ui/WindowFirstShow.h"

#include <utility>

namespace plinova
{
namespace
{
// The window of launchModalDialogWindow, as the framework's own dialog
// launcher makes it but off the desktop: it joins the desktop only once it
// has its size and place. Its close box (and Escape) hides it and ends its
// modal state, which brings the modal window it was opened from to the front
// again: a window manager may have put another window over that one meanwhile
// (a click on it), and that window, still modal, would keep every other from
// input out of sight.
class ModalDialogWindow final : public juce::DialogWindow
{
public:
    ModalDialogWindow (juce::Component* owner, const juce::String& title, std::unique_ptr<juce::Component> content,
                       bool resizable, bool withTitleBar)
        : juce::DialogWindow (title, paletteColour (ThemeRole::dialogBackground), true, false,
                              owner != nullptr ? juce::Component::getApproximateScaleFactorForComponent (owner) : 1.0f)
    {
        // Sized as the framework's launcher sizes its dialogs: the content's
        // size with the framework's own frame around it, which the content
        // then fills under the native title bar.
        const auto contentSize = content->getBounds();
        setContentOwned (content.release(), true);
        setResizable (resizable, false);
        setUsingNativeTitleBar (withTitleBar);
        if (! withTitleBar)
        {
            // No title bar at all: the content keeps its own size.
            setTitleBarHeight (0);
            setContentComponentSize (contentSize.getWidth(), contentSize.getHeight());
        }
        setAlwaysOnTop (anyAlwaysOnTopWindowShowing());
    }

    void closeButtonPressed() override
    {
        juce::Component::SafePointer<juce::Component> self (this);
        exitModalState (0);
        if (self != nullptr)
            setVisible (false);
    }

    bool escapeKeyPressed() override
    {
        closeButtonPressed();
        return true;
    }
};

// The window of launchNonModalDialog. It is made without the keyboard
// (windowIgnoresKeyPresses: the framework then neither activates it when it
// appears nor hands it the window manager's focus), so the keys stay with the
// window the operator plays from. A deletion at shutdown takes one still open
// when the program ends.
class NonModalDialogWindow final : public juce::DialogWindow,
                                   private juce::ComponentListener,
                                   private juce::DeletedAtShutdown
{
public:
    // Escape is this window's own (keyPressed): not the framework's, which
    // makes it a shortcut of the title bar's close button when the window
    // draws its own title bar, and a shortcut is taken before the window
    // sees the key, so Escape would only close it.
    NonModalDialogWindow (juce::Component& ownerToUse, const juce::String& title, std::unique_ptr<juce::Component> content,
                          std::function<void()> onDismissedToUse, bool withTitleBar)
        : juce::DialogWindow (title, paletteColour (ThemeRole::dialogBackground), false, false,
                              juce::Component::getApproximateScaleFactorForComponent (&ownerToUse)),
          owner (&ownerToUse),
          onDismissed (std::move (onDismissedToUse))
    {
        // The frame first, then the content: the window takes the content's
        // size within the frame it has.
        setResizable (false, false);
        setUsingNativeTitleBar (withTitleBar);
        if (! withTitleBar)
            setTitleBarHeight (0);
        setContentOwned (content.release(), true);
        // Above the windows it does not block: a click on the main window
        // would otherwise bury it there.
        setAlwaysOnTop (true);
        ownerToUse.addComponentListener (this);
    }

    ~NonModalDialogWindow() override
    {
        if (owner != nullptr)
            owner->removeComponentListener (this);
    }

    void show() { showWindowPlaced (*this, owner); }

    // Hidden now, deleted (with the content) on a later turn of the loop, as
    // a modal window is once its modal state ended.
    void close()
    {
        if (closing)
            return;
        closing = true;
        setVisible (false);
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<juce::Component> (this)] {
            delete self.getComponent();
        });
    }

    // Closed without an answer: the caller hears of it once, after the window
    // has gone from the screen.
    void dismiss()
    {
        if (closing)
            return;
        close();
        if (auto callback = std::exchange (onDismissed, {}))
            callback();
    }

    int getDesktopWindowStyleFlags() const override
    {
        return juce::DialogWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIgnoresKeyPresses;
    }

    void closeButtonPressed() override { dismiss(); }

    bool escapeKeyPressed() override
    {
        return keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    // The keys it has no use for are the owner's: a pad's hotkey pressed
    // after a click on this window (or once a window manager gave it the
    // keyboard) still plays, and its release reaches the pad too. Escape,
    // with any modifiers, is the owner's first, and then closes this window:
    // on the cart wall it is panic, which stops what plays whichever window
    // has the keyboard.
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.getKeyCode() == juce::KeyPress::escapeKey)
        {
            if (owner != nullptr)
                owner->keyPressed (key);
            dismiss();
            return true;
        }
        if (juce::DialogWindow::keyPressed (key))
            return true;
        return owner != nullptr && owner->keyPressed (key);
    }

    bool keyStateChanged (bool isKeyDown) override
    {
        return owner != nullptr && owner->keyStateChanged (isKeyDown);
    }

private:
    void componentBeingDeleted (juce::Component&) override
    {
        owner->removeComponentListener (this);
        owner = nullptr;
        close();
    }

    juce::Component* owner;
    std::function<void()> onDismissed;
    bool closing = false;
};
} // namespace

juce::DialogWindow* launchModalDialog (juce::Component* owner, const juce::String& title,
                                       std::unique_ptr<juce::Component> content, bool resizable)
{
    if (content == nullptr)
        return nullptr;

    applyThemeRecursively (*content);
    return launchModalDialogWindow (owner, title, std::move (content), resizable);
}

juce::DialogWindow* launchModalDialogWindow (juce::Component* owner, const juce::String& title,
                                             std::unique_ptr<juce::Component> content, bool resizable, bool withTitleBar)
{
    if (content == nullptr)
        return nullptr;

    auto* window = new ModalDialogWindow (owner, title, std::move (content), resizable, withTitleBar);
    showModalDialogOver (*window, owner, nullptr, true);
    return window;
}

juce::DialogWindow* launchModalDialogWindowOnScreen (const juce::String& title, std::unique_ptr<juce::Component> content,
                                                     bool resizable)
{
    if (content == nullptr)
        return nullptr;

    auto* window = new ModalDialogWindow (nullptr, title, std::move (content), resizable, true);
    showModalWindowPlaced (*window, nullptr, nullptr, true);
    return window;
}

juce::DialogWindow* launchNonModalDialog (juce::Component& owner, const juce::String& title,
                                          std::unique_ptr<juce::Component> content, std::function<void()> onDismissed,
                                          bool withTitleBar)
{
    if (content == nullptr)
        return nullptr;

    applyThemeRecursively (*content);

    auto* window = new NonModalDialogWindow (owner, title, std::move (content), std::move (onDismissed), withTitleBar);
    window->show();
    return window;
}

bool isNonModalDialogWindow (const juce::Component& window)
{
    return dynamic_cast<const NonModalDialogWindow*> (&window) != nullptr;
}

void closeDialogWindow (juce::DialogWindow& window)
{
    if (auto* nonModal = dynamic_cast<NonModalDialogWindow*> (&window))
        nonModal->close();
    else
        window.exitModalState (0);
}

void dismissDialogWindow (juce::DialogWindow& window)
{
    if (auto* nonModal = dynamic_cast<NonModalDialogWindow*> (&window))
        nonModal->dismiss();
    else if (window.isCurrentlyModal (false))
        window.exitModalState (0);
}
} // namespace plinova
