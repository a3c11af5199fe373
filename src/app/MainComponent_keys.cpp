// MainComponent: the computer keyboard. Presses become cart triggers, Bank
// moves and shortcuts (first rule that applies wins); a held key presses
// once and its release reaches the pad it pressed.

#include "app/MainComponent.h"
#include "platform/X11KeyboardState.h"

#include <cwctype>

namespace plinova
{
namespace
{
// Character keys compare without regard to case, as the framework's key
// presses do.
bool sameKeyCode (int a, int b)
{
    return a == b || (a < 256 && b < 256 && std::towlower ((wint_t) a) == std::towlower ((wint_t) b));
}

bool isLetter (int keyCode, char upper)
{
    return keyCode == upper || keyCode == upper - 'A' + 'a';
}
} // namespace

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const int k = key.getKeyCode();
    const auto mods = key.getModifiers();
    const bool ctrl = mods.isCtrlDown(), alt = mods.isAltDown(), shift = mods.isShiftDown();

    // 1-2. Stop and panic, with any modifiers.
    if (k == juce::KeyPress::spaceKey)
    {
        stopAllCuePads();
        return true;
    }
    if (k == juce::KeyPress::escapeKey)
    {
        escapePressed();
        return true;
    }

    // 3-7. Program shortcuts.
    if (k == juce::KeyPress::F12Key && ctrl && ! alt && ! shift)
    {
        setRightClickStopEnabled (! rightClickStopEnabled_, true, true);
        return true;
    }
    if (ctrl && ! alt && isLetter (k, 'S'))
    {
        if (shift)
            saveSetAsThen ({});
        else
        {
            editState_.stopAutoSaveCountdown();
            saveSetThen ({});
        }
        return true;
    }
    if (ctrl && ! alt && isLetter (k, 'N'))
    {
        newSet();
        return true;
    }
    if (ctrl && ! alt && isLetter (k, 'O'))
    {
        openSet();
        return true;
    }
    if (ctrl && alt && shift && isLetter (k, 'I'))
    {
        importToMediaLibraryDev();
        return true;
    }
    if (ctrl && alt && shift && isLetter (k, 'D'))
    {
        preloadScheduler_.runPreloadDemoteQa();
        return true;
    }

    // 8-9. Set triggers (a held trigger key repeats nothing).
    if (handleSetTriggerKey (key))
        return true;

    // 10-11. Cart hotkeys of the active Bank (auto-repeat does nothing).
    if (heldPadKeys_.count (k) != 0)
        return true;
    if (triggerCartHotkey (key, k))
        return true;

    // 12. Focus keys and the positional layout only without Ctrl or Alt.
    if (ctrl || alt)
        return false;

    // 13. Bank focus keys.
    std::vector<int> bankKeys;
    bankKeys.reserve (setModel_.banks.size());
    for (const auto& bank : setModel_.banks)
        bankKeys.push_back (bank.keyboardKey);
    const auto focus = bankIndexForFocusKey (bankKeys, k);
    if (juce::isPositiveAndBelow (focus.bankIndex, (int) setModel_.banks.size()))
        selectBank (focus.bankIndex);
    if (focus.consumed)
        return true;

    // 14. Page keys.
    if (k == juce::KeyPress::pageDownKey)
    {
        stepBank (+1);
        return true;
    }
    if (k == juce::KeyPress::pageUpKey)
    {
        const int count = (int) setModel_.banks.size();
        const int target = juce::jlimit (0, juce::jmax (0, count - 1), activeBankIndex_ - 1);
        if (count > 0 && target != activeBankIndex_)
            selectBank (target);
        return true;
    }

    // 15. The positional layout.
    if (hotkeyMode_ == HotkeyMode::Positional)
    {
        const int index = HotkeyLayout::indexOfKey (key, activeHotkeyLayout());
        if (index >= 0)
        {
            heldPadKeys_[k] = { activeBankIndex_, index, false };
            triggerSlot (activeBankIndex_, index);
            return true;
        }
    }
    return false;
}

bool MainComponent::triggerCartHotkey (const juce::KeyPress& key, int keyCode)
{
    const auto* bank = setModel_.findBank (activeBankIndex_);
    if (bank == nullptr)
        return false;
    const auto mods = key.getModifiers();
    const bool shiftCounts = keyCode < 1 || keyCode > 65535;
    // The grid as the panels show it: a file may hold any number.
    const int rows = juce::jlimit (1, BankPanelComponent::maxGridRows, bank->gridRows);
    const int cols = juce::jlimit (1, BankPanelComponent::maxGridCols, bank->gridCols);
    for (int slot = 0; slot < rows * cols; ++slot)
    {
        auto* cart = setModel_.findCart (activeBankIndex_, slot);
        if (cart == nullptr || cart->filePath.isEmpty() || cart->hotkey.isEmpty())
            continue;
        const auto hotkey = juce::KeyPress::createFromDescription (cart->hotkey);
        const auto hm = hotkey.getModifiers();
        if (! sameKeyCode (hotkey.getKeyCode(), keyCode) || hm.isCtrlDown() != mods.isCtrlDown() || hm.isAltDown() != mods.isAltDown()
            || (shiftCounts && hm.isShiftDown() != mods.isShiftDown()))
            continue;
        heldPadKeys_[keyCode] = { activeBankIndex_, slot, false };
        triggerCart (*cart, false);
        syncOpenEditorToSlot (activeBankIndex_, slot);
        return true;
    }
    return false;
}

bool MainComponent::keyStateChanged (bool)
{
    for (auto it = heldSetTriggerKeys_.begin(); it != heldSetTriggerKeys_.end();)
        it = juce::KeyPress::isKeyCurrentlyDown (*it) ? std::next (it) : heldSetTriggerKeys_.erase (it);

    // Releases reach the pad the key pressed, even after a Bank change. A key
    // the X server still holds is an auto-repeat JUCE took for a release.
    std::vector<std::pair<int, int>> released;
    for (auto it = heldPadKeys_.begin(); it != heldPadKeys_.end();)
    {
        if (juce::KeyPress::isKeyCurrentlyDown (it->first) || isKeyHeldOnXServer (it->first))
        {
            ++it;
            continue;
        }
        released.emplace_back (it->second.bankIndex, it->second.slot);
        it = heldPadKeys_.erase (it);
    }
    for (const auto& [bankIndex, slot] : released)
        releaseSlot (bankIndex, slot);
    return false;
}

// Only a key the server has been seen holding counts as let go when it is up
// there: a press the server never showed down (let go before the first
// tick, whose release the window then had too, or one the program made
// itself) is left to its own release. While events for the window wait
// unhandled, the key's own release may be among them, and presses the server
// repeated before it would press the pad again after an early release: the
// tick then leaves the keys to those events and asks again next time. No
// display: nothing to ask.
void MainComponent::releasePadKeysUpOnServer()
{
    std::vector<int> letGo;
    for (auto& [keyCode, held] : heldPadKeys_)
    {
        const auto down = keyDownOnXServer (keyCode);
        if (down.has_value() && *down)
            held.seenDownOnServer = true;
        else if (down.has_value() && held.seenDownOnServer)
            letGo.push_back (keyCode);
    }
    if (letGo.empty() || programHasUnhandledXEvents())
        return;
    std::vector<std::pair<int, int>> released;
    for (const int keyCode : letGo)
    {
        const auto it = heldPadKeys_.find (keyCode);
        released.emplace_back (it->second.bankIndex, it->second.slot);
        heldPadKeys_.erase (it);
    }
    juce::Logger::writeToLog ("[keys] held pad keys released, the X server has them up while the window kept the focus keys="
                              + juce::String ((int) released.size()));
    for (const auto& [bankIndex, slot] : released)
        releaseSlot (bankIndex, slot);
}

// The Set trigger keys are forgotten. Held pad keys stay held while the
// keyboard only moves inside the main window (to a button, a tab); when it
// leaves, their key-ups go elsewhere, so their pads are released now. Held
// MIDI notes still see their note-off.
void MainComponent::focusLost (FocusChangeType)
{
    heldSetTriggerKeys_.clear();
    releaseHeldPadKeysUnlessKeyboardHere();
}

void MainComponent::focusOfChildComponentChanged (FocusChangeType)
{
    releaseHeldPadKeysUnlessKeyboardHere();
}

void MainComponent::releaseHeldPadKeysUnlessKeyboardHere()
{
    if (shuttingDown_ || hasKeyboardFocus (true))
        return;
    releaseHeldPadKeys ("focus");
    // The window that took the keyboard is watched from now on, so that its
    // closing gives it back however soon that comes.
    if (keyboardHome_ != nullptr)
        keyboardHome_->watchOpenWindows();
}

void MainComponent::releaseHeldPadKeys (const char* reason)
{
    if (heldPadKeys_.empty())
        return;
    std::vector<std::pair<int, int>> released;
    released.reserve (heldPadKeys_.size());
    for (const auto& entry : heldPadKeys_)
        released.emplace_back (entry.second.bankIndex, entry.second.slot);
    heldPadKeys_.clear();
    juce::Logger::writeToLog ("[keys] held pad keys released, the keyboard left the cart wall reason=" + juce::String (reason)
                              + " keys=" + juce::String ((int) released.size()));
    for (const auto& [bankIndex, slot] : released)
        releaseSlot (bankIndex, slot);
}

void MainComponent::takeKeyboard()
{
    if (keyboardHome_ != nullptr)
        keyboardHome_->takeKeyboard();
}

HotkeyLayout MainComponent::activeHotkeyLayout() const
{
    if (setOverrideActive_)
        return setOverrideHotkeyLayout_;
    if (hotkeyLayoutId_ == "custom")
        return customHotkeyLayout_;
    return findHotkeyPreset (hotkeyLayoutId_);
}
} // namespace plinova
