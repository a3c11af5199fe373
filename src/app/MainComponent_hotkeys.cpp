// MainComponent: the hotkey mode, the layout in force and the Keyboard page.

#include "app/MainComponent.h"

#include "settings/HotkeyPage.h"

namespace plinova
{
// Keeps the hotkey mode, preset and custom layout in step with the settings and the pads. Each
// setter ignores an unchanged value, then stores the new one, saves it and refreshes the pads
// where they are affected. A set can also pin its own layout, which is cached apart from the
// user's.
void MainComponent::setHotkeyMode (HotkeyMode mode)
{
    if (mode == hotkeyMode_)
        return;
    hotkeyMode_ = mode;
    settings_.setString ("hotkey.mode", mode == HotkeyMode::Positional ? "positional" : "off");
    refreshPadButtons();
}

void MainComponent::setHotkeyPreset (const juce::String& presetId)
{
    if (presetId == hotkeyLayoutId_)
        return;
    hotkeyLayoutId_ = presetId;
    settings_.setString ("hotkeys.presetId", presetId);
    refreshPadButtons();
}

void MainComponent::setCustomHotkeyLayout (const juce::String& text)
{
    if (text == customLayoutText_)
        return;
    customLayoutText_ = text;
    settings_.setString ("hotkeys.customLayout", text);
    // Parsed even while another preset is chosen, so a later switch to "custom" finds it ready;
    // the pads are refreshed only if it is in use now.
    customHotkeyLayout_ = makeCustomHotkeyLayout (text);
    if (hotkeyLayoutId_ == "custom")
        refreshPadButtons();
}

void MainComponent::refreshSetKeyboardOverrideLayout()
{
    const auto& text = setModel_.keyboard.customLayout;
    const bool inForce = setModel_.keyboard.pinned && text.trim().isNotEmpty();
    // Parses again only when the override comes into force or its text changes. Blank text counts
    // as no override, even when pinned.
    if (inForce && (! setOverrideActive_ || text != setOverrideText_))
    {
        setOverrideHotkeyLayout_ = makeCustomHotkeyLayout (text);
        setOverrideText_ = text;
    }
    setOverrideActive_ = inForce;
}

std::unique_ptr<HotkeyPage> MainComponent::makeHotkeyPage()
{
    // The page's callbacks hold a weak reference, so one that fires after this component is gone
    // does nothing.
    const juce::WeakReference<MainComponent> safe (this);
    return std::make_unique<HotkeyPage> (
        hotkeyMode_, hotkeyLayoutId_, customLayoutText_,
        [safe] (HotkeyMode mode) {
            if (auto* self = safe.get())
                self->setHotkeyMode (mode);
        },
        [safe] (const juce::String& id) {
            if (auto* self = safe.get())
                self->setHotkeyPreset (id);
        },
        [safe] (const juce::String& text) {
            if (auto* self = safe.get())
                self->setCustomHotkeyLayout (text);
        });
}
} // namespace plinova
