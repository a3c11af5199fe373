// MainComponent: layout, keys, the 30 Hz tick, change messages and the
// status text.

#include "app/MainComponent.h"

#include "ui/ActivePalette.h"

namespace plinova
{
WindowControlKind MainComponent::findControlAtPoint (juce::Point<float> point) const
{
    if (titleBar_.getBounds().toFloat().contains (point))
        return titleBar_.findControlAtPoint (point - titleBar_.getPosition().toFloat());
    return WindowControlKind::client;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::windowBackground));
}

void MainComponent::resized()
{
    layoutChrome();
    updateMaximiseButton();
    mainThreadDiagnostics_.beat();
}

void MainComponent::layoutChrome()
{
    auto area = getLocalBounds();
    titleBar_.setBounds (area.removeFromTop (TitleBarComponent::height));
    toolbar_.setBounds (area.removeFromTop (ToolbarComponent::height));
    statusBar_.setBounds (area.removeFromBottom (StatusBarComponent::height));

    const int leftWidth = sidebar_.isCollapsed() ? SidebarComponent::collapsedWidth : SidebarComponent::expandedWidth;
    const int rightWidth = rightSidebar_.isCollapsed() ? RightSidebarComponent::collapsedWidth : RightSidebarComponent::expandedWidth;
    // The panel at the window's left edge takes its width first; the other
    // takes its width, at most what is left, at the right edge.
    if (sidebar_.isSwapped())
    {
        rightSidebar_.setBounds (area.removeFromLeft (juce::jmin (rightWidth, area.getWidth())));
        sidebar_.setBounds (area.removeFromRight (juce::jmin (leftWidth, area.getWidth())));
    }
    else
    {
        sidebar_.setBounds (area.removeFromLeft (juce::jmin (leftWidth, area.getWidth())));
        rightSidebar_.setBounds (area.removeFromRight (juce::jmin (rightWidth, area.getWidth())));
    }

    bankTabs_.setBounds (area.removeFromTop (bankTabs_.preferredHeight()));
    cartwall_.setBounds (area);
    loadOverlay_.setBounds (area);
    recoveryBanner_.setBounds (area.removeFromTop (40));
    toast_.setBounds (getLocalBounds().withSizeKeepingCentre (360, 48).withY (getHeight() - StatusBarComponent::height - 72));
    importBadge_.placeInParent();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key == juce::KeyPress::spaceKey)
    {
        stopAllCuePads();
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        panic();
        return true;
    }
    if (mods.isCtrlDown() && ! mods.isAltDown())
    {
        const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
        if (code == 'S')
        {
            if (mods.isShiftDown())
                saveSetAsThen ({});
            else
            {
                editState_.stopAutoSaveCountdown();
                saveSetThen ({});
            }
            return true;
        }
        if (code == 'N' && ! mods.isShiftDown())
        {
            newSet();
            return true;
        }
        if (code == 'O' && ! mods.isShiftDown())
        {
            openSet();
            return true;
        }
    }
    return false;
}

bool MainComponent::keyStateChanged (bool)
{
    return false;
}

void MainComponent::parentHierarchyChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

void MainComponent::focusLost (FocusChangeType)
{
    heldMidiNotes_.clear();
}

void MainComponent::timerCallback()
{
    ++tickCount_;
    mainThreadDiagnostics_.beat();
    sampleCache_.reapRetired();
    hotStart_.registerHotStartHeadTrigger();
    tickCartwall();
    padResidency_.onTimerTick();
    audioSession_.timerTick(); // audio device recovery, about once a second
    tickPlanner();

    tickInstances (tickCount_);
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &instanceStatus_)
    {
        refreshInstanceStatusDisplay();
        refreshCartEditorWritableState();
    }
    else if (source == &engine_.deviceManager() && ! shuttingDown_)
        saveAudioDeviceState();
}

void MainComponent::showStatusMessage (const juce::String& text)
{
    statusMessage_ = text;
    statusBar_.setStatusText (text);
    toast_.showMessage (text);
    if (text.isEmpty())
        return;
    toast_.setVisible (true);
    toast_.toFront (false);
    juce::Timer::callAfterDelay (2500, [safe = juce::Component::SafePointer<ToastComponent> (&toast_), text] {
        if (safe != nullptr && safe->getText() == text)
            safe->setVisible (false);
    });
}
} // namespace plinova
