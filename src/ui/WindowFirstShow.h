#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
// Shows a window made off the desktop (its constructor told not to add it):
// centres it at its own size around `around` (the screen when null), and only
// then puts it on the desktop and makes it visible. A window made on the
// desktop straight away exists there first at the framework's smallest size
// (128 x 128) in the screen's top-left corner and is sized and moved after;
// a window manager may take it in at that first size and place, the more so
// on a busy machine or when the operator clicks and types while it appears.
void showWindowPlaced (juce::ResizableWindow& window, juce::Component* around = nullptr);
} // namespace plinova
