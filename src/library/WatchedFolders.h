#pragma once

#include <juce_events/juce_events.h>

namespace plinova
{
class SQLiteDatabase;

// The library's watched folders. Stand-in until media.db is built: holds the
// database it is given and sends a change message when it changes.
class WatchedFolders : public juce::ChangeBroadcaster
{
public:
    void setDatabase (SQLiteDatabase* database)
    {
        database_ = database;
        sendChangeMessage();
    }
    SQLiteDatabase* database() const noexcept { return database_; }

private:
    SQLiteDatabase* database_ = nullptr;
};
} // namespace plinova
