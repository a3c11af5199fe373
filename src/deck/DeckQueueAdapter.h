#pragma once

#include "deck/DeckQueueStore.h"
#include "model/DeckQueueRow.h"

#include <vector>

namespace plinova
{
class MediaLibrary;

// The deck queue store over the library's deck_queue table. The owner fills
// it once at start-up (load); from then on every change rewrites the whole
// table, and a failed write puts the rows back to the last saved list.
class DeckQueueAdapter final : public deck::DeckQueueStore
{
public:
    explicit DeckQueueAdapter (MediaLibrary& library) : library_ (library) {}

    // Reads the queue from the library; the rows read are also the saved state.
    bool load();
    const std::vector<DeckQueueRow>& rows() const noexcept { return rows_; }

    std::vector<deck::DeckQueueItem> items() const override;
    bool add (const juce::String& assetId) override;
    bool addMany (const juce::StringArray& assetIds) override;
    bool removeAt (int index) override;
    bool clear() override;
    bool move (int fromIndex, int toIndex) override;
    bool reorder (const std::vector<int32_t>& order) override;
    juce::File playableFile (const juce::String& assetId) const override;
    juce::String title (const juce::String& assetId) const override;

private:
    DeckQueueRow rowFor (const juce::String& assetId) const;
    bool persist();

    MediaLibrary& library_;
    std::vector<DeckQueueRow> rows_;
    std::vector<DeckQueueRow> savedRows_;
};
} // namespace plinova
