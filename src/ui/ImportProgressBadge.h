#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// Progress card of long jobs. Stand-in view until the progress badge is built.
class ImportProgressBadge final : public juce::Component
{
public:
    void refresh() {}
    void paint (juce::Graphics&) override;

    std::function<void (bool hiddenByUser)> onHiddenStateChanged;
    bool isHiddenByUser() const noexcept { return hiddenByUser_; }

private:
    bool hiddenByUser_ = false;
};
} // namespace plinova
