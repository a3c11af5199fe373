/*
 * Runs a window that draws its own frame: it places itself on the primary display, hosts
 * MainComponent as its whole content and does its own moving and resizing. Mouse events from the
 * content and its children arrive through a listener; a press is hit-tested into a control kind
 * and stored in drag_, and drags compute new bounds from that stored start until release clears
 * it. Keyboard focus and stray keys are passed on to the content.
 */
#include "app/PlinovaWindow.h"

#include "app/MainComponent.h"
#include "platform/X11WindowFocusModel.h"

namespace plinova
{
juce::Rectangle<int> mainWindowBoundsFor (juce::Rectangle<int> area)
{
    const int width = juce::jmin (area.getWidth(), PlinovaWindow::defaultWidth);
    const int height = juce::jmin (area.getHeight(), PlinovaWindow::defaultHeight);
    // An area of 1920 x 1040 at 0,0 gives left 960 - 640 = 320 and top 520 - 400 = 120. An area
    // smaller than the default size is filled from its own corner.
    int left = area.getX() + area.getWidth() / 2 - width / 2;
    int top = area.getY() + area.getHeight() / 2 - height / 2;
    left = juce::jmax (area.getX(), juce::jmin (left, area.getRight() - width));
    top = juce::jmax (area.getY(), juce::jmin (top, area.getBottom() - height));
    return { left, top, width, height };
}

WindowControlKind frameEdgeAt (juce::Point<float> p, juce::Rectangle<float> b)
{
    if (! b.contains (p))
        return WindowControlKind::client;

    const auto band = PlinovaWindow::resizeBand;
    // The top band is tested before the sides so that its ends become corners: in a 1280 x 800
    // window 2,3 is the top left corner, 2,10 the left edge and 600,3 the top edge.
    if (p.y <= b.getY() + band)
    {
        if (p.x <= b.getX() + band)
            return WindowControlKind::sizeTopLeft;
        if (p.x >= b.getRight() - band)
            return WindowControlKind::sizeTopRight;
        return WindowControlKind::sizeTop;
    }
    if (p.x <= b.getX() + band)
        return WindowControlKind::sizeLeft;
    if (p.x >= b.getRight() - band)
        return WindowControlKind::sizeRight;
    return WindowControlKind::client;
}

juce::Rectangle<int> draggedFrameBounds (WindowControlKind kind, juce::Rectangle<int> start, juce::Point<int> delta)
{
    // Each result is worked out from the bounds at the press, not the current ones, so a drag past
    // the minimum and back returns to the same place without drift.
    const int minimum = PlinovaWindow::minimumSize;
    auto moveLeftEdge = [&] (juce::Rectangle<int> r) {
        // The right edge stays fixed while the left one moves. From x 100 and width 800, a drag of
        // 300 wants 400 but stops at 900 - 640 = 260, which leaves the minimum width.
        const int newLeft = juce::jmin (start.getX() + delta.x, start.getRight() - minimum);
        return r.withLeft (newLeft);
    };
    auto moveRightEdge = [&] (juce::Rectangle<int> r) { return r.withWidth (juce::jmax (minimum, start.getWidth() + delta.x)); };
    auto moveTopEdge = [&] (juce::Rectangle<int> r) {
        const int newTop = juce::jmin (start.getY() + delta.y, start.getBottom() - minimum);
        return r.withTop (newTop);
    };

    switch (kind)
    {
        case WindowControlKind::caption:      return start + delta;
        case WindowControlKind::sizeTop:      return moveTopEdge (start);
        case WindowControlKind::sizeLeft:     return moveLeftEdge (start);
        case WindowControlKind::sizeRight:    return moveRightEdge (start);
        // The helpers can be chained because each changes one axis of the rectangle passed in and
        // takes its numbers from start.
        case WindowControlKind::sizeTopLeft:  return moveTopEdge (moveLeftEdge (start));
        case WindowControlKind::sizeTopRight: return moveTopEdge (moveRightEdge (start));
        default:                              return start;
    }
}

PlinovaWindow::PlinovaWindow (const juce::File& launchFile)
    : juce::ResizableWindow ("Plinova", juce::Colour (0xff111113), true)
{
    setUsingNativeTitleBar (false);
    setContentOwned (new MainComponent (launchFile), true);
    setResizable (true, false);
    setResizeLimits (minimumSize, minimumSize, maximumSize, maximumSize);

    // Stands in when no primary display is reported, so the window still gets its default size.
    juce::Rectangle<int> area (0, 0, defaultWidth, defaultHeight);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea.toNearestInt();
    setBounds (mainWindowBoundsFor (area));

    // The content covers the whole window, so its mouse events tell the
    // window when the frame is grabbed.
    if (auto* content = getContentComponent())
        content->addMouseListener (this, true);

    // Before the window is shown: the window manager gives it the keyboard
    // by itself, with no WM_TAKE_FOCUS for the window to answer. A hand-over
    // brings the window to the front and at once raises a question, which
    // the window manager focuses next, maybe at the same time stamp; the
    // window's answer, coming after, would take the keyboard back from the
    // question. The base class's constructor made the window's one peer.
    if (auto* peer = getPeer())
        leaveFocusToWindowManager (peer->getNativeHandle());

    setVisible (true);
}

PlinovaWindow::~PlinovaWindow()
{
    // The listener goes first, because clearContentComponent deletes the owned content.
    if (auto* content = getContentComponent())
        content->removeMouseListener (this);
    clearContentComponent();
}

void PlinovaWindow::userTriedToCloseWindow()
{
    // The content decides how to quit; the application is asked directly only when the content is
    // not a MainComponent.
    if (auto* main = dynamic_cast<MainComponent*> (getContentComponent()))
        main->requestQuit();
    else if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

WindowControlKind PlinovaWindow::findControlAtPoint (juce::Point<float> point) const
{
    const auto bounds = getLocalBounds().toFloat();
    if (bounds.contains (point))
    {
        // The frame edge wins over whatever the content has there, so the resize band still works
        // across the painted title bar.
        const auto edge = frameEdgeAt (point, bounds);
        if (edge != WindowControlKind::client)
            return edge;
    }

    if (auto* main = dynamic_cast<MainComponent*> (getContentComponent()))
        if (main->getBounds().toFloat().contains (point))
            return main->findControlAtPoint (point - main->getPosition().toFloat());

    return WindowControlKind::client;
}

int PlinovaWindow::getDesktopWindowStyleFlags() const
{
    return juce::ResizableWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIsResizable
           | juce::ComponentPeer::windowHasMinimiseButton | juce::ComponentPeer::windowHasMaximiseButton
           | juce::ComponentPeer::windowHasCloseButton;
}

void PlinovaWindow::setCursorFor (WindowControlKind kind)
{
    // Kinds without a resize edge, the caption included, get the normal cursor. It is set on the
    // content, which covers the window and so decides what the pointer shows.
    auto cursor = juce::MouseCursor::NormalCursor;
    switch (kind)
    {
        case WindowControlKind::sizeTop:      cursor = juce::MouseCursor::TopEdgeResizeCursor; break;
        case WindowControlKind::sizeLeft:     cursor = juce::MouseCursor::LeftEdgeResizeCursor; break;
        case WindowControlKind::sizeRight:    cursor = juce::MouseCursor::RightEdgeResizeCursor; break;
        case WindowControlKind::sizeTopLeft:  cursor = juce::MouseCursor::TopLeftCornerResizeCursor; break;
        case WindowControlKind::sizeTopRight: cursor = juce::MouseCursor::TopRightCornerResizeCursor; break;
        default: break;
    }
    if (auto* content = getContentComponent())
        content->setMouseCursor (cursor);
}

void PlinovaWindow::mouseMove (const juce::MouseEvent& e)
{
    // During a drag the cursor stays as it was at the press, even when the pointer leaves the edge
    // at the minimum size.
    if (! drag_)
        setCursorFor (findControlAtPoint (e.getEventRelativeTo (this).position));
}

void PlinovaWindow::mouseDown (const juce::MouseEvent& e)
{
    // The event may come from any nested component, with a position relative to that one, so it is
    // converted before the hit test.
    const auto local = e.getEventRelativeTo (this);
    const auto kind = findControlAtPoint (local.position);
    // The comparison relies on the order of WindowControlKind: a kind that sorts at or after
    // sizeTop is treated as a resize edge. Edges cannot be grabbed in full screen.
    if (kind == WindowControlKind::caption || (kind >= WindowControlKind::sizeTop && ! isFullScreen()))
        drag_ = FrameDrag { kind, getBounds(), e.getScreenPosition() };
}

void PlinovaWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (! drag_)
        return;
    // Screen coordinates are needed because the window moves under the pointer; a local position
    // would shift with each setBounds and make the drag jump.
    const auto delta = e.getScreenPosition() - drag_->startMouse;
    if (drag_->kind == WindowControlKind::caption && isFullScreen())
        return;
    setBounds (draggedFrameBounds (drag_->kind, drag_->startBounds, delta));
}

void PlinovaWindow::mouseUp (const juce::MouseEvent&)
{
    drag_.reset();
}

void PlinovaWindow::focusGained (FocusChangeType)
{
    if (auto* main = dynamic_cast<MainComponent*> (getContentComponent()))
        main->takeKeyboard();
}

// A key the wall saw and did not use comes up here too: only a key that
// went past the wall is handed to it.
MainComponent* PlinovaWindow::wallMissingTheKeys() const
{
    // The true argument counts focus in a child of the content as well. In that case the key has
    // already been offered there, and null keeps it from being handled twice.
    auto* main = dynamic_cast<MainComponent*> (getContentComponent());
    if (main == nullptr || main->hasKeyboardFocus (true))
        return nullptr;
    // Taking the focus here lets later keys go straight to the wall; the present one is delivered
    // by the caller.
    main->takeKeyboard();
    return main;
}

bool PlinovaWindow::keyPressed (const juce::KeyPress& key)
{
    if (auto* main = wallMissingTheKeys())
        return main->keyPressed (key);
    return juce::ResizableWindow::keyPressed (key);
}

bool PlinovaWindow::keyStateChanged (bool isKeyDown)
{
    if (auto* main = wallMissingTheKeys())
        return main->keyStateChanged (isKeyDown);
    return juce::ResizableWindow::keyStateChanged (isKeyDown);
}

void PlinovaWindow::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (findControlAtPoint (e.getEventRelativeTo (this).position) == WindowControlKind::caption)
        setFullScreen (! isFullScreen());
}
} // namespace plinova
