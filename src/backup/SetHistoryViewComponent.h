#pragma once

#include "model/SetHistoryLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The history of one Set: the newest rows its history log held when the view
// was built, newest first, under a header naming the Set. The view keeps what
// it was given when another Set is opened later.
class SetHistoryViewComponent final : public juce::Component,
                                      private juce::ListBoxModel
{
public:
    explicit SetHistoryViewComponent (SetHistoryLog& log);

    void setSetDisplayName (const juce::String& name);
    void setStableSetId (const juce::String& id) { stableSetId_ = id; }
    void setSetFile (const juce::File& file) { setFile_ = file; }
    void setStatusFunction (std::function<void (const juce::String&)> fn) { statusFunction_ = std::move (fn); }

    const juce::String& getSetDisplayName() const noexcept { return displayName_; }
    const juce::String& getStableSetId() const noexcept { return stableSetId_; }
    const juce::File& getSetFile() const noexcept { return setFile_; }
    int getNumShownEntries() const noexcept { return (int) entries_.size(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    int getNumRows() override { return (int) entries_.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    std::vector<SetHistoryLog::Entry> entries_;
    juce::String displayName_;
    juce::String stableSetId_;
    juce::File setFile_;
    std::function<void (const juce::String&)> statusFunction_;
    juce::ListBox list_ { "SetHistory", this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetHistoryViewComponent)
};
} // namespace plinova
