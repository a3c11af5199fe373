#pragma once

namespace plinova
{
// JUCE 7 looks the window-manager atoms ("WM_PROTOCOLS" and friends) up
// without creating them; on an X server where no window manager has made
// them yet (a bare Xvfb, a kiosk session) the first window then dies with a
// fatal X error. This interns them on a connection kept open for the life of
// the process (a server forgets atoms when its last client leaves). Call it
// before JUCE connects to the display; does nothing without a DISPLAY.
void internWindowManagerAtoms();
} // namespace plinova
