/*
 * Creates a new Set under a temporary name and gives it the final name only after a successful
 * save and reload, so a half-written file never carries the final name. All failures leave through
 * one lambda that closes the store before it deletes the temporary file.
 */
#include "setlifecycle/UntitledSetFile.h"

#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "platform/ChildFileWithin.h"
#include "platform/RandomUuid.h"
#include "setlifecycle/SetNaming.h"

namespace plinova
{
namespace
{
juce::StringArray setNamesInFolder (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.plinova"))
    {
        juce::String stableSetId, fingerprint, name;
        SQLiteSetStore::readFileIdentity (file, stableSetId, fingerprint, name);
        // A file that yields no stored name still counts, under its file name.
        names.add (name.isNotEmpty() ? name : file.getFileNameWithoutExtension());
    }
    return names;
}
} // namespace

juce::File createUntitledSetFile (const juce::File& folder, juce::String& error)
{
    error = {};
    const auto name = makeUniqueUntitledName (setNamesInFolder (folder));
    const auto target = childFileWithin (folder, "set_" + makeRandomUuid().removeCharacters ("-").toLowerCase() + ".plinova");
    const auto temp = siblingFileWithin (target, target.getFileName() + ".tmp");
    temp.deleteFile();

    SetModel model;
    model.reset();
    // Both are blanked here, and the check after saving refuses a file whose stable id is still
    // empty.
    model.stableSetId = {};
    model.contentFingerprint = {};
    model.setDisplayName (name);

    SQLiteSetStore store;
    // The message argument is built before this runs, so lastErrorMessage() is read while the
    // store is not yet closed.
    auto fail = [&] (const juce::String& text) {
        error = text;
        store.close();
        temp.deleteFile();
        return juce::File();
    };

    if (! store.open (temp, SQLiteSetStore::ReadWrite))
        return fail ("Could not create the Set file: " + store.db.lastErrorMessage());
    if (! store.save (model))
        return fail ("Could not initialise the Set: " + store.db.lastErrorMessage());

    SetModel check;
    if (! store.loadInto (check) || check.stableSetId.isEmpty())
        return fail ("Set verification failed: " + store.db.lastErrorMessage());

    store.close();
    if (! temp.moveFileTo (target))
        return fail ("Could not finalise the Set file");
    return target;
}
} // namespace plinova
