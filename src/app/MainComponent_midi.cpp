// MainComponent: MIDI notes and controllers from the router, the controller
// actions, and the Set triggers.

#include "app/MainComponent.h"

#include "cartwall/midi/MidiBindingText.h"
#include "deck/DeckPanelMath.h"

#include <cmath>

namespace plinova
{
namespace
{
// A bound channel of 0 accepts any channel, otherwise the numbers must be equal: bound 0 accepts
// channel 5, bound 3 does not.
bool channelMatches (int bound, int channel) noexcept
{
    return bound == 0 || bound == channel;
}
} // namespace

void MainComponent::handleMidiNoteOn (int note, int channel)
{
    // One call settles what the note means, with the pending learn and capture states passed in
    // beside the banks, carts and bindings. The switch then carries out that single result.
    const auto target = resolveNoteTarget (note, channel, { midiLearnAction_, midiLearnAcceptsNote_, triggerCaptureActive_ },
                                           setModel_.banks, setModel_.carts, ccBindings_);
    switch (target.kind)
    {
        case NoteTargetKind::None:
            // Set triggers come last: they are searched only when the note resolved to nothing
            // else. A negative note marks a trigger without one, and the first match in list order
            // wins.
            for (const auto& binding : setTriggers_)
                if (binding.note >= 0 && binding.note == note && channelMatches (binding.channel, channel))
                {
                    triggerLoadSet (binding);
                    break;
                }
            break;
        case NoteTargetKind::LearnNote:
        {
            // The -1 stands in the controller field, as this binding is for a note. A conflict
            // found afterwards only produces a warning; the new binding stays stored.
            const CcBinding binding { target.action, channel, -1, note };
            setCcBinding (target.action, binding);
            if (const auto conflict = makeCcBindingsAccess().describeConflict (target.action); conflict.isNotEmpty())
                showStatusMessage ("Note " + juce::String (note) + " also triggers " + conflict + ". It takes priority, so "
                                   + ccActionName (target.action) + " won't fire. Pick another button.");
            // The callback is moved out before the learn is cancelled, so clearing the learn state
            // cannot destroy it. It runs last, so a new learn started from inside it is not
            // cancelled here.
            auto callback = std::move (midiLearnCallback_);
            cancelMidiLearn();
            if (callback)
                callback (binding);
            break;
        }
        case NoteTargetKind::LearnNeedsControl:
            // The learn is not cancelled here, so the user can still move a knob or fader to
            // finish it.
            showStatusMessage (juce::String (ccActionName (midiLearnAction_)) + " needs a knob or fader. Move a control, not a button.");
            break;
        case NoteTargetKind::Capture:
        {
            // Same order as for a learned note: take the callback, end the capture, then call it.
            auto callback = std::move (triggerCaptureCallback_);
            cancelTriggerCapture();
            if (callback)
                callback (note, channel);
            break;
        }
        case NoteTargetKind::BankNote:
            selectBank (target.bankIndex);
            break;
        case NoteTargetKind::CartNote:
            if (auto* cart = setModel_.findCartById (target.cartId))
            {
                // Remembers the channel and note pair so that handleMidiNoteOff knows this press
                // started a cart and its release must be passed on.
                heldMidiNotes_.insert ({ channel, note });
                triggerCart (*cart, false);
            }
            break;
        case NoteTargetKind::ActionNote:
            // A note carries no controller position, so 1.0 is sent, which passes the 0.5
            // threshold and counts as a button press.
            runCcAction (target.action, 1.0f);
            break;
    }
}

void MainComponent::handleMidiNoteOff (int note, int channel)
{
    // Only notes that triggered a cart are held. Releases of notes used for banks, actions,
    // learning or Set triggers end here, as does a repeated release.
    if (heldMidiNotes_.erase ({ channel, note }) == 0)
        return;
    // The cart is searched for again among the current carts, and the first one with a file and a
    // matching note and channel gets the release. The true flag tells it apart from the press.
    for (auto& cart : setModel_.carts)
        if (cart != nullptr && cart->filePath.isNotEmpty() && cart->midiNote >= 0 && cart->midiNote == note
            && channelMatches (cart->midiChannel, channel))
        {
            triggerCart (*cart, true);
            return;
        }
}

void MainComponent::handleMidiControlChange (int channel, int controller, float value)
{
    // A pending learn takes the first controller and nothing else happens.
    if (midiLearnAction_ != CcAction::None)
    {
        // The mirror of a learned note: the controller is filled in and the note is -1.
        completeMidiLearn ({ midiLearnAction_, channel, controller, -1 });
        return;
    }
    // Several bindings may share a controller; a copy, as an action may
    // change the list.
    const auto bindings = ccBindings_;
    for (const auto& b : bindings)
        if (b.controller == controller && channelMatches (b.channel, channel))
            runCcAction (b.action, value);
}

void MainComponent::runCcAction (CcAction action, float v)
{
    // Button actions fire only above the midpoint, so the 0 a button sends on release does
    // nothing. Volume and tempo actions use v itself.
    const bool button = v > 0.5f;
    const int a = (int) action;
    switch (action)
    {
        case CcAction::MasterVolume: setMasterVolume (v, true); return;
        case CcAction::PhoneVolume: setPhoneVolume (v, true); return;
        case CcAction::StopCuePads:
            if (button)
                stopAllCuePads();
            return;
        case CcAction::Panic:
            if (button)
                panic();
            return;
        case CcAction::NextBank:
            if (button)
                stepBank (+1);
            return;
        case CcAction::PreviousBank:
            if (button)
                stepBank (-1);
            return;
        case CcAction::DeckPlayPause:
            // As the panel's PLAY: with nothing loaded it starts the queue.
            if (button && deckController_ != nullptr)
                rightSidebar_.deckPanel().pressPlay();
            return;
        case CcAction::DeckCue:
            if (button && deckController_ != nullptr)
                deckController_->cue();
            return;
        case CcAction::DeckStop:
            if (button && deckController_ != nullptr)
                deckController_->stop();
            return;
        case CcAction::DeckTempo:
            // Maps the control to plus or minus 16 percent around normal speed: v = 0 gives 0.84,
            // 0.5 gives 1.0 and 1 gives 1.16.
            if (deckController_ != nullptr)
                deckController_->setTempoRatio (1.0 + (2.0 * v - 1.0) * (double) 0.16f);
            return;
        case CcAction::DeckVolume:
            if (deckController_ != nullptr)
                deckController_->setGainDb (faderPositionToDb (v));
            return;
        default:
            break;
    }
    // The subtraction relies on the eight SelectBank values being consecutive: SelectBank3 gives
    // index 2. A bank the Set does not have is ignored.
    if (a >= (int) CcAction::SelectBank1 && a <= (int) CcAction::SelectBank8 && button)
    {
        const int bank = a - (int) CcAction::SelectBank1;
        if (bank < (int) setModel_.banks.size())
            selectBank (bank);
    }
}

void MainComponent::triggerLoadSet (const SetTriggerBinding& binding)
{
    // A Set that cannot be resolved does nothing, without a message.
    if (binding.setId.isEmpty() || ! setsRegistry_.isOpen())
        return;
    triggerLoadSet (binding.setId);
}

bool MainComponent::saveSetTriggers (const std::vector<SetTriggerBinding>& triggers)
{
    // Settings are written first and the list in memory is replaced only on success, so a failed
    // save leaves the active triggers as they were.
    if (! settings_.setString ("set.triggers", serialiseSetTriggers (triggers)))
    {
        juce::Logger::writeToLog ("[set.trigger] save FAILED (settings write did not commit); in-memory state left unchanged");
        showStatusMessage ("Couldn't save the Set trigger (settings write failed). Nothing changed. Try again.");
        return false;
    }
    setTriggers_ = triggers;
    return true;
}
} // namespace plinova
