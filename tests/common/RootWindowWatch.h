#pragma once

// A connection of its own to the X display that sees the top-level windows as
// a window manager does: every window made, configured or shown on the root,
// and the size hints a window leaves for a window manager to take it in by.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace plinova::test
{
class RootWindowWatch
{
public:
    RootWindowWatch();
    ~RootWindowWatch();

    RootWindowWatch (const RootWindowWatch&) = delete;
    RootWindowWatch& operator= (const RootWindowWatch&) = delete;

    bool isOpen() const;

    // Takes in every event the server has sent so far.
    void read();

    // What one window was made and configured to before it was first shown,
    // in order; nothing until it was shown.
    std::optional<std::vector<juce::Rectangle<int>>> boundsBeforeShown (unsigned long window) const;

    // The place and size a window's size hints ask a window manager for, as
    // one taking the window in now reads them; nothing when they name no
    // place (the window manager then places the window by its own policy).
    std::optional<juce::Rectangle<int>> placeAskedFor (unsigned long window);

    // Sends the window's own client an event of no meaning to it, so that
    // it reads what the server has queued for it before.
    void nudge (unsigned long window);

    // What a window manager sends a window: the notice that it was
    // configured, moving and sizing nothing (openbox sends it in answer to
    // each request to raise the window); and a move to `to`.
    void configuredInPlace (unsigned long window, juce::Rectangle<int> bounds);
    void move (unsigned long window, juce::Point<int> to);

private:
    struct Seen
    {
        juce::Rectangle<int> bounds; // what the window was made or configured to
        bool mapped = false;          // the window was shown (or taken in by a window manager) here
        unsigned long window = 0;
    };

    struct Connection;
    std::unique_ptr<Connection> x;
    std::vector<Seen> seen;
};

// Waits until the native window of a shown JUCE window is on the X server and
// the framework has taken in everything the server told it about the window
// until then. Answers what the window was made and configured to before it
// was shown, or nothing when it never was.
std::optional<std::vector<juce::Rectangle<int>>> waitUntilShownAndHeard (RootWindowWatch& watch, juce::Component& window);
} // namespace plinova::test
