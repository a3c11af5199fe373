/*
 * Keeps the selected rows of a list together with an anchor and a cursor, where -1 stands for
 * none. Selecting or toggling one row moves both to it, while extending moves only the cursor, so
 * repeated extensions all grow or shrink from the same anchor.
 */
#include "library/ListSelection.h"

#include <algorithm>

namespace plinova
{
void ListSelection::clear()
{
    rows.clear();
    anchor = -1;
    last = -1;
}

void ListSelection::selectOnly (int row)
{
    rows.clear();
    rows.insert (row);
    anchor = last = row;
}

void ListSelection::toggle (int row)
{
    if (! rows.erase (row))
        rows.insert (row);
    anchor = last = row;
}

void ListSelection::extendTo (int row)
{
    if (anchor < 0)
    {
        selectOnly (row);
        return;
    }
    rows.clear();
    for (int r = std::min (anchor, row); r <= std::max (anchor, row); ++r)
        rows.insert (r);
    last = row;
}

void ListSelection::selectAll (int count)
{
    rows.clear();
    if (count <= 0)
    {
        anchor = last = -1;
        return;
    }
    for (int r = 0; r < count; ++r)
        rows.insert (r);
    anchor = 0;
    last = count - 1;
}

void ListSelection::moveBy (int delta, int count, bool extend)
{
    if (count <= 0)
    {
        clear();
        return;
    }
    // Without a cursor the start lies just outside the list: with 5 rows, -1 starts from 5 and
    // lands on row 4, +1 starts from -1 and lands on row 0.
    const int start = last >= 0 ? last : (delta <= 0 ? count : -1);
    const int target = std::clamp (start + delta, 0, count - 1);
    if (extend)
    {
        if (anchor < 0)
            anchor = target;
        rows.clear();
        for (int r = std::min (anchor, target); r <= std::max (anchor, target); ++r)
            rows.insert (r);
        last = target;
        return;
    }
    selectOnly (target);
}
} // namespace plinova
