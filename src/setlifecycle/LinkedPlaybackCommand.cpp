/*
 * Reads a linked playback command from JSON and translates its type to and from text. One constant
 * serves both directions, so the written and the recognised name cannot drift apart.
 */
#include "setlifecycle/LinkedPlaybackCommand.h"

#include "setlifecycle/InstanceFiles.h"

namespace plinova
{
namespace
{
constexpr const char* stopCommandName = "stop_for_linked_playback";
}

juce::String commandTypeName (LinkedPlaybackCommand::CommandType type)
{
    // Any other type, Unknown included, gives an empty text.
    return type == LinkedPlaybackCommand::CommandType::StopForLinkedPlayback ? juce::String (stopCommandName) : juce::String();
}

bool parseCommandType (const juce::String& text)
{
    // The match is exact and case-sensitive.
    return text == stopCommandName;
}

LinkedPlaybackCommand LinkedPlaybackCommand::fromJson (const juce::var& json)
{
    using namespace instancefiles;
    LinkedPlaybackCommand command;
    // JSON that is not an object gives a default-constructed command, with no error reported.
    if (json.getDynamicObject() == nullptr)
        return command;

    command.schemaVersion = readInt (json, "schema_version");
    // An unrecognised or missing type does not end the reading: the command is marked Unknown and
    // its other fields are still filled, so the caller has to check the type.
    command.commandType = parseCommandType (readString (json, "command_type")) ? CommandType::StopForLinkedPlayback
                                                                               : CommandType::Unknown;
    command.sequence = readInt64 (json, "sequence");
    command.sourceInstanceId = readString (json, "source_instance_id");
    command.sourceInstanceNumber = readInt (json, "source_instance_number");
    command.targetInstanceId = readString (json, "target_instance_id");
    command.coordinationGroup = readString (json, "coordination_group");
    command.reason = readString (json, "reason");
    command.createdAt = parseTimeText (readString (json, "created_at"));
    return command;
}
} // namespace plinova
