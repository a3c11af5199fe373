/*
 * Remembers which set-aside copy belongs to a rejected source. Both functions derive the record's
 * name from the source in the same way, so a lookup meets only what was recorded for an identical
 * path, size and time. The lookup then checks the recorded text and the file it names before
 * returning a copy.
 */
#include "library/RejectedMediaRecord.h"

#include "platform/ChildFileWithin.h"
#include "platform/OpenedRegularFile.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Text.h"

#include <juce_cryptography/juce_cryptography.h>

namespace plinova
{
namespace
{
    // A copy's path is a day folder and a file name: far below this.
    constexpr int64_t kMaxRecordBytes = 4096;

    juce::File recordFileFor (const juce::File& badMediaFolder, const RejectedSource& source)
    {
        // The line breaks keep the parts apart: size 12 with time 3 and size 1 with time 23 hash
        // differently. Changing this format orphans the existing records.
        const auto identity = (source.pathKey + "\n" + juce::String (source.sizeBytes) + "\n"
                               + juce::String (source.modifiedMs)).toStdString();
        return childFileWithin (badMediaFolder,
                                ".sources/" + juce::SHA256 (identity.data(), identity.size()).toHexString());
    }

    bool isDayFolderName (const juce::String& name)
    {
        if (name.length() != 10)
            return false;
        for (int i = 0; i < 10; ++i)
        {
            const auto c = name[i];
            // Only the shape is checked: "2024-99-99" passes, "2024-5-2" already failed on its
            // length.
            if (i == 4 || i == 7 ? c != '-' : ! juce::CharacterFunctions::isDigit (c))
                return false;
        }
        return true;
    }

    // "day/name" of a copy in a day folder of the bad-media folder.
    bool isCopyPath (const juce::String& relative)
    {
        const auto day = relative.upToFirstOccurrenceOf ("/", false, false);
        // Only the first slash splits, so "2024-05-02/a/b.wav" leaves "a/b.wav" for
        // isLocalFileName to judge.
        const auto name = relative.fromFirstOccurrenceOf ("/", false, false);
        return isDayFolderName (day) && isLocalFileName (name);
    }
} // namespace

juce::File findRecordedRejectedCopy (const juce::File& badMediaFolder, const RejectedSource& source, int64_t copyBytes)
{
    if (source.pathKey.isEmpty() || badMediaFolder == juce::File())
        return {};
    const auto record = recordFileFor (badMediaFolder, source);
    juce::MemoryBlock bytes;
    juce::String why;
    // An unreadable record counts as no record, and the reason in why is dropped.
    if (record == juce::File() || ! readWholeRegularFile (record, kMaxRecordBytes, bytes, why))
        return {};
    const auto relative = textFromUtf8 (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (! relative || ! isCopyPath (*relative))
        return {};
    const auto copy = childFileWithin (badMediaFolder, *relative);
    if (copy == juce::File() || copy.isSymbolicLink() || ! isRegularFile (copy) || copy.getSize() != copyBytes)
        return {};
    return copy;
}

bool recordRejectedCopy (const juce::File& badMediaFolder, const RejectedSource& source, const juce::File& copy)
{
    if (source.pathKey.isEmpty() || badMediaFolder == juce::File())
        return false;
    const auto relative = copy.getRelativePathFrom (badMediaFolder);
    if (! copy.isAChildOf (badMediaFolder) || ! isCopyPath (relative))
        return false;
    const auto record = recordFileFor (badMediaFolder, source);
    if (record == juce::File() || ! record.getParentDirectory().createDirectory())
        return false;
    const auto text = relative.toStdString();
    // replaceWithData writes a temporary file and swaps it in, so a failed write does not leave
    // half a record.
    return record.replaceWithData (text.data(), text.size());
}
} // namespace plinova
