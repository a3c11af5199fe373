#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace plinova
{
// A source file as it was when an import of it was rejected: its canonical
// path key, its size and its modification time.
struct RejectedSource
{
    juce::String pathKey;
    int64_t sizeBytes = 0;
    int64_t modifiedMs = 0;
};

// The media library's record of the copies it set aside in the "bad media"
// folder: one small file per source in its hidden ".sources" folder, named by
// the SHA-256 of the source's path key, size and modification time, holding
// the copy's path below "bad media" as UTF-8 ("2024-05-02/Bed.wav"). A source
// that fails again unchanged while its copy is still there is not copied a
// second time. A record is only a hint: what it names is used only when it
// is a copy of the expected size in a day folder of "bad media".

// The copy recorded for the source: an existing regular file (not a link) of
// copyBytes bytes in a day folder ("yyyy-mm-dd") of badMediaFolder;
// juce::File() when nothing usable is recorded.
juce::File findRecordedRejectedCopy (const juce::File& badMediaFolder, const RejectedSource& source, int64_t copyBytes);

// Records `copy`, a file in a day folder of badMediaFolder, as the source's
// copy; false when it is not such a file or the record could not be written.
bool recordRejectedCopy (const juce::File& badMediaFolder, const RejectedSource& source, const juce::File& copy);
} // namespace plinova
