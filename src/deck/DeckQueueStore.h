#pragma once

#include "model/DeckQueueRow.h"

#include <vector>

namespace plinova::deck
{
// The deck's persistent queue. Stand-in interface: the rows; editing comes
// with the deck's own work.
class DeckQueueStore
{
public:
    virtual ~DeckQueueStore() = default;
    virtual const std::vector<DeckQueueRow>& items() const = 0;
};
} // namespace plinova::deck
