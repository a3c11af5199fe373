#pragma once

#include <vector>

namespace plinova
{
// What the preload path needs of the cart wall: which Banks are on screen and
// a way to redraw the pads after residency changed.
class ICartWallView
{
public:
    virtual ~ICartWallView() = default;

    // Index of the active Bank (negative when none).
    virtual int activeBankIndex() const = 0;
    // The Bank index shown by each visible bank panel (negative for none).
    virtual std::vector<int> visiblePanelBankIndices() const = 0;
    // Pushes every pad's display state into its cart button.
    virtual void refreshPadButtons() = 0;
    // Refreshes the pads' readiness values (round robin).
    virtual void refreshPadReadinessTags() = 0;
};
} // namespace plinova
