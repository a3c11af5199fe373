#pragma once

#include <set>

namespace plinova
{
// The multi-selection of a list view: selected row indices, the anchor of
// Shift ranges and the last row (the keyboard cursor, drawn as a bar).
// Lists clear it whenever they rebuild their rows.
struct ListSelection
{
    std::set<int> rows;
    int anchor = -1;
    int last = -1;

    bool contains (int row) const { return rows.count (row) > 0; }
    bool isEmpty() const noexcept { return rows.empty(); }
    int size() const noexcept { return (int) rows.size(); }
    // No rows, no anchor, no cursor.
    void clear();
    void selectOnly (int row);
    void toggle (int row);
    void extendTo (int row);
    void selectAll (int count);
    // Moves the cursor by delta within count rows; from nothing, Up reaches
    // the last row and Down the first. With extend the range from the anchor
    // is selected.
    void moveBy (int delta, int count, bool extend);
};
} // namespace plinova
