#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace plinova::deck
{
// What the deck panel shows for one queue row.
struct DeckQueueItem
{
    juce::String assetId;
    juce::String title;
    juce::String subtitle;
    double durationSeconds = 0.0;
    bool available = false;
};

// The deck's persistent, application-wide queue. Every change is written
// through at once; a failed write leaves the queue as last saved.
// Message thread only.
class DeckQueueStore
{
public:
    virtual ~DeckQueueStore() = default;

    virtual std::vector<DeckQueueItem> items() const = 0;
    virtual bool add (const juce::String& assetId) = 0;
    virtual bool addMany (const juce::StringArray& assetIds) = 0;
    virtual bool removeAt (int index) = 0;
    virtual bool clear() = 0;
    virtual bool move (int fromIndex, int toIndex) = 0;
    virtual bool reorder (const std::vector<int32_t>& order) = 0;
    virtual juce::File playableFile (const juce::String& assetId) const = 0;
    virtual juce::String title (const juce::String& assetId) const = 0;
};
} // namespace plinova::deck
