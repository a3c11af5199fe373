#pragma once

#include "cartwall/BankPanelComponent.h"

#include <memory>
#include <vector>

namespace plinova
{
// The cart wall: one, two or four bank panels side by side or in a grid.
class CartwallView final : public juce::Component
{
public:
    CartwallView() { setName ("Cartwall"); }

    // Takes a panel, adds it as a visible child and appends it to the list.
    BankPanelComponent& addPanel (std::unique_ptr<BankPanelComponent> panel);
    const std::vector<std::unique_ptr<BankPanelComponent>>& panels() const noexcept { return panels_; }

    // 1 or 2 are kept, any other value shows four panels.
    void setPanelCount (int n);
    int getPanelCount() const noexcept { return panelCount_; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::vector<std::unique_ptr<BankPanelComponent>> panels_;
    int panelCount_ = 4;
};
} // namespace plinova
