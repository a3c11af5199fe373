/*
 * Builds an empty Set in a temporary database, checks it by reading it back, then renames it into
 * place and opens it for the caller. The final name therefore appears only after a first
 * successful check, and the returned fields are filled only after a second one.
 */
#include "setlifecycle/DraftCreation.h"

#include "model/SetModel.h"
#include "platform/ChildFileWithin.h"
#include "platform/RandomUuid.h"
#include "setlifecycle/SetNaming.h"

namespace plinova
{
DraftCreation createDraftSet (const juce::File& draftsFolder, juce::String& error)
{
    DraftCreation result;
    error = {};
    if (! draftsFolder.isDirectory())
        draftsFolder.createDirectory();
    if (! draftsFolder.isDirectory())
    {
        error = "Could not create the drafts folder";
        return result;
    }

    const auto file = childFileWithin (draftsFolder, makeRandomUuid() + ".plinova");
    juce::StringArray names;
    // File names are random, so the Set names in use are read from the files themselves.
    // Unreadable or nameless drafts are skipped, and a ".plinova.tmp" file does not match the
    // pattern.
    for (const auto& entry : juce::RangedDirectoryIterator (draftsFolder, false, "*.plinova", juce::File::findFiles))
    {
        juce::String id, fingerprint, name;
        if (SQLiteSetStore::readFileIdentity (entry.getFile(), id, fingerprint, name) && name.isNotEmpty())
            names.add (name);
    }
    const auto name = makeUniqueUntitledName (names);

    const auto temp = siblingFileWithin (file, file.getFileName() + ".tmp");
    temp.deleteFile();
    {
        SetModel model;
        model.reset();
        // Left empty because the first save supplies the id; both checks below fail if it is still
        // missing.
        model.stableSetId = {};
        model.setDisplayName (name);
        SQLiteSetStore store;
        if (! store.open (temp, SQLiteSetStore::ReadWrite))
            error = "Could not create the draft file: " + store.lastErrorMessage;
        else if (! store.save (model))
            error = "Could not initialise the draft: " + store.lastErrorMessage;
        else
        {
            SetModel check;
            if (! store.loadInto (check) || check.stableSetId.isEmpty())
                error = "Draft verification failed: " + store.lastErrorMessage;
        }
        // Closed before the rename, so the file is not moved while this connection holds it.
        store.close();
    }
    // The error test comes first, so a draft that failed its check is not moved.
    if (error.isEmpty() && ! temp.moveFileTo (file))
        error = "Could not finalise the draft file";
    if (error.isNotEmpty())
    {
        temp.deleteFile();
        return result;
    }

    auto store = std::make_unique<SQLiteSetStore>();
    if (! store->open (file, SQLiteSetStore::ReadWrite))
    {
        error = "Could not open the new draft: " + store->lastErrorMessage;
        file.deleteFile();
        return result;
    }
    SetModel loaded;
    if (! store->loadInto (loaded) || loaded.stableSetId.isEmpty())
    {
        error = "Draft open verification failed: " + store->lastErrorMessage;
        store->close();
        file.deleteFile();
        return result;
    }

    result.store = std::move (store);
    result.file = file;
    // Taken from what was read back, not from the model that was saved.
    result.stableSetId = loaded.stableSetId;
    result.name = loaded.displayName;
    return result;
}
} // namespace plinova
