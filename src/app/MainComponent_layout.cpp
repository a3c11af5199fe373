// MainComponent: painting, the layout of the main window, change messages
// and the status text. The keys are in MainComponent_keys.cpp, the 30 Hz
// tick in MainComponent_tick.cpp.

#include "app/MainComponent.h"

#include "ui/ActivePalette.h"

namespace plinova
{
namespace
{
constexpr int setsSidebarWidth = 236;
constexpr int deckSidebarWidth = 260;
constexpr int collapsedSidebarWidth = 28;
constexpr int cartwallInset = 6;
constexpr int toastWidth = 280;
constexpr int toastHeight = 32;
constexpr int keptStatusMessages = 64;
// The start-up notices take at most this share of the window's height below
// the title bar; more text scrolls in them.
constexpr int startupNoticesShareOfHeightPercent = 40;
} // namespace

WindowControlKind MainComponent::findControlAtPoint (juce::Point<float> point) const
{
    if (titleBar_.getBounds().toFloat().contains (point))
        return titleBar_.findControlAtPoint (point - titleBar_.getPosition().toFloat());
    return WindowControlKind::client;
}

void MainComponent::mouseDown (const juce::MouseEvent&)
{
    // A click on any free area gives the keys back to the cart wall (the
    // keyboard home gives them back on a click anywhere in the window).
    takeKeyboard();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (paletteColour (ThemeRole::windowBackground));
}

void MainComponent::resized()
{
    mainThreadDiagnostics_.beat();
    layoutChrome();
}

void MainComponent::layoutChrome()
{
    auto area = getLocalBounds();
    titleBar_.setBounds (area.removeFromTop (juce::jmin (TitleBarComponent::height, area.getHeight())));
    statusBar_.setBounds (area.removeFromBottom (juce::jmin (StatusBarComponent::height, area.getHeight())));
    updateMaximiseButton();
    // Across the whole window, above everything it would otherwise cover.
    if (startupNoticeBanner_.isVisible())
    {
        const int most = juce::jmax (48, area.getHeight() * startupNoticesShareOfHeightPercent / 100);
        startupNoticeBanner_.setBounds (
            area.removeFromTop (juce::jmin (startupNoticeBanner_.heightForWidth (area.getWidth()), most, area.getHeight())));
    }

    if (recoveryBanner_.getParentComponent() != nullptr)
        recoveryBanner_.setBounds (14, recoveryBanner_.getParentComponent()->getHeight() - 26 - 148, 480, 138);
    if (importBadge_.getParentComponent() != nullptr)
        importBadge_.placeInParent();

    // The sidebars, both always shown: Sets at the left and the deck at the
    // right, or the other way round when swapped.
    const bool swapped = sidebar_.isSwapped();
    auto cut = [&area] (bool fromLeft, int width) {
        width = juce::jmin (width, area.getWidth());
        return fromLeft ? area.removeFromLeft (width) : area.removeFromRight (width);
    };
    sidebar_.setVisible (true);
    sidebar_.setBounds (cut (! swapped, sidebar_.isCollapsed() ? collapsedSidebarWidth : setsSidebarWidth));
    rightSidebar_.setVisible (true);
    rightSidebar_.setBounds (cut (swapped, rightSidebar_.isCollapsed() ? collapsedSidebarWidth : deckSidebarWidth));

    // The centre column.
    const auto centre = area;
    toolbar_.setBounds (area.removeFromTop (juce::jmin (ToolbarComponent::height, area.getHeight())));
    const auto belowToolbar = area;
    bankTabs_.setBounds (area.removeFromTop (juce::jmin (bankTabs_.preferredHeight(), area.getHeight())));
    const int wallWidth = area.getWidth() < 2 * cartwallInset + 1 ? 0 : area.getWidth() - 2 * cartwallInset;
    const int wallHeight = juce::jmax (0, area.getHeight() - 2 * cartwallInset);
    cartwall_.setBounds (area.getX() + cartwallInset, area.getY() + cartwallInset, wallWidth, wallHeight);
    juce::ignoreUnused (centre);

    toast_.setBounds (getWidth() - toastWidth - 10, getHeight() - 68, toastWidth, toastHeight);
    loadOverlay_.setBounds (belowToolbar);
}

void MainComponent::parentHierarchyChanged()
{
    if (isShowing())
        grabKeyboardFocus();
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &instanceStatus_)
    {
        refreshInstanceStatusDisplay();
        refreshCartEditorWritableState();
    }
    else if (source == &engine_.deviceManager())
    {
        if (! shuttingDown_)
            saveAudioDeviceState();
    }
    else if (source == &setModel_)
    {
        // The Set changed: tabs, the strip's height, the panels' Banks.
        bankTabs_.resized();
        bankTabs_.repaint();
        if (bankTabs_.preferredHeight() != bankTabs_.getHeight())
            resized();
        const int last = juce::jmax (0, (int) setModel_.banks.size() - 1);
        for (auto& panel : cartwall_.panels())
            if (panel->bankIndex() > last || panel->bankIndex() < 0)
                panel->setBankIndex (juce::jlimit (0, last, panel->bankIndex()));
        refreshPadButtons();
        updatePanelHighlights();
        refreshCurrentSetLabel();
    }
}

juce::StringArray MainComponent::statusMessagesSince (int count) const
{
    const int firstKept = statusMessageCount_ - recentStatusMessages_.size();
    juce::StringArray since;
    for (int i = juce::jmax (count, firstKept); i < statusMessageCount_; ++i)
        since.add (recentStatusMessages_[i - firstKept]);
    return since;
}

void MainComponent::showStatusMessage (const juce::String& text)
{
    statusMessage_ = text;
    recentStatusMessages_.add (text);
    if (recentStatusMessages_.size() > keptStatusMessages)
        recentStatusMessages_.remove (0);
    ++statusMessageCount_;
    statusBar_.setStatusText (text);
    toast_.showMessage (text);
    toast_.toFront (false);
}

void MainComponent::keepStartupNotice (const juce::String& text)
{
    if (! startupNoticeBanner_.addNotice (text))
        return;
    juce::Logger::writeToLog ("[startup] notice kept until dismissed: " + text);
    layoutChrome();
}
} // namespace plinova
