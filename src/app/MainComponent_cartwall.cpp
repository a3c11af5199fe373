// MainComponent: the cart wall's panels, MIDI input and stop actions. The
// trigger path, pad refresh and Bank navigation fill this in.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::handleMidiNoteOn (int note, int channel)
{
    heldMidiNotes_.insert ({ channel, note });
}

void MainComponent::handleMidiNoteOff (int note, int channel)
{
    heldMidiNotes_.erase ({ channel, note });
}

void MainComponent::handleMidiControlChange (int, int, float) {}

void MainComponent::refreshBankPanelsAfterModelChange()
{
    const int last = juce::jmax (0, (int) setModel_.banks.size() - 1);
    activeBankIndex_ = juce::jlimit (0, last, activeBankIndex_);
    for (auto& panel : cartwall_.panels())
    {
        panel->setBankIndex (juce::jlimit (0, last, panel->bankIndex()));
        panel->setActive (panel->bankIndex() == activeBankIndex_);
        panel->repaint();
    }
    bankTabs_.setActiveBank (activeBankIndex_);
    bankTabs_.repaint();
}

void MainComponent::stopAllCuePads()
{
    engine_.stopAllCarts();
}

void MainComponent::panic()
{
    engine_.panic();
}

void MainComponent::selectBank (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) setModel_.banks.size()))
        return;
    activeBankIndex_ = index;
    refreshBankPanelsAfterModelChange();
}

std::vector<int> MainComponent::visiblePanelBankIndices() const
{
    std::vector<int> shown;
    for (int i = 0; i < (int) cartwall_.panels().size() && i < cartwall_.getPanelCount(); ++i)
        shown.push_back (cartwall_.panels()[(size_t) i]->bankIndex());
    return shown;
}

void MainComponent::refreshPadButtons()
{
    for (auto& panel : cartwall_.panels())
        panel->repaint();
}

void MainComponent::refreshPadReadinessTags() {}
} // namespace plinova
