#pragma once

#include "cartwall/midi/BindingAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace plinova
{
// The Learn button of a MIDI trigger tile: a press while listening cancels the
// capture; otherwise `beforeStart` ends any key learning, `listening` turns on
// and the capture begins. `refresh` repaints the tile after each change of
// `listening`. A captured note reaches `onCaptured` only while `page` still
// exists; `onCaptured` ends the listening itself.
void toggleNoteCapture (const NoteBindAccess& access,
                        juce::Component& page,
                        bool& listening,
                        const std::function<void()>& beforeStart,
                        const std::function<void()>& refresh,
                        std::function<void (int note, int channel)> onCaptured);
} // namespace plinova
