#pragma once

#include "model/SQLiteDatabase.h"
#include "residency/CueMeta.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace plinova
{
// A read-only connection to the media library database through which the
// planner side reads READY cue_meta rows. Opened once; a missing file leaves
// it closed and every read finds nothing. Queries of all users are
// serialised by its mutex.
class CueMetaConnection
{
public:
    static constexpr int32_t readyStatus = 1;
    static constexpr int32_t currentMetaVersion = 2;

    CueMetaConnection() = default;

    // Opens the file read-only when it exists as a file; answers isOpen().
    bool open (const juce::File& mediaDatabase);
    bool isOpen() const;
    // Lets go of the file (library reset, backup); open() may follow.
    void close();

    // The READY row of the current layout for that key; found false for a
    // closed connection, an empty key, a failed prepare or no such row.
    CueMeta readReadyRow (const juce::String& mediaKey);

private:
    mutable std::mutex mutex_;
    SQLiteDatabase database_;
    bool open_ = false;
};
} // namespace plinova
