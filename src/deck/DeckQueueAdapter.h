#pragma once

#include "deck/DeckQueueStore.h"

namespace plinova
{
class MediaLibrary;

// The deck queue over the media library. Stand-in: holds the rows the
// library gave it.
class DeckQueueAdapter final : public deck::DeckQueueStore
{
public:
    explicit DeckQueueAdapter (MediaLibrary& library) : library_ (library) {}

    const std::vector<DeckQueueRow>& items() const override { return rows_; }
    void setRows (std::vector<DeckQueueRow> rows) { rows_ = std::move (rows); }

private:
    MediaLibrary& library_;
    std::vector<DeckQueueRow> rows_;
};
} // namespace plinova
