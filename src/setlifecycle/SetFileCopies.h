#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class SetModel;

// A new file name for a Set that the program names itself: "set_" followed by
// the 32 lower-case hexadecimal digits of a new random UUID and ".plinova".
juce::String makeNewSetFileName();

// Writes the live model into a new Set file in the folder (through a ".tmp"
// sibling) with its identity cleared, so the copy shares no stable Set or
// Bank id with the file it came from; the ids are given anew at its next
// save. The copy is verified by loading it. Answers the new file, or an
// empty file on any failure (nothing left behind). The model is unchanged
// apart from the id a model without one gets from the first save.
juce::File writeModelToNewSetFile (const juce::File& folder, SetModel& model);

// An outside Set file copied into the Sets folder.
struct AdoptedSetFile
{
    juce::File file; // empty on failure
    juce::String stableSetId;
    juce::String displayName;
    juce::String contentFingerprint;
    juce::String error;
    // The copy was made but is no Set that opens (damaged, not a Set file):
    // `error` then says why, naming the source as a load of it would.
    bool unreadable = false;
};

// Copies the source into the folder as a new "set_<hex>.plinova": through
// SQLite's VACUUM INTO the ".tmp" sibling (never bytes of a database that
// may be live), then the copy is opened read-write (schema brought up to
// date), loaded and required to carry a stable Set id, and renamed. Every
// failure deletes the ".tmp" file and leaves the source untouched.
AdoptedSetFile copySetFileIntoFolder (const juce::File& source, const juce::File& setsFolder);
} // namespace plinova
