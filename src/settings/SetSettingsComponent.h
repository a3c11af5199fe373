#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The Set Settings window's content for one Set file. For now it names the
// Set and offers "Delete Set"; the Set's own settings pages come with the
// settings work.
class SetSettingsComponent final : public juce::Component
{
public:
    SetSettingsComponent (const juce::File& setFile, const juce::String& displayName);

    const juce::File& getSetFile() const noexcept { return setFile_; }
    juce::TextButton& deleteButton() noexcept { return deleteButton_; }

    // Called with the Set file when "Delete Set" is pressed.
    std::function<void (const juce::File&)> onDeleteSet;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::File setFile_;
    juce::String displayName_;
    juce::TextButton deleteButton_ { "Delete Set" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetSettingsComponent)
};
} // namespace plinova
