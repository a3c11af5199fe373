#pragma once

// The X server's own view of the top-level windows, on a connection of the
// test's own: their stacking order, the input focus and their properties, as
// a window manager reads them; and a round trip through the window manager,
// when one runs.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plinova::test
{
class X11ServerView
{
public:
    X11ServerView();
    ~X11ServerView();

    X11ServerView (const X11ServerView&) = delete;
    X11ServerView& operator= (const X11ServerView&) = delete;

    bool isOpen() const;

    // The root window's children, from the bottom of the stack to its top.
    std::vector<unsigned long> stackingOrder();

    // The root's child that holds `window`: the window itself, or the frame a
    // window manager put it in; 0 when the server has no such window.
    unsigned long topLevelOf (unsigned long window);

    // The window the input focus is in; 0 for none.
    unsigned long inputFocus();

    // Puts the input focus on a window (0: on none), as a window manager or
    // another program may.
    void setInputFocus (unsigned long window);

    // A window's property as the server holds it: the name of its type and
    // its bytes (8-bit properties). Nothing when the window has none.
    struct Property
    {
        std::string type;
        std::string bytes;
    };
    std::optional<Property> property (unsigned long window, const char* name);

    // Whether a window manager runs on the display: the root's
    // _NET_SUPPORTING_WM_CHECK names a window that is there.
    bool windowManagerRunning();

    // Waits until the window manager has handled every request the server
    // had before this call: it answers a request for a window's frame
    // extents in turn. True at once without a window manager; false when no
    // answer came within the time.
    bool syncWithWindowManager (int timeoutMs);

    // Waits until `state` holds once the program has caught up with the
    // server (programCaughtUp) and the window manager with both; false when
    // it does not within the time.
    bool settlesTo (const std::function<bool()>& state, int timeoutMs);

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};

// Runs the message loop until the program (JUCE's display connection) has
// handled every event the server sent it before the call, and the messages
// posted to the loop by then (what the program answers an event with on a
// later turn of the loop: a text box's Return), then waits until the server
// has taken every request the program made meanwhile. Events a round trip
// reads into the connection's queue reach the program through an
// X11EventQueueWake, as in the program itself: one must exist.
bool programCaughtUp();
} // namespace plinova::test
