#pragma once

namespace plinova::deck
{
// The per-asset cue markers. Stand-in interface.
class DeckMarkerStore
{
public:
    virtual ~DeckMarkerStore() = default;
};
} // namespace plinova::deck
