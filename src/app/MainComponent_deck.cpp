// The deck's streaming: the controller over the engine's two deck players,
// its tick and the listen toggle.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::bindDeckPlayers()
{
    if (deckController_ != nullptr)
        deckController_->setNextPlayer (&engine_.deckPlayer (1));
}

void MainComponent::tickDeck()
{
    // The controller's tick, then the panel's refresh, end of track, pending
    // switch, automix, auto-play and waveform polling, in that order.
    rightSidebar_.deckPanel().onTimerBeat();
}

void MainComponent::setDeckListenOnHeadphones (bool on)
{
    engine_.setDeckBus (on ? BusRouting::headphones : BusRouting::master);
    if (deckController_ != nullptr)
    {
        deckController_->setOutputLabel (on ? "Phone" : "Master");
        deckController_->setListenOnHeadphones (on);
    }
    if (on && ! engine_.routing().enabled[(size_t) BusRouting::headphones].load() && engine_.core().outputChannelMode.load() != 1)
        showStatusMessage ("Listen: Headphones bus is unavailable - the deck has no output. Enable Headphones in Output Routing.");
    juce::Logger::writeToLog (juce::String ("[deck.route] listen=") + (on ? "phones" : "master"));
}
} // namespace plinova
