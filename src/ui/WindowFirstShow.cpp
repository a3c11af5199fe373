#include "ui/WindowFirstShow.h"

#include "platform/X11WindowOwner.h"

namespace plinova
{
namespace
{
// Centred at its own size around `around` (the screen when null), then put
// on the desktop, not shown yet.
void placeOnDesktop (juce::ResizableWindow& window, juce::Component* around)
{
    if (around != nullptr)
        window.centreAroundComponent (around, window.getWidth(), window.getHeight());
    else
        window.centreWithSize (window.getWidth(), window.getHeight());
    if (! window.isOnDesktop())
        window.addToDesktop();
}

void* nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? peer->getNativeHandle() : nullptr;
}

// Placed around `around`, owned by `owner` (none when null), then made modal,
// which shows it.
void enterModalStatePlaced (juce::ResizableWindow& window, juce::Component* around, juce::Component* owner,
                            juce::ModalComponentManager::Callback* callback, bool deleteWhenDismissed)
{
    placeOnDesktop (window, around);
    if (owner != nullptr)
        setWindowOwner (nativeWindowOf (window), nativeWindowOf (*owner));
    window.enterModalState (true, callback, deleteWhenDismissed);
    keepShownWindowPlaced (window);
}
} // namespace

void showWindowPlaced (juce::ResizableWindow& window, juce::Component* around)
{
    placeOnDesktop (window, around);
    window.setVisible (true);
    keepShownWindowPlaced (window);
}

void showModalWindowPlaced (juce::ResizableWindow& window, juce::Component* around,
                            juce::ModalComponentManager::Callback* callback, bool deleteWhenDismissed)
{
    enterModalStatePlaced (window, around, nullptr, callback, deleteWhenDismissed);
}

void showModalDialogOver (juce::ResizableWindow& dialog, juce::Component* openedFrom,
                          juce::ModalComponentManager::Callback* callback, bool deleteWhenDismissed)
{
    auto* over = windowOpenedFrom (openedFrom);
    enterModalStatePlaced (dialog, over, over, callback, deleteWhenDismissed);
}

void keepShownWindowPlaced (juce::Component& window)
{
    auto* peer = window.isOnDesktop() ? window.getPeer() : nullptr;
    if (peer == nullptr || ! window.isVisible())
        return;
    window.repaint();
    peer->performAnyPendingRepaintsNow();
    peer->setConstrainer (nullptr);
}

juce::Component* windowOpenedFrom (juce::Component* openedFrom)
{
    // Index 0 is the modal component that became modal last. A popup menu is
    // modal too but no window to open over.
    for (int i = 0; i < juce::Component::getNumCurrentlyModalComponents(); ++i)
        if (auto* modal = juce::Component::getCurrentlyModalComponent (i);
            dynamic_cast<juce::TopLevelWindow*> (modal) != nullptr && modal->isShowing())
            return modal;
    if (auto* active = juce::TopLevelWindow::getActiveTopLevelWindow(); active != nullptr && active->isShowing())
        return active;
    if (openedFrom != nullptr && openedFrom->isShowing())
        return openedFrom->getTopLevelComponent();
    return nullptr;
}

bool anyAlwaysOnTopWindowShowing()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isAlwaysOnTop() && window->isVisible())
            return true;
    return false;
}

void showAlertPlaced (const juce::MessageBoxOptions& options, std::function<void (int)> onResult)
{
    if (! onResult)
        onResult = [] (int) {};
    auto* owner = windowOpenedFrom (options.getAssociatedComponent());
    // The framework centres the box on the component the options name, else
    // on the active window.
    juce::AlertWindow::showAsync (options.getAssociatedComponent() != nullptr ? options : options.withAssociatedComponent (owner),
                                  std::move (onResult));
    // The box is shown, modal, before showAsync returns.
    if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
    {
        if (owner != nullptr)
            setWindowOwner (nativeWindowOf (*box), nativeWindowOf (*owner));
        keepShownWindowPlaced (*box);
    }
}
} // namespace plinova
