/*
 * Builds a page of headings and six buttons, each of which starts one tool through a callback
 * handed in by the owner. All wiring happens once in the constructor, so a callback that is empty
 * then leaves its button disabled for the life of the page.
 */
#include "settings/MaintenancePage.h"

#include "ui/FormStyling.h"

namespace plinova
{
MaintenancePage::MaintenancePage (MaintenanceAccess access) : access_ (std::move (access))
{
    title_.setText ("Tools", juce::dontSendNotification);
    form::configurePageTitle (title_);
    sectionTitle_.setText ("Set and storage maintenance", juce::dontSendNotification);
    form::configureSectionTitle (sectionTitle_);
    description_.setText ("Review Set history, restore deleted Sets, clean unused imported media, repair missing file paths, "
                          "or export support diagnostics.",
                          juce::dontSendNotification);
    form::configureDescription (description_);
    addAndMakeVisible (title_);
    addAndMakeVisible (sectionTitle_);
    addAndMakeVisible (description_);

    // The index fixes the place in the grid, two per row: 0 and 1 form the top row, 4 and 5 the
    // bottom one. The order must also match the access record, as button() promises.
    configureButton (buttons_[0], "View Set History", access_.showSetHistory);
    configureButton (buttons_[1], "Recently Deleted Sets", access_.showRecentlyDeletedSets);
    configureButton (buttons_[2], "Storage Cleanup", access_.showStorageCleanup);
    configureButton (buttons_[3], "Repair Missing Media", access_.showMissingMediaRepair);
    configureButton (buttons_[4], "Export Diagnostics...", access_.exportDiagnostics);
    configureButton (buttons_[5], "Open Diagnostics Folder", access_.openDiagnosticsFolder);
}

void MaintenancePage::configureButton (FooterButton& button, const juce::String& text, const std::function<void()>& callback)
{
    button.setButtonText (text);
    button.setEnabled (callback != nullptr);
    // The button holds its own copy of the callback, so a click does not depend on the argument's
    // lifetime.
    button.onClick = [callback]
    {
        if (callback)
            callback();
    };
    addAndMakeVisible (button);
}

void MaintenancePage::resized()
{
    auto content = getLocalBounds().reduced (16);
    content.setSize (juce::jmax (0, content.getWidth()), juce::jmax (0, content.getHeight()));
    // Cuts a strip and then a gap off the top, each capped by the height that is left. The page
    // needs 264 pixels, margins included, to show everything; when it is shorter, the last rows
    // shrink, down to zero height.
    auto take = [&content] (int height, int gap)
    {
        auto r = content.removeFromTop (juce::jmin (height, content.getHeight()));
        content.removeFromTop (juce::jmin (gap, content.getHeight()));
        return r;
    };
    title_.setBounds (take (24, 10));
    sectionTitle_.setBounds (take (18, 6));
    description_.setBounds (take (44, 18));

    // Two columns with 8 pixels between them: a content width of 500 gives 246 each, the second
    // starting 254 from the left. Below 8 the result would be negative, hence the lower limit of
    // zero.
    const int columnWidth = juce::jmax (0, juce::jmin ((content.getWidth() - 8) / 2, content.getWidth()));
    for (int row = 0; row < 3; ++row)
    {
        auto line = take (32, 8);
        buttons_[(size_t) (row * 2)].setBounds (line.getX(), line.getY(), columnWidth, line.getHeight());
        buttons_[(size_t) (row * 2 + 1)].setBounds (line.getX() + columnWidth + 8, line.getY(), columnWidth, line.getHeight());
    }
}
} // namespace plinova
