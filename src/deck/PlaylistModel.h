#pragma once

#include "model/DeckQueueRow.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace plinova
{
// The deck playlist rows as a change broadcaster. Stand-in: rows only.
class PlaylistModel : public juce::ChangeBroadcaster
{
public:
    void setRows (std::vector<DeckQueueRow> rows)
    {
        rows_ = std::move (rows);
        sendChangeMessage();
    }
    const std::vector<DeckQueueRow>& rows() const noexcept { return rows_; }

private:
    std::vector<DeckQueueRow> rows_;
};
} // namespace plinova
