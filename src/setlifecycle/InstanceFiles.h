#pragma once

#include "platform/RealFolderHandle.h"

#include <juce_core/juce_core.h>

namespace plinova::instancefiles
{
// The conventions shared by the files through which instances on one machine see
// each other (session files, Set locks, command files, role profiles and the
// coordination log).

// A heartbeat older than this (now - heartbeat > 29999 ms) is stale.
constexpr juce::int64 staleAgeMs = 30000;

// The wall clock in milliseconds since the Unix epoch. Tests move it with an
// offset to stand for a later moment without waiting for it.
juce::int64 nowMs();
void setClockOffsetForTesting (juce::int64 offsetMs);

// ISO 8601 local time with milliseconds and "Z" or the UTC offset.
juce::String timeText (juce::int64 ms);
// Reads the form above (also without dividers or fraction); 0 when missing or unparsable.
juce::int64 parseTimeText (const juce::String& text);

bool isStale (juce::int64 heartbeatMs, juce::int64 now);

// Two computer names compared ignoring case; an empty name is this computer.
bool isSameHost (const juce::String& a, const juce::String& b);
juce::String computerName();

// Process liveness for ids of any width: ids of 0 or below, or beyond what the
// system can hold, are not alive.
bool isProcessAlive (juce::int64 pid);

// The single-line JSON text (a blank after each colon and comma).
juce::String toJsonLine (const juce::var& value);

// The JSON value of a file: its text up to the first zero byte, parsed. A void
// var when the file is missing, too large or does not parse.
juce::var readJsonFile (const juce::File& file);
// The same for a file of an open folder (a link by that name is not followed).
juce::var readJsonFileIn (const RealFolderHandle& folder, const juce::String& name);

// Writes the JSON line and one zero byte to a temporary sibling and replaces the
// target with it in one step; the temporary file never outlives the call. False
// for an empty target, or when the file cannot be written or replaced, with
// the system's error number in `error` when one is given. A durable write also
// syncs the file to disk before the replace.
bool writeJsonAtomically (const juce::File& target, const juce::var& value, bool durable = false, int* error = nullptr);

// Like writeJsonAtomically, but only when no file of the target's name exists:
// the complete temporary file is hard-linked to the name, which fails when the
// name is taken.
enum class ExclusiveWrite { created, exists, failed };
ExclusiveWrite writeJsonExclusively (const juce::File& target, const juce::var& value, int* error = nullptr);

// Object helpers for the readers: a missing key keeps the given default.
juce::String readString (const juce::var& object, const juce::Identifier& key, const juce::String& fallback = {});
juce::int64 readInt64 (const juce::var& object, const juce::Identifier& key, juce::int64 fallback = 0);
int readInt (const juce::var& object, const juce::Identifier& key, int fallback = 0);
} // namespace plinova::instancefiles
