#pragma once

namespace plinova
{
// What a point of the main window's custom-drawn frame does: the framework
// here has no native hit test for a custom title bar, so the window moves and
// sizes itself from these answers.
enum class WindowControlKind
{
    client,
    caption,
    minimiseButton,
    maximiseButton,
    closeButton,
    sizeTop,
    sizeLeft,
    sizeRight,
    sizeBottom,
    sizeTopLeft,
    sizeTopRight,
    sizeBottomLeft,
    sizeBottomRight
};
} // namespace plinova
