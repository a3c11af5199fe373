#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A part of the program that keeps a connection of its own to media.db (the
// preload planner's runtime reads cue_meta through one). The library tells it
// to close that connection before the file is deleted (Reset Library) or
// handed to a backup restore, and to reopen it once a reset has recreated the
// file. Both calls come on the message thread.
class IMediaDatabaseClient
{
public:
    virtual ~IMediaDatabaseClient() = default;

    virtual void closeMediaDatabase() = 0;
    virtual void reopenMediaDatabase (const juce::File& databaseFile) = 0;
};
} // namespace plinova
