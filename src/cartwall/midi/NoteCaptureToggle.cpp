/*
 * Switches a note capture on or off, with the caller's `listening` flag deciding which; the
 * captured note arrives later through a callback.
 */
#include "cartwall/midi/NoteCaptureToggle.h"

namespace plinova
{
void toggleNoteCapture (const NoteBindAccess& access,
                        juce::Component& page,
                        bool& listening,
                        const std::function<void()>& beforeStart,
                        const std::function<void()>& refresh,
                        std::function<void (int note, int channel)> onCaptured)
{
    if (listening)
    {
        listening = false;
        if (access.cancelCapture)
            access.cancelCapture();
        refresh();
        return;
    }
    // Without a way to capture, the press changes nothing and does not even run beforeStart.
    if (! access.beginCapture)
        return;
    beforeStart();
    // Set before the capture begins, so a note delivered at once already finds the flag on.
    listening = true;
    refresh();
    access.beginCapture ([safe = juce::Component::SafePointer<juce::Component> (&page),
                          onCaptured = std::move (onCaptured)] (int note, int channel) {
        if (safe.getComponent() != nullptr)
            onCaptured (note, channel);
    });
}
} // namespace plinova
