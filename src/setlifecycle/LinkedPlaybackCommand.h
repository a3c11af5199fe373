#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// One command received from another instance ("stop_for_linked_playback").
struct LinkedPlaybackCommand
{
    enum class CommandType
    {
        Unknown = 0,
        StopForLinkedPlayback = 1
    };

    int schemaVersion = 1;
    CommandType commandType = CommandType::StopForLinkedPlayback;
    juce::int64 sequence = 0;
    juce::String sourceInstanceId;
    int sourceInstanceNumber = 0;
    juce::String targetInstanceId;
    juce::String coordinationGroup;
    juce::String reason;
    juce::int64 createdAt = 0;

    // The record of a JSON object (missing keys read as empty, 0 or type 0); the
    // default record when the value is not an object.
    static LinkedPlaybackCommand fromJson (const juce::var& json);
};

juce::String commandTypeName (LinkedPlaybackCommand::CommandType type);
bool parseCommandType (const juce::String& text);
} // namespace plinova
