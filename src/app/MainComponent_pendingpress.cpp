// MainComponent: presses that wait for their start to be read. A cue trimmed
// to start further into a FLAC file than a press may read on the message
// thread (its frames are read from the file's start, or from the last place
// a walk of it found, since their own numbers are not trusted) is not
// refused: the press is kept, the PendingPressReader reads its start off this
// thread from the walk of the file, and the cue starts the moment it has, in
// its place among the presses. So is an MP3 file whose first frame lies
// further in than the message thread looks for it.

#include "app/MainComponent.h"

#include "cartwall/CueDurations.h"

namespace plinova
{
namespace
{
juce::String quotedPendingCueName (const Cart& cart)
{
    return "\"" + (cart.name.isNotEmpty() ? cart.name : juce::String ("(unnamed cue)")) + "\"";
}

// The pad stops showing the wait: the state it had before, unless something
// else gave it another since.
void endPendingLoading (PadResidency& residency, int32_t cartId, int32_t stateBefore)
{
    if (residency.preloadState (cartId) != PadResidency::stateLoading)
        return;
    if (stateBefore == 0)
        residency.clearPreloadState (cartId);
    else
        residency.setPreloadState (cartId, stateBefore);
}
} // namespace

void MainComponent::holdPressUntilItsStartIsRead (const Cart& cart, const EffectiveCartSettings& effective)
{
    // The press takes its place now: the waits it would end end now, and
    // when it starts it stops only what it would have stopped now.
    endWaitsThisPressStops (cart, effective);
    PendingPress pending;
    pending.press = engine_.takePressOrder();
    pending.name = quotedPendingCueName (cart);
    pending.filePath = cart.filePath;
    pending.trimStartMs = cart.trimStartMs;
    pending.trimEndMs = cart.trimEndMs;
    pending.pressedMs = juce::Time::getMillisecondCounterHiRes();
    pending.statusText = pending.name + " is starting: its audio at " + formatMinutesSecondsTenths (cart.trimStartMs / 1000.0)
                         + " is being read.";
    // The pad shows it loading while it waits.
    pending.stateBefore = padResidency_.preloadState (cart.id);
    padResidency_.setPreloadState (cart.id, PadResidency::stateLoading);
    pendingPresses_[cart.id] = pending;
    pendingPressReader_.read (hotStart_.pendingPressRequest (cart, pending.press));

    juce::Logger::writeToLog ("[trigger] waiting for its start cartId=" + juce::String (cart.id) + " trimStartMs="
                              + juce::String (cart.trimStartMs) + " file=" + cart.filePath);
    showStatusMessage (pending.statusText);
    if (const auto* bank = setModel_.findBankById (cart.bankId))
        refreshPadButton (bank->index, cart.slot);
}

void MainComponent::handlePendingPressResult (PendingPressReader::Result&& result)
{
    const auto cartId = result.request.cartId;
    const auto it = pendingPresses_.find (cartId);
    if (it == pendingPresses_.end() || it->second.press != result.request.press)
        return;
    const auto pending = it->second;
    pendingPresses_.erase (it);
    const auto id = juce::String (cartId);
    const bool statusStillOurs = statusMessage_ == pending.statusText;

    // The pad was given another file or trims while it waited: what was read
    // is not its start.
    auto* cart = setModel_.findCartById (cartId);
    if (cart != nullptr && cart->filePath == pending.filePath)
        endPendingLoading (padResidency_, cartId, pending.stateBefore);
    if (cart == nullptr || cart->filePath != pending.filePath || cart->trimStartMs != pending.trimStartMs
        || cart->trimEndMs != pending.trimEndMs)
    {
        juce::Logger::writeToLog ("[trigger] start dropped reason=cart-changed cartId=" + id);
        if (statusStillOurs)
            showStatusMessage (pending.name + " did not start: its pad changed while it was starting. Press it again.");
        return;
    }
    const auto* bank = setModel_.findBankById (cart->bankId);
    const int bankIndex = bank != nullptr ? bank->index : -1;

    if (result.head == nullptr && result.fileChanged)
    {
        juce::Logger::writeToLog ("[trigger] start dropped reason=file-changed cartId=" + id + " (" + result.failure + ")");
        if (statusStillOurs)
            showStatusMessage (pending.name + " did not start: its file changed while it was starting. Press it again.");
        refreshPadButton (bankIndex, cart->slot);
        return;
    }
    if (result.head == nullptr)
    {
        const char* reason = juce::File (cart->filePath).existsAsFile() ? "unreadable" : "missing";
        juce::Logger::writeToLog ("[trigger] no audio cartId=" + id + " reason=" + reason + " file=" + cart->filePath + " ("
                                  + result.failure + ")");
        showStatusMessage (pending.name + " cannot play: " + result.failure);
        padResidency_.setPreloadState (cartId, PadResidency::stateFailed);
        refreshPadButton (bankIndex, cart->slot);
        return;
    }

    juce::Logger::writeToLog ("[trigger] start read cartId=" + id + " ms="
                              + juce::String (juce::Time::getMillisecondCounterHiRes() - pending.pressedMs, 1));
    // Its file is read: whatever failed before does not hold now.
    if (padResidency_.preloadState (cartId) == PadResidency::stateFailed)
        padResidency_.clearPreloadState (cartId);
    sampleCache_.installHead (cartId, std::move (result.head));
    startCartPress (*cart, resolveEffectiveCartSettings (setModel_, *cart), pending.press);
    // Unless the start said something of its own (the engine busy, say).
    if (statusStillOurs && statusMessage_ == pending.statusText)
        showStatusMessage (pending.name + " started.");
    refreshPadButton (bankIndex, cart->slot);
}

bool MainComponent::cancelPendingPress (int32_t cartId, const char* reason)
{
    const auto it = pendingPresses_.find (cartId);
    if (it == pendingPresses_.end())
        return false;
    const auto pending = it->second;
    pendingPresses_.erase (it);
    pendingPressReader_.cancel (pending.press);
    juce::Logger::writeToLog ("[trigger] start cancelled reason=" + juce::String (reason) + " cartId=" + juce::String (cartId));
    if (statusMessage_ == pending.statusText)
        showStatusMessage (pending.name + " did not start: it was stopped while it was starting.");
    // (After a Set switch the id may name a pad of the next Set.)
    if (const auto* cart = setModel_.findCartById (cartId); cart != nullptr && cart->filePath == pending.filePath)
    {
        endPendingLoading (padResidency_, cartId, pending.stateBefore);
        if (const auto* bank = setModel_.findBankById (cart->bankId))
            refreshPadButton (bank->index, cart->slot);
    }
    return true;
}

bool MainComponent::statusShowsAWaitingPress() const
{
    for (const auto& [cartId, pending] : pendingPresses_)
        if (statusMessage_ == pending.statusText)
            return true;
    return false;
}

void MainComponent::cancelPendingPresses (const char* reason)
{
    while (! pendingPresses_.empty())
        cancelPendingPress (pendingPresses_.begin()->first, reason);
}
} // namespace plinova
