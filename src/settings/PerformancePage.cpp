/*
 * Shows and changes the sample cache budget through the functions in PerformanceAccess. The
 * constructor builds the controls and selects the stored percent; a new choice in the combo box
 * goes to percent_, then to the access record, and refreshBudget reads the resulting budget and
 * cap back into the labels. The static functions hold the item numbering and the wording and touch
 * no member, so they work without a page. The description's height depends on its text, which is
 * why a refresh may lay the page out again.
 */
#include "settings/PerformancePage.h"

#include "ui/FormStyling.h"

namespace plinova
{
namespace
{
    constexpr int automaticItem = 1;

    // Counts in units of 1048576 bytes and rounds down, so 1572864 bytes read "1 MB".
    juce::String megabytes (uint64_t bytes)
    {
        return juce::String ((juce::int64) (bytes / 1048576u)) + " MB";
    }
} // namespace

int PerformancePage::itemForPercent (int percent) noexcept
{
    // A combo box uses id 0 for "nothing selected", so Automatic needs an id of its own. Shares
    // are moved up by 100, which keeps them clear of it: 25 % becomes item 125.
    return percent <= 0 ? automaticItem : 100 + percent;
}

int PerformancePage::percentForItem (int itemId) noexcept
{
    // Reverses itemForPercent: 125 gives 25, while the Automatic item and the id 0 of an empty
    // selection both give 0.
    return itemId > 100 ? itemId - 100 : 0;
}

juce::String PerformancePage::budgetText (int percent, uint64_t budgetBytes)
{
    return (percent <= 0 ? juce::String ("Automatic") : juce::String (percent) + "%") + " (" + megabytes (budgetBytes) + ")";
}

juce::String PerformancePage::descriptionText (int capMiB)
{
    const juce::String text ("The memory Plinova may fill with decoded cue audio, so that pads start at once. Automatic takes 65% "
                             "of the memory above 2 GB; a share of the RAM can be chosen instead. ");
    const auto floor = juce::String (floorMiB) + " MB";
    if (capMiB <= 0)
        return text + "The budget is never below " + floor + ", and no cap holds it.";
    // A cap equal to the floor belongs here as well, because floor and cap then leave one possible
    // value. With a cap of 256 the text says that the budget is 512 MB whatever is chosen.
    if (capMiB <= floorMiB)
        return text + "The budget stays within its cap, but never below " + floor + ": with the cap at " + juce::String (capMiB)
               + " MB it is " + floor + " whatever is chosen here.";
    return text + "The budget stays within its cap, but never below " + floor + ".";
}

juce::String PerformancePage::capText (int capMiB)
{
    const juce::String key ("\"performance.cacheBudgetMaxMB\" in Plinova.settings");
    if (capMiB <= 0)
        return "None (" + key + " is 0)";
    return juce::String (capMiB) + " MB (" + key + "; 0 lifts it)";
}

// percent_ is read from the member access_, as the parameter has been moved from by then. This
// relies on access_ being declared before percent_ in the class, since members are initialised in
// that order.
PerformancePage::PerformancePage (PerformanceAccess access)
    : access_ (std::move (access)),
      percent_ (access_.cacheBudgetPercent)
{
    title_.setText ("Performance", juce::dontSendNotification);
    form::configurePageTitle (title_);
    cacheTitle_.setText ("Sample cache budget", juce::dontSendNotification);
    form::configureSectionTitle (cacheTitle_);
    form::configureDescription (cacheText_);

    form::configureComboBox (budgetCombo_);
    budgetCombo_.addItem ("Automatic", automaticItem);
    for (int percent = 10; percent <= 95; percent += 5)
        budgetCombo_.addItem (juce::String (percent) + "% of RAM", itemForPercent (percent));
    // A stored value off the 5 % steps still shows as itself.
    if (percent_ > 0 && budgetCombo_.indexOfItemId (itemForPercent (percent_)) < 0)
        budgetCombo_.addItem (juce::String (percent_) + "% of RAM", itemForPercent (percent_));
    // The stored percent is selected before onChange is set and without a notification, so opening
    // the page does not store anything.
    budgetCombo_.setSelectedId (itemForPercent (percent_), juce::dontSendNotification);
    budgetCombo_.onChange = [this]
    {
        // Picking the current entry again ends here. Otherwise percent_ is updated and the new
        // share handed over before refreshBudget, which prints percent_ beside the budget it asks
        // for; calling it earlier would show the old figure.
        const int chosen = percentForItem (budgetCombo_.getSelectedId());
        if (chosen == percent_)
            return;
        percent_ = chosen;
        if (access_.setCacheBudgetPercent)
            access_.setCacheBudgetPercent (chosen);
        refreshBudget();
    };

    budgetCaption_.setText ("Budget in force", juce::dontSendNotification);
    form::configureFieldLabel (budgetCaption_);
    form::configureValueLabel (budgetValue_, {});
    capCaption_.setText ("Cap", juce::dontSendNotification);
    form::configureFieldLabel (capCaption_);
    form::configureValueLabel (capValue_, {});

    machineTitle_.setText ("This computer", juce::dontSendNotification);
    form::configureSectionTitle (machineTitle_);
    machineValue_.setText ("Memory: " + megabytes (access_.totalPhysicalBytes) + "    Physical cores: "
                               + juce::String (access_.physicalCores) + "    Decoder threads: "
                               + juce::String (access_.decoderThreads),
                           juce::dontSendNotification);
    form::configureHint (machineValue_);
    note_.setText ("Changes apply at once and are kept for the next start.", juce::dontSendNotification);
    form::configureHint (note_);

    for (auto* c : std::initializer_list<juce::Component*> { &title_, &cacheTitle_, &cacheText_, &budgetCombo_,
                                                             &budgetCaption_, &budgetValue_, &capCaption_, &capValue_,
                                                             &machineTitle_, &machineValue_, &note_ })
        addAndMakeVisible (c);
    // Fills the budget, cap and description labels for the first time. The description is still
    // empty, so this call also runs the layout, before the page has been given a size.
    refreshBudget();
}

void PerformancePage::refreshBudget()
{
    // Either function may be unset: a missing budget then reads as 0 MB and a missing cap as no
    // cap.
    const uint64_t bytes = access_.cacheBudgetBytes ? access_.cacheBudgetBytes() : 0;
    budgetValue_.setText (budgetText (percent_, bytes), juce::dontSendNotification);
    const int capMiB = access_.cacheBudgetCapMiB ? access_.cacheBudgetCapMiB() : 0;
    capValue_.setText (capText (capMiB), juce::dontSendNotification);
    const auto description = descriptionText (capMiB);
    // The layout is repeated just when the wording changes, because a longer or shorter
    // description moves every row below it.
    if (description != cacheText_.getText())
    {
        cacheText_.setText (description, juce::dontSendNotification);
        resized();
    }
}

void PerformancePage::resized()
{
    auto area = getLocalBounds().reduced (16);
    // Cuts a row from the top of the remaining area and drops the gap under it. Both are limited
    // to the height that is left, so on a short page the last rows shrink to nothing. Each call
    // uses up area, so the order of the calls is the order on the page.
    const auto take = [&area] (int height, int gapAfter)
    {
        auto row = area.removeFromTop (juce::jmin (height, area.getHeight()));
        area.removeFromTop (juce::jmin (gapAfter, area.getHeight()));
        return row;
    };
    title_.setBounds (take (24, 14));
    cacheTitle_.setBounds (take (18, 6));
    cacheText_.setBounds (take (cacheText_.getHeightForWidth (area.getWidth()), 10));
    auto comboRow = take (30, 10);
    budgetCombo_.setBounds (comboRow.removeFromLeft (juce::jmin (220, comboRow.getWidth())));
    auto budgetRow = take (24, 6);
    budgetCaption_.setBounds (budgetRow.removeFromLeft (juce::jmin (140, budgetRow.getWidth())));
    budgetValue_.setBounds (budgetRow);
    auto capRow = take (24, 20);
    capCaption_.setBounds (capRow.removeFromLeft (juce::jmin (140, capRow.getWidth())));
    capValue_.setBounds (capRow);
    machineTitle_.setBounds (take (18, 6));
    machineValue_.setBounds (take (24, 16));
    note_.setBounds (take (24, 0));
}
} // namespace plinova
