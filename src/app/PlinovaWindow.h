#pragma once

#include "ui/WindowControlKind.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace plinova
{
class MainComponent;

// The main window: a framework-drawn (not native) frame whose title bar the
// program paints inside MainComponent; the window moves and resizes itself
// from that title bar and a 4-pixel band along its top and sides.
class PlinovaWindow final : public juce::ResizableWindow
{
public:
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 800;
    static constexpr int minimumSize = 640;
    static constexpr int maximumSize = 10000;
    static constexpr float resizeBand = 4.0f;

    explicit PlinovaWindow (const juce::File& launchFile);
    ~PlinovaWindow() override;

    void userTriedToCloseWindow() override;
    WindowControlKind findControlAtPoint (juce::Point<float>) const;
    int getDesktopWindowStyleFlags() const override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    juce::BorderSize<int> getContentComponentBorder() override { return {}; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // The window itself never keeps the keyboard: the focus it gets goes on
    // to the cart wall, and keys that reach it while no component has the
    // focus (the X server hands them to the window under the pointer when no
    // window has the input focus) are the wall's.
    void focusGained (FocusChangeType) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;

private:
    struct FrameDrag
    {
        WindowControlKind kind = WindowControlKind::client;
        juce::Rectangle<int> startBounds;
        juce::Point<int> startMouse;
    };

    void setCursorFor (WindowControlKind kind);
    MainComponent* wallMissingTheKeys() const;

    std::optional<FrameDrag> drag_;
};

// The window's bounds on a display whose user area is `area`: 1280 x 800 at
// most, centred, kept inside the area.
juce::Rectangle<int> mainWindowBoundsFor (juce::Rectangle<int> area);

// The frame's hit test over the window's local bounds: the 4-pixel bands of
// the top, left and right edges (none at the bottom), else client area; the
// caller asks the content for points inside it.
WindowControlKind frameEdgeAt (juce::Point<float> point, juce::Rectangle<float> bounds);

// Bounds after dragging a frame part by `delta`, kept at least minimumSize.
juce::Rectangle<int> draggedFrameBounds (WindowControlKind kind, juce::Rectangle<int> start,
                                         juce::Point<int> delta);
} // namespace plinova
