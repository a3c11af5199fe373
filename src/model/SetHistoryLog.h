#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <vector>

namespace plinova
{
class SQLiteDatabase;

// The open Set's append-only history (table set_history_logs in the Set
// file), with its newest entries kept in memory for the history view.
// Message thread only. The history is advisory: a failed append is dropped
// silently and never blocks the operation that logs it.
class SetHistoryLog : public juce::ChangeBroadcaster
{
public:
    struct Entry
    {
        int32_t id = 0;
        juce::String eventType;
        juce::String eventMessage;
        juce::String detailsJson;
        juce::String createdAt;
    };

    static constexpr int maxEntries = 200;

    SetHistoryLog() = default;
    ~SetHistoryLog() override = default;

    // The open Set store's connection (not owned); null when no Set is open.
    SQLiteDatabase* connection = nullptr;

    // Adds one event (dotted type, message, JSON details or empty).
    void append (const juce::String& eventType, const juce::String& eventMessage, const juce::String& detailsJson);

    // Replaces the in-memory list with the newest rows of the file.
    void loadLatest();

    const std::vector<Entry>& getEntries() const noexcept { return entries; }

private:
    std::vector<Entry> entries;
};

// Details of an event: a compact one-line JSON object with the keys in the
// order they were added.
juce::String historyDetailsJson (const juce::NamedValueSet& details);
} // namespace plinova
