#include "ui/WindowFirstShow.h"

namespace plinova
{
void showWindowPlaced (juce::ResizableWindow& window, juce::Component* around)
{
    if (around != nullptr)
        window.centreAroundComponent (around, window.getWidth(), window.getHeight());
    else
        window.centreWithSize (window.getWidth(), window.getHeight());
    if (! window.isOnDesktop())
        window.addToDesktop();
    window.setVisible (true);
    keepShownWindowPlaced (window);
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
    if (openedFrom != nullptr && openedFrom->isShowing())
        return openedFrom->getTopLevelComponent();
    return juce::TopLevelWindow::getActiveTopLevelWindow();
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
    juce::AlertWindow::showAsync (options, std::move (onResult));
    // The box is shown, modal, before showAsync returns.
    if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
        keepShownWindowPlaced (*box);
}
} // namespace plinova
