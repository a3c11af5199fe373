// MainComponent: the two sidebars and the Set management behind the Sets list
// (rows, open, pin, order, rename, delete, restore, history).

#include "app/MainComponent.h"

#include "backup/RecentlyDeletedSetsComponent.h"
#include "backup/SetHistoryViewComponent.h"
#include "model/SetDisplayName.h"
#include "model/SQLiteDatabase.h"
#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/SetNaming.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ModalDialogLauncher.h"
#include "ui/WindowFirstShow.h"

namespace plinova
{
namespace
{
// Local time in ISO 8601 form with its offset. It stamps registry rows here, while history rows
// written by appendHistoryToClosedFile use SQLite's datetime('now'), which is UTC in another
// layout, so the two must not be compared as plain text.
juce::String nowIsoText() { return juce::Time::getCurrentTime().toISO8601 (true); }

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

// One Set file found by the background scan of the Sets folder.
struct SetFileDiscovery
{
    juce::File file;
    // Stays empty when the file is marked deleted or its identity could not be read. The scan's
    // apply step uses that to leave the file out of the registry.
    juce::String stableSetId;
    juce::String contentFingerprint;
    juce::String name;
    bool markedDeleted = false;
};

// Appends one history row to a Set file that is not open here, with a
// connection of its own. False when the row could not be written; a file that
// does not open is skipped (true).
bool appendHistoryToClosedFile (const juce::File& file, const juce::String& eventType, const juce::String& message,
                                const juce::String& detailsJson)
{
    // A connection of its own is used because setHistoryLog_ writes to the Set that is open here,
    // not to this file.
    SQLiteDatabase db;
    if (! db.open (file))
        return true;
    auto statement = db.prepare ("INSERT INTO set_history_logs (event_type, event_message, details_json, created_at) "
                                 "VALUES (?1, ?2, ?3, datetime('now'));");
    bool ok = statement.isValid();
    if (ok)
    {
        statement.bindText (1, eventType);
        statement.bindText (2, message);
        statement.bindText (3, detailsJson);
        statement.step();
        ok = ! statement.failed();
    }
    // The statement is released before its connection is closed, because SQLite does not fully
    // close a connection that still has an unfinalised statement.
    statement = {};
    db.close();
    return ok;
}
} // namespace

// What a confirmed delete works on, captured when the question was asked.
struct MainComponent::SidebarDeleteRequest
{
    juce::File file;
    // Decided when the question is asked and carried through the whole delete. It chooses between
    // closing the Set first and working on a file that is not open.
    bool isOpen = false;
    juce::String name;
    // True when the file cannot carry a deleted mark. Such a Set is only taken off the list, and
    // its file is not written to.
    bool damaged = false;
    // Set only on the damaged path, when a registry row with the same path exists. While it is
    // false, foundRow holds nothing of use.
    bool found = false;
    SetsRegistry::Entry foundRow;
};

// --- wiring and layout ---------------------------------------------------------

void MainComponent::wireSidebars()
{
    // The state is flipped first, so that both the layout and the stored setting are taken from
    // the new value.
    sidebar_.onToggleCollapsed = [this] {
        sidebar_.setCollapsed (! sidebar_.isCollapsed());
        resized();
        settings_.setBool ("sidebar.collapsed", sidebar_.isCollapsed());
    };
    wireLibraryWidget (sidebar_.libraryWidget());
    sidebar_.adoptLibraryWidgetCallbacks();
    sidebar_.setPadAssetLookup ([this] (int bankIndex, int slot) { return padAssetLookup (bankIndex, slot); });

    sidebar_.onOpenSet = [this] (const juce::File& file) { openSetFromSidebar (file); };
    // Compares full paths, and an empty current path means that no Set file is open. The actions
    // below copy this lambda, since the local is gone once wireSidebars returns.
    auto isOpenSet = [this] (const juce::File& file) {
        return currentSetFile_.isNotEmpty() && file.getFullPathName() == currentSetFile_;
    };
    // Duplicating goes through the Save As flow, which works on the open Set. For that reason a
    // row that is not open gets a message instead.
    sidebar_.onDuplicateSet = [this, isOpenSet] (const juce::File& file) {
        if (isOpenSet (file))
            saveSetAsThen ({});
        else
            showStatusMessage ("Open this Set before duplicating it.");
    };
    sidebar_.onImportIntoSet = [this, isOpenSet] (const juce::File& file) {
        if (isOpenSet (file))
            importSetPackage();
        else
            showStatusMessage ("Open this Set before importing a package into it.");
    };
    sidebar_.onExportSet = [this, isOpenSet] (const juce::File& file) {
        if (isOpenSet (file))
            exportSetPackage();
        else
            showStatusMessage ("Open this Set before exporting it.");
    };
    sidebar_.onNewSet = [this] { newSet(); };
    sidebar_.onSetSettings = [this] (const juce::File& file) { openSetSettingsDialog (file); };
    sidebar_.onRenameSet = [this] (const juce::File& file, const juce::String& name) { renameSetFromSidebar (file, name); };
    sidebar_.onPinChanged = [this] (const juce::String& id, bool pinned) { pinSetFromSidebar (id, pinned); };
    sidebar_.onOrderChanged = [this] (const juce::StringArray& ids) { reorderSetsFromSidebar (ids); };
    // The list pulls its rows through this provider, so code that changes the registry only has to
    // call refresh() on the list.
    sidebar_.setsList().setRowProvider ([this] { return setsListRows(); });

    rightSidebar_.onCollapsedChanged = [this] (bool collapsed) {
        settings_.setBool ("sidebar.right.collapsed", collapsed);
        resized();
    };
    rightSidebar_.onSwapRequested = [this] { toggleSidebarSwap(); };
    rightSidebar_.onFilesDropped = [this] (const juce::StringArray& paths) {
        // The deck's import of desktop drops takes these over when it lands.
        juce::Logger::writeToLog ("[deck.drop] os files=" + juce::String (paths.size()));
        rightSidebar_.deckPanel().onFilesDroppedOnDeck ? rightSidebar_.deckPanel().onFilesDroppedOnDeck (paths)
                                                 : showStatusMessage ("Dropping files on the deck is not available yet");
    };
}

// The left sidebar's flag is the reference and the right one gets the opposite value. Starting
// from an unswapped state, sidebar_ becomes true, rightSidebar_ false, and true is what the
// settings store.
void MainComponent::toggleSidebarSwap()
{
    const bool swapped = ! sidebar_.isSwapped();
    sidebar_.setSwapped (swapped);
    rightSidebar_.setSwapped (! swapped);
    rightSidebar_.swapButton().setActive (swapped);
    resized();
    repaint();
    settings_.setBool ("sidebar.sidebars.swapped", swapped);
}

// --- rows ---------------------------------------------------------------------

std::vector<SetsListComponent::Row> MainComponent::setsListRows()
{
    // Rows prepared by refreshSidebarSetsListAsync are handed out once. Clearing the flag sends
    // the next call down the other path, which checks the folder and reads the registry again;
    // otherwise later pins, renames or deletes would not show.
    if (pendingSidebarRowsReady_)
    {
        pendingSidebarRowsReady_ = false;
        return std::exchange (pendingSidebarRows_, {});
    }
    adoptSetFilesFromSetsFolder();
    return collectSidebarSetRows();
}

// Brings Set files lying in the default Sets folder into the registry, so that they show up
// without having been opened. Files are filtered by stamp, then by deleted mark, then by a
// readable identity, and the rest are recorded in one call. It runs synchronously inside the
// list's row request, which is why unchanged files have to be cheap.
void MainComponent::adoptSetFilesFromSetsFolder()
{
    const auto folder = getDefaultSetsFolder();
    if (! folder.isDirectory())
        return;
    // A file read before and unchanged since (itself and its -wal sibling) is
    // not read again: list refreshes after edits, pins and reorders stay within
    // a tick. The scan after every Set load reads every file regardless.
    auto stampOf = [] (const juce::File& file) {
        const auto wal = siblingFileWithin (file, file.getFileName() + "-wal");
        // The -wal values matter because SQLite in WAL mode puts committed changes there first,
        // leaving the main file's size and time as they were. A missing -wal gives zeros, so its
        // appearance or removal also changes the stamp.
        return std::array<juce::int64, 4> { file.getSize(), file.getLastModificationTime().toMilliseconds(), wal.getSize(),
                                            wal.getLastModificationTime().toMilliseconds() };
    };
    // Without the registry nothing is adopted, so nothing is remembered.
    if (! setsRegistry_.isOpen())
        return;
    // Built afresh on each pass and swapped in at the end, so files that have left the folder are
    // forgotten and would be read again if they came back.
    std::map<juce::String, std::array<juce::int64, 4>> seen;
    std::vector<SetsRegistry::InPlaceRecord> records;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.plinova"))
    {
        const auto path = file.getFullPathName();
        const auto stamp = stampOf (file);
        // Stored before the checks below, so a file that is marked deleted or has no readable
        // identity is remembered too. It is not opened again until its stamp changes.
        seen[path] = stamp;
        if (auto known = adoptedSetFileStamps_.find (path); known != adoptedSetFileStamps_.end() && known->second == stamp)
            continue;
        if (SQLiteSetStore::isFileMarkedDeleted (file))
            continue;
        juce::String stableSetId, fingerprint, name;
        // A file without a stable id cannot be tied to a registry row, so it is passed over even
        // when the rest of its identity was read.
        if (! SQLiteSetStore::readFileIdentity (file, stableSetId, fingerprint, name) || stableSetId.isEmpty())
            continue;
        records.push_back ({ path, stableSetId, name, fingerprint });
    }
    setsRegistry_.recordOpenedInPlace (records);
    // Replaced only after the records were handed to the registry. If nothing changed since the
    // last pass, every file matches its stamp and the record list above was empty.
    adoptedSetFileStamps_ = std::move (seen);
}

// Turns registry entries into list rows in the order listForSidebar gives them. It does not scan
// the folder, so new files must have been recorded beforehand. A closed registry gives an empty
// list.
std::vector<SetsListComponent::Row> MainComponent::collectSidebarSetRows()
{
    std::vector<SetsListComponent::Row> rows;
    if (! setsRegistry_.isOpen())
        return rows;
    for (const auto& entry : setsRegistry_.listForSidebar())
    {
        SetsListComponent::Row row;
        row.file = entry.file;
        // An entry with no stored name is shown under its file name, so "Live.plinova" appears as
        // "Live".
        row.displayName = entry.displayName.isNotEmpty() ? entry.displayName : entry.file.getFileNameWithoutExtension();
        row.stableSetId = entry.stableSetId;
        // An entry whose file is gone stays in the list and is only flagged, so the user can still
        // see that the Set existed.
        row.isMissing = ! entry.file.existsAsFile();
        row.pinned = entry.pinned;
        rows.push_back (std::move (row));
    }
    return rows;
}

// Does the slow part, opening every Set file in the folder, on a pool thread and then applies the
// result on the message thread. Registry, pending rows and list are touched only in that second
// step. Unlike adoptSetFilesFromSetsFolder it neither consults nor updates the stamps.
void MainComponent::refreshSidebarSetsListAsync()
{
    const auto folder = getDefaultSetsFolder();
    // Numbers each request so that only the newest is applied. If requests 4 and 5 are both under
    // way, the result of 4 finds the counter at 5 and is dropped, whichever finishes first.
    const uint32_t generation = ++sidebarDiscoverGeneration_;
    // The job works on copies of the folder and generation. The weak reference is only carried
    // through and is not examined until the callback runs on the message thread, where the
    // component may already be gone.
    setsListPool_.addJob ([safe = juce::WeakReference<MainComponent> (this), folder, generation] {
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        std::vector<SetFileDiscovery> found;
        if (folder.isDirectory())
        {
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.plinova"))
            {
                SetFileDiscovery discovery;
                discovery.file = file;
                discovery.markedDeleted = SQLiteSetStore::isFileMarkedDeleted (file);
                // A read that fails part way could leave some fields filled, so all three are
                // cleared and the file counts as having no identity.
                if (! discovery.markedDeleted
                    && ! SQLiteSetStore::readFileIdentity (file, discovery.stableSetId, discovery.contentFingerprint, discovery.name))
                    discovery.stableSetId = discovery.contentFingerprint = discovery.name = {};
                found.push_back (std::move (discovery));
            }
        }
        const double discoverMs = juce::Time::getMillisecondCounterHiRes() - t0;
        juce::MessageManager::callAsync ([safe, found = std::move (found), generation, discoverMs] {
            if (safe == nullptr || safe->sidebarDiscoverGeneration_.load() != generation)
                return;
            const double applyStart = juce::Time::getMillisecondCounterHiRes();
            std::vector<SetsRegistry::InPlaceRecord> records;
            for (const auto& d : found)
                if (! d.markedDeleted && d.stableSetId.isNotEmpty())
                    records.push_back ({ d.file.getFullPathName(), d.stableSetId, d.name, d.contentFingerprint });
            // Files marked deleted or lacking an id were filtered out just above, so a scan does
            // not record a deleted Set as opened again.
            safe->setsRegistry_.recordOpenedInPlace (records);
            // The rows and their flag must be in place before refresh(), so that setsListRows
            // returns them instead of checking the folder on the message thread.
            safe->pendingSidebarRows_ = safe->collectSidebarSetRows();
            safe->pendingSidebarRowsReady_ = true;
            safe->sidebarAppliedGeneration_ = generation;
            safe->sidebar_.setsList().refresh();
            const double applyMs = juce::Time::getMillisecondCounterHiRes() - applyStart;
            juce::Logger::writeToLog ("[sidebar-discover] gen=" + juce::String (generation) + " files=" + juce::String ((int) found.size())
                                      + " discoverMs(offMT)=" + juce::String (discoverMs, 2)
                                      + " applyMs(MT)=" + juce::String (applyMs, 2));
        });
    });
}

// --- list actions ------------------------------------------------------------------

void MainComponent::openSetFromSidebar (const juce::File& file)
{
    // Selecting the Set that is already open does nothing, and a second choice is ignored while a
    // load is still running.
    if (file.getFullPathName() == currentSetFile_ || setLoadInProgress_)
        return;
    // The answer may come after this component is gone, hence the weak reference. The file is
    // captured by value for the same reason.
    confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this), file] {
        if (safe == nullptr)
            return;
        // The load's deferred tail refreshes the Sets list.
        safe->openWithDuplicateCheck (file);
    });
}

// Writes the pin straight to the registry row. The list is refreshed even when nothing was
// written, so that it shows the stored state and not the state the user clicked.
void MainComponent::pinSetFromSidebar (const juce::String& stableSetId, bool pinned)
{
    if (setsRegistry_.isOpen() && stableSetId.isNotEmpty())
    {
        auto statement = setsRegistry_.database().prepare ("UPDATE sets SET pinned = ?1, updated_at = ?2 WHERE stable_set_id = ?3;");
        statement.bindInt (1, pinned ? 1 : 0);
        statement.bindText (2, nowIsoText());
        statement.bindText (3, stableSetId);
        statement.step();
    }
    sidebar_.setsList().refresh();
}

// Stores each id's index as its sidebar position, within one transaction so that a half-written
// order is not seen. Empty ids are skipped but still use up an index: for A, empty, B, the stored
// values are A = 0 and B = 2. Gaps do no harm, because only the relative order counts.
void MainComponent::reorderSetsFromSidebar (const juce::StringArray& stableSetIds)
{
    if (setsRegistry_.isOpen() && ! stableSetIds.isEmpty())
    {
        auto& db = setsRegistry_.database();
        // Takes the write lock before the first update. If that fails, no row is changed and the
        // refresh below brings back the stored order.
        if (db.beginImmediate())
        {
            const auto now = nowIsoText();
            auto statement = db.prepare ("UPDATE sets SET sidebar_order = ?1, updated_at = ?2 WHERE stable_set_id = ?3;");
            for (int i = 0; i < stableSetIds.size(); ++i)
            {
                if (stableSetIds[i].isEmpty())
                    continue;
                // One prepared statement serves all rows, and it has to be reset before new values
                // can be bound to it.
                statement.reset();
                statement.bindInt (1, i);
                statement.bindText (2, now);
                statement.bindText (3, stableSetIds[i]);
                statement.step();
            }
            statement = {};
            db.commit();
        }
    }
    sidebar_.setsList().refresh();
}

// Returns a phrase for the user when another live instance holds the file's lock, and an empty
// string when it is free to use. No holder, this instance as holder and a stale lock all count as
// free. Callers test the string for emptiness and put it into their messages.
juce::String MainComponent::otherInstanceHoldingSetFile (const juce::File& file) const
{
    const auto& locks = instanceLayer_.locks;
    const auto holder = locks.readLock (file);
    if (holder.instanceId.isEmpty() || holder.instanceId == instanceLayer_.identity.instanceId() || locks.isStale (holder))
        return {};
    return "open in Instance " + juce::String (holder.instanceNumber);
}

// Takes one of two paths. The open Set is renamed in the model and saved in the usual way, while a
// closed one has the name written into its file and then into the registry. A name that is empty
// after cleaning is ignored without a message.
void MainComponent::renameSetFromSidebar (const juce::File& file, const juce::String& newName)
{
    const auto name = cleanSetDisplayName (newName);
    if (name.isEmpty() || file == juce::File())
        return;

    if (file.getFullPathName() == currentSetFile_ && setStore_.isOpen())
    {
        if (blockIfNotWritable ("set.rename"))
            return;
        setModel_.setDisplayName (name);
        setModel_.sendChangeMessage();
        markDirty();
        // The refresh runs whether or not the save succeeded, so the list ends up showing the name
        // the registry holds.
        saveSetThen ([safe = juce::WeakReference<MainComponent> (this)] (bool) {
            if (safe != nullptr)
                safe->sidebar_.setsList().refresh();
        });
        return;
    }

    // The same string carries the lock refusal or the write error. Because of the short circuit
    // below, a file held by another instance is not written to.
    juce::String error = otherInstanceHoldingSetFile (file);
    juce::String stableSetId;
    const bool ok = error.isEmpty() && SQLiteSetStore::writeDisplayNameToFile (file, name, error, &stableSetId);
    if (! ok)
    {
        showStatusMessage ("Could not rename " + displayNameForSetFile (file) + (error.isNotEmpty() ? " (" + error + ")" : juce::String()));
        juce::Logger::writeToLog ("sets_sidebar.rename_failed " + file.getFileName() + " " + error);
        return;
    }
    // The registry is left alone when the file has no id to look up or is a draft, and both count
    // as up to date. A failed registry rename does not undo the name already in the file; it only
    // changes the message.
    const bool registryUpToDate = stableSetId.isEmpty() || isDraftSetFile (file) || setsRegistry_.rename (stableSetId, name);
    sidebar_.setsList().refresh();
    showStatusMessage (registryUpToDate ? "Renamed to " + quoted (name)
                                        : juce::String ("Renamed, but the Set list couldn't be updated (it refreshes when the Set is next opened)."));
}

// --- deleting Sets ---------------------------------------------------------------------

bool MainComponent::clearSetTriggerFirst (const juce::String& stableSetId, std::optional<SetTriggerBinding>& removed)
{
    // Clears the Set's trigger key ahead of a delete and hands the old binding back, so the caller
    // can restore it if a later step fails. Having nothing to clear is success, with removed left
    // empty. False means the removal failed and the caller must stop.
    if (stableSetId.isEmpty())
        return true;
    for (const auto& binding : setTriggers_)
        if (binding.setId == stableSetId)
        {
            // Copied before the removal, since binding refers to an element of the list being
            // searched. Returning straight after also avoids continuing the loop over a changed
            // list.
            removed = binding;
            return removeSetTrigger (stableSetId);
        }
    return true;
}

// Works out what kind of delete this is, asks the user, and passes the captured request to
// removeDamagedSetFromList or deleteSetAfterConfirmation. Nothing is changed before the answer. If
// the file has already gone, only the list is refreshed.
void MainComponent::confirmDeleteSetFile (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        sidebar_.setsList().refresh();
        return;
    }

    SidebarDeleteRequest request;
    request.file = file;
    request.isOpen = setStore_.isOpen() && file.getFullPathName() == currentSetFile_;
    const auto rows = setsRegistry_.isOpen() ? setsRegistry_.listForSidebar() : std::vector<SetsRegistry::Entry>();
    // A file whose deleted mark cannot be read, or that has no place for one,
    // cannot be moved to Recently Deleted.
    request.damaged = ! request.isOpen
                      && (SQLiteSetStore::probeFileDeletedState (file) == 2 || ! SQLiteSetStore::hasDeletedMarkColumn (file));
    if (request.damaged)
    {
        request.name = file.getFileNameWithoutExtension();
        // Matched by path, because the stable id inside a damaged file may not be readable. The
        // row supplies the id and the name known to the registry.
        for (const auto& row : rows)
            if (row.file.getFullPathName() == file.getFullPathName())
            {
                request.found = true;
                request.foundRow = row;
                if (row.displayName.isNotEmpty())
                    request.name = row.displayName;
                break;
            }
    }
    else
    {
        request.name = displayNameForSetFile (file);
        // With the registry closed there are no rows, so the delete is refused here as well. The
        // check applies only to Sets that can be marked deleted; taking a damaged one off the list
        // is not held to it.
        if (rows.size() <= 1)
        {
            showAlertPlaced (juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::InfoIcon)
                                 .withTitle ("Plinova")
                                 .withMessage ("This is your only Set - it can't be deleted.\n\n"
                                               "Add a new Set first (Sets > New Set),\nthen delete this one.")
                                 .withButton ("OK"));
            return;
        }
    }

    const juce::String note ("The set is marked deleted and hidden from the list. The .plinova file stays on disk and any "
                             "audio files it references are left untouched. Use Recently Deleted to restore.");
    juce::String title, message, confirm ("Delete");
    if (request.damaged)
    {
        title = "Remove damaged set from list?";
        message = "Remove " + quoted (request.name)
                  + " from the Set list?\n\nPlinova cannot verify this Set database, so it cannot be moved to Recently "
                    "Deleted. The .plinova file stays on disk and any audio files it references are left untouched.";
        confirm = "Remove";
    }
    else if (request.isOpen)
    {
        title = "Delete this set?";
        message = "Close and delete " + quoted (request.name) + "?\n\n" + note;
    }
    else
    {
        title = "Delete set?";
        message = "Delete " + quoted (request.name) + "?\n\n" + note;
    }
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, title, message,
                               { CustomConfirmDialog::Button (confirm), CustomConfirmDialog::Button ("Cancel") },
                               [safe = juce::WeakReference<MainComponent> (this), request] (int result) {
                                   // Result 0 is the first button, Delete or Remove. Cancel and
                                   // every other result leave the Set as it is.
                                   if (safe == nullptr || result != 0)
                                       return;
                                   if (request.damaged)
                                       safe->removeDamagedSetFromList (request);
                                   else
                                       safe->deleteSetAfterConfirmation (request);
                               });
}

// Takes the entry off the list without writing to the Set file. The trigger key goes first,
// because a failed settings write can then stop the removal while the registry is still untouched.
void MainComponent::removeDamagedSetFromList (const SidebarDeleteRequest& request)
{
    const auto stableSetId = request.found ? request.foundRow.stableSetId : juce::String();
    const auto name = request.found && request.foundRow.displayName.isNotEmpty() ? request.foundRow.displayName : request.name;

    std::optional<SetTriggerBinding> removedTrigger;
    if (! clearSetTriggerFirst (stableSetId, removedTrigger))
    {
        showStatusMessage ("Couldn't clear the damaged Set's trigger key (settings write failed). The Set was NOT removed. Try again.");
        return;
    }

    const auto result = setsRegistry_.removeFromSidebar (request.file, stableSetId);
    if (result.ok)
    {
        // The id reported by the registry is preferred; the one captured from the row is the
        // fallback. With neither, there is no media usage to look up and the step is skipped.
        const auto usageId = result.stableSetId.isNotEmpty() ? result.stableSetId : stableSetId;
        if (usageId.isNotEmpty())
            mediaLibrary_.clearSetMediaUsage (usageId);
        sidebar_.setsList().refresh();
        showStatusMessage ("Removed damaged Set " + quoted (name) + " from the list. The .plinova file was left on disk.");
        return;
    }
    // The entry is still listed, so its trigger key is put back.
    if (removedTrigger.has_value())
        takeSetTriggerChord (*removedTrigger);
    showStatusMessage ("Could not remove the damaged Set from the list. Check disk permissions and try again.");
}

// Deletes in a fixed order: clear the trigger key, close the Set if it is open, mark the file,
// mark the registry row, then clean up. When a step fails, the earlier ones are undone as far as
// possible and an open Set is loaded again. The file itself stays on disk throughout.
void MainComponent::deleteSetAfterConfirmation (const SidebarDeleteRequest& request)
{
    const auto& file = request.file;
    const bool isOpen = request.isOpen;
    const auto& name = request.name;

    // Counted again because the list may have changed while the question was on screen.
    if (! setsRegistry_.isOpen() || setsRegistry_.listForSidebar().size() <= 1)
    {
        showStatusMessage ("This is your only Set - it can't be deleted.");
        return;
    }

    // Another live instance holds this Set for writing: marking it deleted
    // under that instance would hide a Set that is still being edited.
    if (! isOpen)
        if (const auto holder = otherInstanceHoldingSetFile (file); holder.isNotEmpty())
        {
            showStatusMessage ("Could not delete " + name + " (" + holder + ")");
            juce::Logger::writeToLog ("[set.delete] refused file=" + file.getFileName() + " " + holder);
            return;
        }

    juce::String stableSetId;
    // The open Set's id is already in the model. For a closed Set it has to be read from the file,
    // and a failed read ends the delete, since its trigger key could not be found without the id.
    if (isOpen)
        stableSetId = setModel_.stableSetId;
    else
    {
        juce::String fingerprint, storedName;
        if (! SQLiteSetStore::readFileIdentity (file, stableSetId, fingerprint, storedName))
        {
            showStatusMessage ("Couldn't read the Set to clear its trigger key. The Set was NOT deleted. Try again.");
            return;
        }
    }

    std::optional<SetTriggerBinding> removedTrigger;
    if (! clearSetTriggerFirst (stableSetId, removedTrigger))
    {
        showStatusMessage ("Couldn't clear the Set's trigger key (settings write failed). The Set was NOT deleted. Try again.");
        return;
    }

    // Stopped before the store is closed below, so that the countdown does not run out while no
    // Set is open.
    editState_.stopAutoSaveCountdown();

    if (isOpen)
    {
        // Logged first, while the Set's own database is still connected. The log then drops its
        // connection before the store is reset, so it does not keep using a database that has been
        // closed.
        setHistoryLog_.append ("set.deleted", file.getFileName(), {});
        resetPlaybackStateForSetSwitch();
        setHistoryLog_.connection = nullptr;
        setStore_.reset();
        currentSetFile_ = {};
    }

    juce::String error, fileStableId;
    const bool marked = SQLiteSetStore::markFileDeleted (file, error, fileStableId);
    const juce::String triggerSuffix (" Its trigger key could not be restored; re-add it in Set Settings.");

    if (! marked)
    {
        // Without a removed trigger there is nothing to restore and this counts as success. The
        // suffix is added only when a key was cleared and could not be taken back.
        const bool triggerBack = ! removedTrigger.has_value() || takeSetTriggerChord (*removedTrigger);
        const auto suffix = triggerBack ? juce::String() : triggerSuffix;
        if (isOpen)
        {
            showAlertPlaced (juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                 .withTitle ("Plinova")
                                 .withMessage ("Could not delete " + quoted (name)
                                               + (error.isNotEmpty() ? " (" + error + ")" : juce::String (".")) + suffix)
                                 .withButton ("OK"));
            // The store was reset above, so the Set has to be loaded from its file again to return
            // the user to where they were.
            loadSetFile (file, false, nullptr, SetLoadRecovery::Normal);
        }
        else
        {
            showStatusMessage ("Could not delete " + name + (error.isNotEmpty() ? " (" + error + ")" : juce::String()) + suffix);
        }
        sidebar_.setsList().refresh();
        return;
    }

    bool registryOk = true;
    // A file without an id has no registry row to update, so the result stays true. With an id it
    // starts as false and turns true only once the update has run without an error.
    if (fileStableId.isNotEmpty())
    {
        registryOk = false;
        if (setsRegistry_.isOpen())
        {
            // COALESCE keeps an existing deletion time. A row already deleted at time A keeps A in
            // deleted_at and gets the present time only in updated_at, whereas a row with NULL
            // gets the present time in both.
            auto statement = setsRegistry_.database().prepare (
                "UPDATE sets SET deleted_at = COALESCE(deleted_at, ?1), updated_at = ?1 WHERE stable_set_id = ?2;");
            if (statement.isValid())
            {
                statement.bindText (1, nowIsoText());
                statement.bindText (2, fileStableId);
                statement.step();
                registryOk = ! statement.failed();
            }
        }
    }

    if (! registryOk)
    {
        juce::String restoreError, restoredId;
        // Takes the mark off the file again, so that file and registry agree that the Set still
        // exists.
        const bool rolledBack = SQLiteSetStore::restoreDeletedFile (file, restoreError, restoredId);
        auto text = rolledBack ? juce::String ("Couldn't update the Set list (registry write failed). The Set was NOT deleted. Try again.")
                               : juce::String ("Couldn't update the Set list, and couldn't roll back the delete. The list may be out of sync until restart.");
        // The key is given back only if the rollback worked, because otherwise the file is still
        // marked deleted. So a cleared key together with a failed rollback always adds the suffix.
        const bool triggerBack = ! removedTrigger.has_value() || (rolledBack && takeSetTriggerChord (*removedTrigger));
        if (! triggerBack)
            text += triggerSuffix;
        if (isOpen)
        {
            showAlertPlaced (juce::MessageBoxOptions()
                                 .withIconType (juce::MessageBoxIconType::WarningIcon)
                                 .withTitle ("Plinova")
                                 .withMessage (text)
                                 .withButton ("OK"));
            loadSetFile (file, false, nullptr, SetLoadRecovery::Normal);
        }
        else
        {
            showStatusMessage (text);
        }
        sidebar_.setsList().refresh();
        return;
    }

    // Left until both marks are in place, since the failure paths above have no step to rebuild
    // the usage records.
    if (fileStableId.isNotEmpty())
        mediaLibrary_.clearSetMediaUsage (fileStableId);

    if (isOpen)
    {
        // The lock is given up only now, because both failure paths above load this same file
        // again.
        instanceLayer_.locks.release (file);
        if (lockedSetFile_ == file)
            lockedSetFile_ = juce::File();
        // The next existing listed Set takes its place (a load that fails
        // recovers to a committed untitled Set), else a new untitled Set;
        // loaded at once, not through the loader thread, so that an edit on
        // the closed Set's pads still on screen cannot cancel it.
        bool opened = false;
        // Takes the first suitable row in list order. The file's own mark is checked as well as
        // the registry, since a Set can be marked deleted on disk while its row is still listed.
        for (const auto& row : setsRegistry_.listForSidebar())
            if (row.file.getFullPathName() != file.getFullPathName() && row.file.existsAsFile()
                && ! SQLiteSetStore::isFileMarkedDeleted (row.file))
            {
                loadSetFile (row.file, false, nullptr, SetLoadRecovery::Normal);
                opened = true;
                break;
            }
        if (! opened)
            openCommittedUntitledSet (true);
    }

    showStatusMessage ((isOpen ? "Removed " : "Deleted ") + name);

    juce::NamedValueSet details;
    details.set ("file_path", file.getFullPathName());
    details.set ("file_name", file.getFileName());
    details.set ("display_name", name);
    details.set ("stable_set_id", fileStableId);
    details.set ("deleted_via", isOpen ? "set_settings_active" : "set_settings_remove");
    const auto detailsJson = historyDetailsJson (details);

    // The open Set logged its deletion before it was closed. A closed Set gets the entry in its
    // own file, and the Set open at the moment, if there is one, records that another was deleted.
    // A failed append is only logged, as the delete is already complete.
    if (! isOpen)
    {
        if (! appendHistoryToClosedFile (file, "set.deleted", file.getFileName(), detailsJson))
            juce::Logger::writeToLog ("[set.delete] inactive detailed-history append failed for " + file.getFileName());
        if (setStore_.isOpen())
            setHistoryLog_.append ("set.deleted_other", file.getFileName(), detailsJson);
    }
    sidebar_.setsList().refresh();
}

// --- history and recently deleted Sets ------------------------------------------------------

void MainComponent::showSetHistoryView()
{
    if (! setStore_.isOpen())
    {
        showStatusMessage ("Open a Set first to view its history.");
        return;
    }
    auto view = std::make_unique<SetHistoryViewComponent> (setHistoryLog_);
    const juce::File file (currentSetFile_);
    // Falls back to the file name when the Set has no display name, as the sidebar rows do.
    view->setSetName (setModel_.displayName.isNotEmpty() ? setModel_.displayName : file.getFileNameWithoutExtension());
    view->setStableSetId (setModel_.stableSetId);
    view->setSourceFilePath (file.getFullPathName());
    view->onStatusMessage = [safe = juce::WeakReference<MainComponent> (this)] (const juce::String& text) {
        if (safe != nullptr)
            safe->showStatusMessage (text);
    };
    view->addKeyListener (&saveShortcutListener_);
    keepMaintenanceDialog (launchModalDialog (this, "Set History", std::move (view), true), true);
}

void MainComponent::showRecentlyDeletedSetsView()
{
    auto view = std::make_unique<RecentlyDeletedSetsComponent>();
    view->addKeyListener (&saveShortcutListener_);
    view->setDeletedSets (setsRegistry_.isOpen() ? setsRegistry_.listDeleted() : std::vector<SetsRegistry::Entry>());
    // Taken before the view is moved into the dialog below. The callbacks can then reach the view
    // without owning it and notice when it has been destroyed.
    juce::Component::SafePointer<RecentlyDeletedSetsComponent> viewRef (view.get());
    juce::WeakReference<MainComponent> safe (this);
    view->onRefresh = [safe, viewRef] {
        if (safe != nullptr && viewRef != nullptr)
            viewRef->setDeletedSets (safe->setsRegistry_.isOpen() ? safe->setsRegistry_.listDeleted()
                                                                  : std::vector<SetsRegistry::Entry>());
    };
    view->onRestore = [safe, viewRef] (const juce::String& stableSetId, const juce::File& file) {
        if (safe == nullptr)
            return;
        // Only a restore that went through leaves the list; a failed one leaves the view as it was.
        if (safe->restoreRecentlyDeletedSet (stableSetId, file) && viewRef != nullptr && viewRef->onRefresh)
            viewRef->onRefresh();
    };
    keepMaintenanceDialog (launchModalDialog (this, "Recently Deleted Sets", std::move (view), true), false);
}

// Clears the file's deleted mark first and then the registry's. If the registry refuses, the file
// is marked again so the two agree. Returns true only when both steps went through, which is what
// lets the view refresh its list.
bool MainComponent::restoreRecentlyDeletedSet (const juce::String& stableSetId, const juce::File& file)
{
    juce::String error, fileStableId;
    if (! SQLiteSetStore::restoreDeletedFile (file, error, fileStableId))
    {
        showStatusMessage ("Could not restore Set: " + error);
        return false;
    }
    // The id stored in the file wins over the one from the list row, which serves only when the
    // file yields none.
    const auto id = fileStableId.isNotEmpty() ? fileStableId : stableSetId;
    if (! setsRegistry_.restoreDeleted (id))
    {
        juce::String markError, markedId;
        const bool undone = SQLiteSetStore::markFileDeleted (file, markError, markedId);
        showStatusMessage (undone ? "Couldn't update the Set list (registry write failed). The Set was NOT restored. Try again."
                                  : "Couldn't update the Set list, and couldn't roll back the restore. The list may be out of sync until restart.");
        sidebar_.setsList().refresh();
        return false;
    }

    juce::NamedValueSet details;
    details.set ("restored_via", "recently_deleted_ui");
    details.set ("file_path", file.getFullPathName());
    details.set ("stable_set_id", id);
    // Written after the restore is complete, into the restored file itself. A failure here goes to
    // the log and does not turn the restore into an error.
    if (! appendHistoryToClosedFile (file, "set.restored", file.getFileName(), historyDetailsJson (details)))
        juce::Logger::writeToLog ("[restore] set.restored history append failed for " + file.getFileName());
    sidebar_.setsList().refresh();
    showStatusMessage ("Restored " + file.getFileName());
    return true;
}
} // namespace plinova
