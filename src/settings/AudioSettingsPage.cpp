/*
 * Shows three ready-made sub-pages one at a time and takes ownership of them. A tab click and the
 * constructor both go through selectSubPage(), which keeps the strip, the stored index and the
 * pages' visibility in step.
 */
#include "settings/AudioSettingsPage.h"

#include "ui/FormStyling.h"

namespace plinova
{
AudioSettingsPage::AudioSettingsPage (std::unique_ptr<juce::Component> devicePage, std::unique_ptr<juce::Component> processingPage,
                                      std::unique_ptr<juce::Component> routingPage)
{
    title_.setText ("Audio", juce::dontSendNotification);
    form::configurePageTitle (title_);
    addAndMakeVisible (title_);
    tabs_.setTabs (labels_);
    tabs_.onTabSelected = [this] (int index) { selectSubPage (index); };
    addAndMakeVisible (tabs_);

    // The parameters come as device, processing, routing, but the slots follow the tab labels, so
    // routing goes to 1 and processing to 2.
    pages_[0] = std::move (devicePage);
    pages_[1] = std::move (routingPage);
    pages_[2] = std::move (processingPage);
    for (auto& p : pages_)
        if (p != nullptr)
            addChildComponent (*p);
    selectSubPage (0);
}

void AudioSettingsPage::selectSubPage (int index)
{
    if (index < 0 || index >= (int) pages_.size())
        return;
    selected_ = index;
    tabs_.setSelectedIndex (index);
    for (int i = 0; i < (int) pages_.size(); ++i)
        if (pages_[(size_t) i] != nullptr)
            pages_[(size_t) i]->setVisible (i == index);
    repaint();
}

void AudioSettingsPage::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop (16);
    title_.setBounds (16, area.getY(), getWidth() - 32, 24);
    area.removeFromTop (24 + 8);
    tabs_.setBounds (16, area.getY(), getWidth() - 32, 38);
    area.removeFromTop (38 + 6);
    // Hidden pages get the same area below the 92-pixel header too, so switching tabs needs no new
    // layout.
    for (auto& p : pages_)
        if (p != nullptr)
            p->setBounds (area);
}
} // namespace plinova
