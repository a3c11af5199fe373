/*
 * Makes new Set files under random names, either from the live model or from an existing file.
 * Both ways build the file under a ".tmp" name in the target folder, check it by loading it back,
 * close the database and only then rename it. A file under its final name has therefore passed the
 * checks, and the failure paths after the temporary file is made delete it.
 */
#include "setlifecycle/SetFileCopies.h"

#include "model/SQLiteSetStore.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"
#include "platform/ChildFileWithin.h"
#include "platform/RandomUuid.h"

namespace plinova
{
namespace
{
juce::File tempSiblingOf (const juce::File& target)
{
    return siblingFileWithin (target, target.getFileName() + ".tmp");
}
} // namespace

juce::String makeNewSetFileName()
{
    return "set_" + makeRandomUuid().removeCharacters ("-") + ".plinova";
}

juce::File writeModelToNewSetFile (const juce::File& folder, SetModel& model)
{
    if (! folder.isDirectory())
        return {};

    const auto target = childFileNamed (folder, makeNewSetFileName());
    const auto temp = tempSiblingOf (target);
    temp.deleteFile();

    bool ok = false;
    {
        SQLiteSetStore store;
        ok = store.open (temp, SQLiteSetStore::ReadWrite) && store.save (model)
             && store.db.exec ("UPDATE sets  SET stable_set_id = '', content_fingerprint = '';")
             && store.db.exec ("UPDATE banks SET stable_bank_id = '';");
        if (ok)
        {
            SetModel check;
            // Loads into a separate model and expects an empty id, which shows both that the file
            // reads back and that the clearing took effect.
            ok = store.loadInto (check) && check.stableSetId.isEmpty();
        }
        // Closed before the rename, so the database is no longer open under its temporary name.
        store.close();
    }
    if (ok)
        ok = temp.moveFileTo (target);
    if (! ok)
    {
        temp.deleteFile();
        return {};
    }
    return target;
}

AdoptedSetFile copySetFileIntoFolder (const juce::File& source, const juce::File& setsFolder)
{
    AdoptedSetFile result;
    const auto target = childFileNamed (setsFolder, makeNewSetFileName());
    const auto temp = tempSiblingOf (target);
    // VACUUM INTO fails on a target that already exists and is not empty.
    temp.deleteFile();

    bool copied = false;
    {
        SQLiteDatabase from;
        if (from.openReadOnly (source))
        {
            // The copy itself would run what the file's schema holds (a
            // CHECK, an index expression): a file from outside is held
            // against the program's own schema first.
            juce::String foreign;
            // Refuses only a file that has Set tables and for which a foreign schema item is
            // named. A file without Set tables passes here and is left to the load of the copy
            // below.
            if (SetFileSchema::holdsSetTables (from) && ! SetFileSchema::own().admits (from, foreign)
                && foreign.isNotEmpty())
            {
                result.error = source.getFileName() + " holds " + foreign + ", which Plinova never creates; it is not opened";
                return result;
            }
            auto vacuum = from.prepare ("VACUUM INTO ?1;");
            if (vacuum.isValid())
            {
                // Bound as a value, so quotes in the path need no escaping.
                vacuum.bindText (1, temp.getFullPathName());
                vacuum.step();
                // Success is judged by failed() after the step, since a VACUUM returns no rows to
                // look at.
                copied = ! vacuum.failed();
            }
        }
    }
    if (! copied || ! temp.existsAsFile())
    {
        result.error = "Could not copy \"" + source.getFileName() + "\" into the Sets folder";
        temp.deleteFile();
        return result;
    }

    {
        SQLiteSetStore store;
        SetModel model;
        const bool verified = store.open (temp, SQLiteSetStore::ReadWrite) && store.loadInto (model)
                              && model.stableSetId.isNotEmpty();
        if (! verified)
        {
            // The checks ran on the copy and name it; the operator chose the source.
            const auto reason = store.lastErrorMessage.isNotEmpty() ? store.lastErrorMessage
                                                                    : source.getFileName() + " carries no Set identity";
            // Turns a message about "set_12ab.plinova.tmp" into one about "gig.plinova", the name
            // the operator knows.
            result.error = reason.replace (temp.getFileName(), source.getFileName());
            result.unreadable = true;
            store.close();
            temp.deleteFile();
            return result;
        }
        result.stableSetId = model.stableSetId;
        result.displayName = model.displayName;
        result.contentFingerprint = model.contentFingerprint;
        store.close();
    }

    // The identity fields are already filled by now, so a failed rename shows in the empty file
    // and the error text, not in an empty stableSetId. It also leaves unreadable false, as the
    // copy itself did load.
    if (! temp.moveFileTo (target))
    {
        result.error = "Could not finalise the adopted Set file";
        temp.deleteFile();
        return result;
    }
    result.file = target;
    return result;
}
} // namespace plinova
