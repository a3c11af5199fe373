#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace plinova
{
// Puts a dialog's content on screen: themes the content's whole component
// tree, then opens it asynchronously and modally in a native-framed,
// fixed-size dialog window with the dialogBackground colour, centred around
// `owner`; Escape closes it. The window owns and deletes the content when it
// closes. Answers the window (owned by the desktop; it deletes itself).
// A resizable window (for maintenance views) keeps everything else the same.
juce::DialogWindow* launchModalDialog (juce::Component* owner, const juce::String& title,
                                       std::unique_ptr<juce::Component> content, bool resizable = false);
} // namespace plinova
