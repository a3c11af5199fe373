#include "setlifecycle/SetTemporaryCopy.h"

#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "platform/ChildFileWithin.h"

namespace plinova
{
juce::File pickTemporaryCopyFile (const juce::File& setFile)
{
    const auto folder = setFile.getParentDirectory();
    const auto stem = setFile.getFileNameWithoutExtension();
    const auto extension = setFile.getFileExtension();

    // The copy's name is made from a name the folder holds, so it is joined
    // by the local rule: "A:Side.plinova" gets "A:Side copy.plinova".
    const auto first = childFileNamed (folder, stem + " copy" + extension);
    if (first == juce::File())
        return {};
    if (! first.exists())
        return first;
    for (int n = 2; n <= 99; ++n)
    {
        const auto candidate = childFileNamed (folder, stem + " copy (" + juce::String (n) + ")" + extension);
        if (! candidate.exists())
            return candidate;
    }
    return {};
}

TemporaryCopyFailure makeTemporarySetCopy (const juce::File& original, const juce::File& target, juce::String& detail)
{
    detail = {};
    {
        // The temporary sibling is deleted by its destructor unless it was moved over the target.
        juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
        {
            SQLiteDatabase source;
            if (! source.openReadOnly (original))
            {
                detail = source.lastErrorMessage();
                return TemporaryCopyFailure::Copy;
            }
            auto vacuum = source.prepare ("VACUUM INTO ?1;");
            vacuum.bindText (1, temp.getFile().getFullPathName());
            vacuum.step();
            if (! vacuum.isValid() || vacuum.failed() || ! temp.getFile().existsAsFile())
            {
                detail = source.lastErrorMessage();
                return TemporaryCopyFailure::Copy;
            }
        }
        if (! temp.overwriteTargetFileWithTemporary())
            return TemporaryCopyFailure::Finalise;
    }

    bool cleared = false;
    {
        SQLiteSetStore copy;
        if (copy.open (target, SQLiteSetStore::ReadWrite))
        {
            cleared = copy.db.exec ("UPDATE sets SET stable_set_id = '', content_fingerprint = '' WHERE id = 'main';");
            if (! cleared)
                detail = copy.db.lastErrorMessage();
        }
        else
        {
            detail = copy.lastErrorMessage;
        }
        copy.close();
    }
    juce::String stableSetId, fingerprint, name;
    if (cleared)
    {
        SQLiteSetStore::readFileIdentity (target, stableSetId, fingerprint, name);
        cleared = stableSetId.isEmpty() && fingerprint.isEmpty();
    }
    if (! cleared)
    {
        // A copy that kept the original's identity would take its place in the
        // Sets list: it must not stay.
        target.deleteFile();
        return TemporaryCopyFailure::ClearIdentity;
    }
    return TemporaryCopyFailure::None;
}
} // namespace plinova
