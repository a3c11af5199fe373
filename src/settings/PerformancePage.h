#pragma once

#include "settings/PerformanceAccess.h"
#include "ui/AutoHeightLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// The "Performance" tab of the application settings: how much memory the
// sample cache may hold (automatic, or a share of the RAM from 10 to 95 %),
// the budget in force, the cap it is held within ("performance.cacheBudgetMaxMB",
// which only the settings file sets) and the machine figures it is worked out
// from. A
// choice applies at once through the access record.
class PerformancePage final : public juce::Component
{
public:
    explicit PerformancePage (PerformanceAccess access);

    // The combo box item of a percent (1 = Automatic) and back.
    static int itemForPercent (int percent) noexcept;
    static int percentForItem (int itemId) noexcept;
    // "Automatic (512 MB)" or "25% (4096 MB)": the budget line's text.
    static juce::String budgetText (int percent, uint64_t budgetBytes);
    // The text above the choice: how the budget is sized, and what the cap
    // (in MiB, 0: none) makes of it.
    static juce::String descriptionText (int capMiB);
    // The cap line: its value and the setting that holds it.
    static juce::String capText (int capMiB);
    const juce::Label& descriptionLabel() const noexcept { return cacheText_; }
    const juce::Label& capLabel() const noexcept { return capValue_; }

    juce::ComboBox& budgetCombo() noexcept { return budgetCombo_; }
    const juce::Label& budgetLabel() const noexcept { return budgetValue_; }
    const juce::Label& machineLabel() const noexcept { return machineValue_; }

    void resized() override;

private:
    // The budget is never below this, whatever the share or the cap.
    static constexpr int floorMiB = 512;

    void refreshBudget();

    PerformanceAccess access_;
    int percent_ = 0;
    juce::Label title_, cacheTitle_, budgetCaption_, budgetValue_, capCaption_, capValue_, machineTitle_, machineValue_, note_;
    form::AutoHeightLabel cacheText_;
    juce::ComboBox budgetCombo_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformancePage)
};
} // namespace plinova
