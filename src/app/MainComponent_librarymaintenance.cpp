// MainComponent: library maintenance. Removal with tombstones and their
// purge, the missing-media indicator, repair view and report, the storage
// clean-up, orphan clean-up, Reset Library and the library re-analysis.

#include "app/MainComponent.h"

#include "backup/MissingMediaRepairComponent.h"
#include "backup/StorageCleanupComponent.h"
#include "import/maintenance/AssetRemovalPrompt.h"
#include "import/maintenance/MissingMediaReport.h"
#include "import/maintenance/ReanalysisReport.h"
#include "import/maintenance/TombstonePurge.h"
#include "library/OpenSetMediaResolution.h"
#include "model/PlaybackRanking.h"
#include "platform/AppDataPaths.h"
#include "platform/ChildFileWithin.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/ThemeApplication.h"

#include <set>

namespace plinova
{
namespace
{
    // Takes ownership of the view, so callers may pass a fresh raw pointer and must not delete it.
    juce::DialogWindow* launchMaintenanceDialog (juce::Component* view, const juce::String& title, juce::Component* owner)
    {
        return launchModalDialogWindow (owner, title, std::unique_ptr<juce::Component> (view), true);
    }
} // namespace

// Call it once: each call wraps the handler found on the deck, so a second call would queue two
// purges for every finished track.
void MainComponent::wireLibraryMaintenance()
{
    removeAssetsFromLibraryAction = [this] (const juce::StringArray& ids) { requestRemoveAssetsFromLibrary (ids); };
    auto& deck = rightSidebar_.deckPanel();
    // The handler already installed is kept and runs first; replacing it outright would cut off
    // whoever set it.
    deck.onTrackFinished = [weak = juce::WeakReference<MainComponent> (this), previous = deck.onTrackFinished] {
        if (previous)
            previous();
        // Posted rather than called, so the purge runs after the deck has come back from its own
        // callback.
        juce::MessageManager::callAsync ([weak] {
            if (weak != nullptr)
                weak->purgeDereferencedTombstones();
        });
    };
}

// --- removal and tombstones --------------------------------------------------

std::vector<std::pair<int, int>> MainComponent::collectPadsUsingAssets (const juce::StringArray& assetIds) const
{
    // Returns pairs of bank position and slot, the form clearSlot takes. The ids go into a set
    // because every cart is tested against them.
    const std::set<juce::String> ids (assetIds.begin(), assetIds.end());
    // Carts name their bank by id, while the pads are addressed by position, so the ids are
    // translated once up front.
    std::map<int32_t, int> positionOfBank;
    for (int position = 0; position < (int) setModel_.banks.size(); ++position)
        if (const auto* bank = setModel_.findBank (position))
            positionOfBank.emplace (bank->id, position);
    std::vector<std::pair<int, int>> pads;
    for (const auto& cart : setModel_.carts)
    {
        if (cart == nullptr || cart->filePath.isEmpty() || cart->mediaAssetId.isEmpty() || ids.count (cart->mediaAssetId) == 0)
            continue;
        // A cart whose bank id is not among the open banks has no pad to clear and is left out.
        if (const auto found = positionOfBank.find (cart->bankId); found != positionOfBank.end())
            pads.emplace_back (found->second, cart->slot);
    }
    return pads;
}

// Gathers what the removal would touch and asks; nothing changes until the operator picks Remove.
// Ids the library does not know still count in idCount but add no name.
void MainComponent::requestRemoveAssetsFromLibrary (const juce::StringArray& assetIds)
{
    if (assetIds.isEmpty())
        return;
    AssetRemovalScope scope;
    scope.idCount = assetIds.size();
    juce::StringArray names;
    for (const auto& id : assetIds)
        if (const auto* asset = mediaLibrary_.findAsset (id))
            names.add (asset->title.isNotEmpty() ? asset->title : asset->id);
    // With one id that was found, names holds exactly one entry, so index 0 is valid.
    if (assetIds.size() == 1 && mediaLibrary_.findAsset (assetIds[0]) != nullptr)
        scope.firstDisplayName = names[0];
    // Pads are counted even when the Set may not be changed; the prompt gets both facts, and
    // removeAssetsFromLibraryNow leaves those pads alone.
    scope.padsHere = (int) collectPadsUsingAssets (assetIds).size();
    scope.setWritable = isSetWritable();
    // A set, so that another Set using several of these assets counts once: two assets both used
    // in the same Set give 1, not 2. Usage by the open Set is left out, unless it has no stable id
    // to compare with.
    std::set<juce::String> otherSets;
    for (const auto& id : assetIds)
        for (const auto& summary : mediaLibrary_.summariseAssetUsageBySet (id))
            if (setModel_.stableSetId.isEmpty() || summary.stableSetId != setModel_.stableSetId)
                otherSets.insert (summary.stableSetId);
    scope.otherSets = (int) otherSets.size();
    for (const auto& id : assetIds)
        scope.inDeckQueue = scope.inDeckQueue || mediaLibrary_.isAssetInDeckQueue (id);

    const auto prompt = makeAssetRemovalPrompt (scope);
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, prompt.title, prompt.message, { "Remove", "Cancel" },
                               [safe = juce::WeakReference<MainComponent> (this), assetIds] (int result) {
                                   if (safe != nullptr && result == 0)
                                       safe->removeAssetsFromLibraryNow (assetIds);
                               });
}

// The order carries the result. Pads are cleared and saved before the purge, because a tombstone
// can be reaped only when nothing refers to it any more, and the saved usage rows of this Set are
// such references.
void MainComponent::removeAssetsFromLibraryNow (const juce::StringArray& assetIds)
{
    // 1. The open Set's pads, when it may be changed; a sounding pad keeps sounding.
    std::vector<std::pair<int, int>> pads;
    // For a Set that may not be changed the list stays empty, so neither the pads nor the Set file
    // are touched.
    if (isSetWritable())
    {
        pads = collectPadsUsingAssets (assetIds);
        for (const auto& [bankIndex, slot] : pads)
            clearSlot (bankIndex, slot, false);
    }
    // 2. Tombstones.
    int removed = 0;
    // Only ids the library really marked are counted, so the status text can name fewer than were
    // asked for.
    for (const auto& id : assetIds)
        if (mediaLibrary_.tombstoneAsset (id))
            ++removed;
    // 3. Deck queue rows, last first; a playing track is not stopped.
    // The panel keeps its loaded row right.
    deckQueue_.load(); // the table as it is now
    rightSidebar_.deckPanel().reloadPlaylist();
    rightSidebar_.deckPanel().removeAssetRows (assetIds);
    // 4. The Set's usage rows go with an auto-save at once.
    if (! pads.empty())
        autoSaveClearedPadsNow();
    // 5., 6.
    purgeDereferencedTombstones();
    showStatusMessage (assetRemovalStatusText (removed));
}

// Catches up on removals made while this Set was not open or could not be written: its pads may
// still name assets that have since been tombstoned. A read-only Set is left as it is.
void MainComponent::reconcileTombstonedPadsOnOpen()
{
    if (! setStore_.isOpen() || ! isSetWritable())
        return;
    const auto tombstoned = mediaLibrary_.listTombstonedAssetIds();
    if (tombstoned.isEmpty())
        return;
    // Tombstoned assets that no pad uses skip the clearing and the save but still go on to the
    // purge.
    const auto pads = collectPadsUsingAssets (tombstoned);
    if (! pads.empty())
    {
        for (const auto& [bankIndex, slot] : pads)
            clearSlot (bankIndex, slot, false);
        juce::Logger::writeToLog ("[cascade-remove] reconciled " + juce::String ((int) pads.size()) + " orphaned pad(s) on open of "
                                  + setStore_.file().getFileName());
        autoSaveClearedPadsNow();
    }
    purgeDereferencedTombstones();
}

void MainComponent::autoSaveClearedPadsNow()
{
    // The pending countdown is stopped first, since the save below does its work at once.
    editState_.stopAutoSaveCountdown();
    autoSaveNow();
    // A save refused for now (a Set load still finishing, an import badge
    // up) is not dropped: the countdown tries again.
    if (editState_.isDirty())
        editState_.restartAutoSaveCountdown();
}

// Works through the tombstones nothing refers to any more. File deletion goes to a pool, as a
// folder may be large or on a slow disk; the rows are changed on the message thread.
void MainComponent::purgeDereferencedTombstones()
{
    // The limits for deletion. They are tested here and passed on to the job, so the same folders
    // bound the check and the actual delete.
    const juce::Array<juce::File> ownFolders { mediaLibrary_.getMediaRoot(), appDataFolder() };
    for (const auto& record : mediaLibrary_.listReapableTombstones())
    {
        // For a record that fails the test the row goes but the files stay on disk, and the log
        // keeps a trace of it. The row would otherwise come up again at each purge.
        if (! isPurgeableTombstone (record, ownFolders))
        {
            juce::Logger::writeToLog (unpurgeableTombstoneLogLine (record));
            mediaLibrary_.deleteTombstone (record.assetId);
            continue;
        }
        // Everything the job needs is captured by value, because the record list is gone by the
        // time it runs.
        tombstonePurgePool_.addJob ([weak = juce::WeakReference<MainComponent> (this), id = record.assetId,
                                     folder = juce::File (record.assetDir), ownFolders] {
            const bool ok = deleteTombstonedFolder (folder, ownFolders);
            // The row is deleted after the bytes, not before. If the delete fails the row stays,
            // so a later purge can find the folder again.
            juce::MessageManager::callAsync ([weak, id, ok] {
                if (weak == nullptr || ! ok)
                    return;
                weak->mediaLibrary_.deleteTombstone (id);
                juce::Logger::writeToLog ("[cascade-remove] purged bytes for " + id);
            });
        });
    }
}

// --- missing media -----------------------------------------------------------

void MainComponent::refreshMissingMediaIndicator()
{
    // Raised even when no Set is open, so that a count still running for the previous Set is
    // ignored when it comes back.
    const auto generation = ++missingMediaGeneration_;
    if (! setStore_.isOpen())
    {
        missingMediaCount_ = 0;
        // Repaints only when the shown number changes.
        if (statusBar_.missingMediaCount != 0)
        {
            statusBar_.missingMediaCount = 0;
            statusBar_.repaint();
        }
        return;
    }
    // The probe is built here; the file-system checks run on the count's own
    // worker. A count still waiting there is dropped: this newer one replaces it.
    auto probe = std::make_shared<const MissingMediaProbe> (buildMissingMediaProbe (mediaLibrary_, setModel_.carts));
    // Drops the waiting jobs but neither interrupts nor waits for one that is running; the
    // generation test below discards that one's answer.
    missingMediaPool_.removeAllJobs (false, 0);
    missingMediaPool_.addJob ([probe, weak = juce::WeakReference<MainComponent> (this), generation] {
        // At shutdown the remaining checks are skipped; the answer is not used.
        const auto missing = countMissingMedia (*probe, [] (const juce::File& file) {
            // Answering "exists" once the pool wants to stop lets the count race through the
            // remaining files without touching the disk.
            const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            return (job != nullptr && job->shouldExit()) || playableFileExists (file);
        });
        juce::MessageManager::callAsync ([weak, generation, missing] {
            // If count 4 is still out when a refresh starts count 5, the answer of 4 finds the
            // member at 5 and is thrown away, whichever finishes first.
            if (weak == nullptr || weak->missingMediaGeneration_ != generation)
                return;
            weak->missingMediaCount_ = missing;
            if (weak->statusBar_.missingMediaCount != missing)
            {
                weak->statusBar_.missingMediaCount = missing;
                weak->statusBar_.repaint();
            }
        });
    });
}

std::vector<MissingMediaEntry> MainComponent::collectMissingMediaEntries() const
{
    // The namespace is spelled out because the member of the same name would otherwise hide the
    // free function.
    return plinova::collectMissingMediaEntries (setModel_, mediaLibrary_);
}

// Opens the list for the current Set. The view does no relinking itself: its callbacks lead back
// to the methods below, each through a weak reference in case the main component goes first.
void MainComponent::showMissingMediaRepairView()
{
    if (! setStore_.isOpen())
    {
        showStatusMessage ("Open a Set first to scan for missing media.");
        return;
    }
    auto* view = new MissingMediaRepairComponent (collectMissingMediaEntries());
    applyThemeRecursively (*view);
    view->addKeyListener (&saveShortcutListener_);
    juce::WeakReference<MainComponent> weak (this);
    // Lets the view fetch a fresh list, for instance after a relink has changed the carts. With
    // the main component gone the list is simply empty.
    view->provideEntries = [weak] {
        return weak != nullptr ? weak->collectMissingMediaEntries() : std::vector<MissingMediaEntry>();
    };
    view->onStatus = [weak] (const juce::String& text) {
        if (weak != nullptr)
            weak->showStatusMessage (text);
    };
    view->onRelink = [weak] (const MissingMediaEntry& entry, const juce::File& target) {
        if (weak != nullptr)
            weak->relinkMissingMediaEntry (entry, target);
    };
    view->onSearchFolder = [weak] (const juce::File& folder, bool recursive, const std::vector<MissingMediaEntry>& subset) {
        if (weak != nullptr)
            weak->relinkMissingMediaFromFolder (folder, recursive, subset);
    };
    view->onExportReport = [weak] (const std::vector<MissingMediaEntry>& rows, const juce::File& target) {
        if (weak != nullptr)
            weak->exportMissingMediaReport (rows, target);
    };
    keepMaintenanceDialog (launchMaintenanceDialog (view, "Missing Media", this), true);
    // The list was just collected anew, so the count in the status bar is brought up to date with
    // it.
    refreshMissingMediaIndicator();
}

// Points one cart at a file chosen by hand. The steps run from stopping the old audio to the new
// path, then the library, the change notice and the Set history.
void MainComponent::relinkMissingMediaEntry (const MissingMediaEntry& entry, const juce::File& target)
{
    if (blockIfNotWritable ("media.relink"))
        return;
    // The file was picked earlier and may have been moved or deleted since.
    if (! target.existsAsFile())
    {
        showStatusMessage ("Relink target file no longer exists.");
        return;
    }
    // The entry is a snapshot, so the cart is looked up again by id. A cart that is gone, or
    // already has this path, leaves the Set clean and writes no history.
    auto* cart = setModel_.findCartById (entry.cartId);
    if (cart == nullptr || cart->filePath == target.getFullPathName())
        return;
    // Copied before the path is overwritten, since the history entry needs the old one.
    const auto oldPath = cart->filePath;
    // The engine, the sample cache and the preload state go by cart id, not by path. Without these
    // three steps the old audio could still be used for this cart after the change.
    engine_.stopCart (cart->id);
    sampleCache_.evict (cart->id);
    padResidency_.clearPreloadState (cart->id);
    cart->filePath = target.getFullPathName();
    const auto cueName = cart->name;
    // Registration is an extra: with the library closed the cart is relinked all the same.
    if (mediaLibrary_.isOpen())
        mediaLibrary_.registerExistingFile (target, target.getFullPathName(), {}, {}, {});
    setModel_.sendChangeMessage();
    markDirty();
    refreshMissingMediaIndicator();

    juce::NamedValueSet details;
    details.set ("bank_name", entry.bankName);
    details.set ("stable_bank_id", entry.stableBankId);
    details.set ("bank_index", entry.bankIndex);
    details.set ("cue_name", cueName);
    details.set ("slot_index", entry.slotIndex);
    details.set ("old_path", oldPath);
    details.set ("new_path", target.getFullPathName());
    details.set ("relink_method", "manual_file");
    setHistoryLog_.append ("media.relinked", cueName, historyDetailsJson (details));
    showStatusMessage ("Relinked \"" + cueName + "\" to " + target.getFileName());
}

// Matches missing carts to files by name alone, ignoring case. It changes a cart only when exactly
// one file fits; with none or several the cart keeps its old path.
void MainComponent::relinkMissingMediaFromFolder (const juce::File& folder, bool recursive,
                                                  const std::vector<MissingMediaEntry>& subset)
{
    if (blockIfNotWritable ("media.relink_batch"))
        return;
    if (! folder.isDirectory())
    {
        showStatusMessage ("Selected folder is not accessible.");
        return;
    }
    // An empty subset leaves this empty, which the filter below reads as "all missing entries".
    std::set<int32_t> wanted;
    for (const auto& entry : subset)
        wanted.insert (entry.cartId);
    struct Candidate
    {
        int32_t cartId;
        juce::String fileName;
    };
    std::vector<Candidate> candidates;
    // Collected afresh rather than taken from the subset, so a cart repaired since the view was
    // filled is not relinked a second time.
    for (const auto& entry : collectMissingMediaEntries())
        if (wanted.empty() || wanted.count (entry.cartId) > 0)
            candidates.push_back ({ entry.cartId, entry.fileName });
    if (candidates.empty())
    {
        showStatusMessage ("No missing media to search for.");
        return;
    }
    showStatusMessage ("Scanning " + folder.getFileName() + (recursive ? " (recursive)..." : "..."));
    // The folder is read once for the whole batch, so each candidate costs one lookup instead of a
    // scan.
    const auto index = FolderFileIndex::build (folder, recursive);

    int matched = 0, unresolved = 0, ambiguous = 0;
    for (const auto& candidate : candidates)
    {
        // A cart missing Kick.WAV is looked up as kick.wav and so finds Kick.wav as well.
        const auto found = index.byLowerName.find (candidate.fileName.toLowerCase());
        if (found == index.byLowerName.end())
        {
            ++unresolved;
            continue;
        }
        // Two subfolders that each hold a kick.wav give two hits. Nothing tells which one is
        // meant, so the cart is left for a relink by hand.
        if (found->second.size() > 1)
        {
            ++ambiguous;
            continue;
        }
        auto* cart = setModel_.findCartById (candidate.cartId);
        if (cart == nullptr)
        {
            ++unresolved;
            continue;
        }
        const auto& file = found->second.getReference (0);
        // The same clearing as in relinkMissingMediaEntry, and again before the new path is set.
        engine_.stopCart (cart->id);
        sampleCache_.evict (cart->id);
        padResidency_.clearPreloadState (cart->id);
        cart->filePath = file.getFullPathName();
        if (mediaLibrary_.isOpen())
            mediaLibrary_.registerExistingFile (file, file.getFullPathName(), {}, {}, {});
        ++matched;
    }

    // The change notice, the dirty mark, the recount and the history entry come once for the
    // batch. Without a match the Set stays unchanged and none of them happens.
    if (matched > 0)
    {
        setModel_.sendChangeMessage();
        markDirty();
        refreshMissingMediaIndicator();
        juce::NamedValueSet details;
        details.set ("folder", folder.getFullPathName());
        details.set ("recursive", recursive);
        details.set ("subset_requested", (int) subset.size());
        details.set ("scanned_files", index.scannedFiles);
        details.set ("matched_count", matched);
        details.set ("unresolved_count", unresolved);
        details.set ("ambiguous_count", ambiguous);
        details.set ("relink_method", recursive ? "search_folder_recursive" : "search_folder");
        setHistoryLog_.append ("media.relinked_batch", folder.getFileName(), historyDetailsJson (details));
    }

    juce::String text;
    // Zero counts are left out. Three matches and one miss among 120 files read "Search Folder: 3
    // relinked, 1 unresolved (120 files scanned recursively)".
    if (matched > 0)
    {
        text = "Search Folder: " + juce::String (matched) + " relinked";
        if (unresolved > 0)
            text << ", " << unresolved << " unresolved";
        if (ambiguous > 0)
            text << ", " << ambiguous << " ambiguous";
    }
    else
    {
        text = "Search Folder: no filename matches in " + folder.getFileName();
    }
    text << " (" << index.scannedFiles << (index.scannedFiles == 1 ? " file" : " files") << " scanned"
         << (recursive ? " recursively" : "") << ")";
    showStatusMessage (text);
}

void MainComponent::exportMissingMediaReport (const std::vector<MissingMediaEntry>& rows, const juce::File& target)
{
    MissingMediaReportSource source;
    source.setName = setModel_.displayName;
    source.stableSetId = setModel_.stableSetId;
    // With no Set file open, the report carries an empty source path.
    source.sourceFile = setStore_.isOpen() ? setStore_.file().getFullPathName() : juce::String();
    showStatusMessage (writeMissingMediaReport (rows, target, source));
}

// --- storage clean-up ----------------------------------------------------------

juce::File MainComponent::importedMediaFolder() const
{
    return appDataFolder().getChildFile ("imported-media");
}

// Builds the list that the storage clean-up checks folders against. It joins the carts in memory,
// which may hold unsaved changes, with the saved Set files and the library's assets.
ReferencedMediaPaths MainComponent::collectReferencedMediaPaths()
{
    ReferencedMediaPaths referenced;
    for (const auto& cart : setModel_.carts)
        if (cart != nullptr)
            referenced.add (cart->filePath);
    // A Set file that is gone or does not open adds nothing.
    const auto addSets = [&referenced] (const std::vector<SetsRegistry::Entry>& entries) {
        // A registry entry without a file has nothing to read.
        for (const auto& entry : entries)
            if (entry.file != juce::File())
                addSetFileCartPaths (entry.file, referenced);
    };
    addSets (setsRegistry_.listActive());
    // Read straight after its own listing, because the listing of deleted Sets below replaces the
    // state. The two results are then joined, so one failed read is enough to set the flag.
    referenced.setsListUnreadable = setsRegistry_.lastReadFailed();
    // Deleted Sets count as well, so media that only they name is still treated as referenced.
    addSets (setsRegistry_.listDeleted());
    referenced.setsListUnreadable = referenced.setsListUnreadable || setsRegistry_.lastReadFailed();
    for (const auto& asset : mediaLibrary_.getAssets())
        referenced.add (mediaLibrary_.getPlayableFilePath (asset.id));
    return referenced;
}

// The references are collected anew for each scan, so a refresh takes in changes made while the
// view was open. Without the folder there is nothing to offer and no Set file is read.
std::vector<StorageCleanupFolderSummary> MainComponent::scanStorageCleanupCandidates()
{
    const auto root = importedMediaFolder();
    if (! root.isDirectory())
        return {};
    return scanStorageCleanupFolders (root, root.getChildFile ("by-key"), collectReferencedMediaPaths());
}

void MainComponent::showStorageCleanupView()
{
    auto* view = new StorageCleanupComponent();
    applyThemeRecursively (*view);
    view->addKeyListener (&saveShortcutListener_);
    view->setCandidates (scanStorageCleanupCandidates());
    juce::WeakReference<MainComponent> weak (this);
    // The clean-up is confirmed in a second dialog, and the view may have been closed by the time
    // the answer arrives.
    juce::Component::SafePointer<StorageCleanupComponent> safeView (view);
    view->onRefresh = [weak, safeView] {
        if (weak != nullptr && safeView != nullptr)
            safeView->setCandidates (weak->scanStorageCleanupCandidates());
    };
    view->onCleanUp = [weak, safeView] (std::vector<juce::File> folders) {
        if (weak == nullptr)
            return;
        // The refresh goes through the view's own onRefresh, so the list after a clean-up is built
        // the same way as one asked for by hand.
        weak->confirmStorageCleanup (std::move (folders), [safeView] {
            if (safeView != nullptr && safeView->onRefresh)
                safeView->onRefresh();
        });
    };
    keepMaintenanceDialog (launchMaintenanceDialog (view, "Storage Cleanup", this), false);
}

void MainComponent::confirmStorageCleanup (std::vector<juce::File> folders, std::function<void()> refresh)
{
    // 64 bits, as a few hours of uncompressed audio can pass the 2 GB that a 32-bit sum could
    // hold.
    int64_t bytes = 0;
    for (const auto& folder : folders)
        bytes += sumFileBytes (listFilesBelow (folder, false));
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Confirm Storage Cleanup",
                               storageCleanupConfirmMessage ((int32_t) folders.size(), bytes), { "Clean Up", "Cancel" },
                               [weak = juce::WeakReference<MainComponent> (this), folders, refresh] (int result) {
                                   if (weak != nullptr && result == 0)
                                       weak->runStorageCleanup (folders, refresh);
                               });
}

// Runs on the calling thread and reports when it is done. The refresh comes last, so the new list
// no longer offers folders that were removed.
void MainComponent::runStorageCleanup (const std::vector<juce::File>& folders, const std::function<void()>& refresh)
{
    const auto outcome = runStorageCleanupFolders (folders);
    juce::Logger::writeToLog (storageCleanupLogLine (outcome));
    showStatusMessage (storageCleanupStatusText (outcome));
    if (refresh)
        refresh();
}

// --- orphan clean-up and Reset Library -------------------------------------------

void MainComponent::cleanupOrphanedLibraryCopies()
{
    if (! mediaLibrary_.isOpen())
    {
        showStatusMessage ("Media Library not open: " + mediaLibrary_.lastError());
        return;
    }
    // A running import has staged folders that no asset row names yet.
    if (denyImportIfBusy (ImportBusySource::orphanCleanup, 1))
        return;
    const auto result = mediaLibrary_.cleanupOrphanedAssetFolders();
    showStatusMessage ("Cleanup: " + juce::String (result.foldersRemoved) + (result.foldersRemoved == 1 ? " orphan" : " orphans")
                       + " removed, " + juce::File::descriptionOfSizeInBytes (result.bytesReclaimed) + " freed (uploads now "
                       + juce::File::descriptionOfSizeInBytes (result.bytesRemaining) + ")");
}

bool MainComponent::isPackageOperationRunning() const { return packageWorker_.isBusy(); }

// Package work and imports are ruled out before the question is put, so the operator does not
// confirm a reset that would then be refused.
void MainComponent::confirmResetLibrary()
{
    if (isPackageOperationRunning())
    {
        showStatusMessage ("Finish or cancel the current package operation before resetting Library.");
        return;
    }
    if (denyImportIfBusy (ImportBusySource::resetLibrary, 1))
        return;
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Reset Library?",
                               "Clear media.db, sets.db, watched folders, Plinova uploaded copies, and optimisation cache.\n\n"
                               "Original audio files and .plinova Set files will not be deleted. The open Set stays loaded, "
                               "but Library-backed cues may need to be re-imported.",
                               { "Reset Library", "Cancel" },
                               [weak = juce::WeakReference<MainComponent> (this)] (int result) {
                                   if (weak != nullptr && result == 0)
                                       weak->resetLibraryNow();
                               });
}

void MainComponent::resetLibraryNow()
{
    // Both tests are made again, because a package operation or an import may have started while
    // the question was on screen.
    if (isPackageOperationRunning())
    {
        showStatusMessage ("Package operation is still running.");
        return;
    }
    if (denyImportIfBusy (ImportBusySource::resetLibrary, 1))
        return;
    // Marks everything begun earlier as outdated: library runs keep the number they started with.
    ++importGeneration_;
    preloadScheduler_.resetForLibraryReset();
    sampleCache_.clear();
    // The cache is detached from its folder while the subfolders are deleted, so it does not work
    // in them meanwhile, and is then attached again. A default File means no disk cache is set up.
    if (const auto cacheFolder = sampleCache_.getDiskCacheFolder(); cacheFolder != juce::File())
    {
        sampleCache_.setDiskCacheFolder ({});
        for (const auto* name : { "audio", "waveforms", "meta" })
            cacheFolder.getChildFile (name).deleteRecursively (false);
        sampleCache_.setDiskCacheFolder (cacheFolder);
        sampleCache_.clearDiskCache();
    }

    // A failure ends the reset before sets.db is touched. The caches are already empty by then, so
    // the pads are redrawn on this path too.
    const auto reset = mediaLibrary_.resetLibrary();
    if (! reset.ok)
    {
        showStatusMessage ("Reset Library failed: " + reset.error);
        refreshPadButtons();
        return;
    }
    // The users of the library's database are brought up to date after the reset: the watched
    // folders get it again, and the deck queue and its panel reload their rows.
    watchedFolders_.setDatabase (&mediaLibrary_.getDatabase());
    deckQueue_.load();
    rightSidebar_.deckPanel().reloadPlaylist();

    const auto registryFile = setsRegistry_.file;
    bool registryOk = registryFile != juce::File();
    if (registryOk)
    {
        // The registry is closed first, since an open database file cannot be deleted on every
        // platform.
        setsRegistry_.close();
        // These are SQLite's side files. Left behind, they could be taken as belonging to the new
        // database of the same name.
        for (const auto* suffix : { "-wal", "-shm", "-journal" })
            siblingFileWithin (registryFile, registryFile.getFileName() + suffix).deleteFile();
        if (registryFile.exists() && ! registryFile.deleteFile())
            registryOk = false;
        else
            registryOk = setsRegistry_.database().open (registryFile) && setsRegistry_.ensureSchema();
    }
    // The media library has been reset by now and stays so, hence a message that names both
    // halves.
    if (! registryOk)
    {
        showStatusMessage ("Media Library reset, but sets.db reset failed: " + setsRegistry_.lastErrorMessage());
        refreshPadButtons();
        return;
    }
    // The remembered path goes too, and then each view that showed library or Set data is
    // refreshed.
    rememberLastSetPathInProfile ({});
    sidebar_.setsList().refresh();
    refreshPadButtons();
    refreshMissingMediaIndicator();
    showStatusMessage ("Library reset: media.db, sets.db, uploads, watched folders, and cache cleared.");
}

// --- re-analysis ---------------------------------------------------------------

juce::String MainComponent::describeReanalyzeResult (const MediaReanalysisCoordinator::Counters& counters)
{
    return plinova::describeReanalyzeResult (counters);
}

void MainComponent::beginReanalyzeMediaFiles()
{
    // Tested before the question for a quick answer; start() gives the binding one later, as a run
    // may begin while the dialog is open.
    if (isReanalyzeRunning())
    {
        showStatusMessage ("Re-analysis is already running.");
        return;
    }
    CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Re-analyze all media files?",
                               "This refreshes stored loudness, trim and waveform data for your whole library. Playback levels "
                               "may change slightly. Your audio files are not modified.",
                               { "Re-analyze", "Cancel" },
                               [weak = juce::WeakReference<MainComponent> (this)] (int result) {
                                   if (weak != nullptr && result == 0)
                                       weak->startReanalyzeRun();
                               });
}

void MainComponent::startReanalyzeRun()
{
    // The coordinator is built on the first run and kept for later ones. Its callbacks hold this
    // component by plain pointer, so it must not outlive it.
    if (reanalysisCoordinator_ == nullptr)
    {
        MediaReanalysisCoordinator::Callbacks callbacks;
        callbacks.listAssets = [this] {
            std::vector<juce::String> ids;
            for (const auto& asset : mediaLibrary_.getAssets())
                if (asset.id.isNotEmpty())
                    ids.push_back (asset.id);
            return ids;
        };
        // An asset with no playable file is passed on as a default File, as the callback has no
        // other way to say so.
        callbacks.resolveFile = [this] (const juce::String& id) {
            return mediaLibrary_.resolvePlayableFile (id).value_or (juce::File());
        };
        // The override is copied when the coordinator is built, so setting it after the first run
        // has no effect.
        callbacks.decode = [override = reanalyzeDecodeOverride] (const juce::File& file) {
            return override ? override (file) : MediaLibrary::decodeForReanalysis (file);
        };
        callbacks.apply = [this] (const juce::String& id, const MediaLibrary::RecomputedAnalysis& analysis) {
            return mediaLibrary_.applyRecomputedAnalysis (id, analysis);
        };
        // Once new analysis is stored, a waveform held for that asset is out of date and has to be
        // fetched again.
        callbacks.onApplied = [this] (const juce::String& id) { waveformProvider_.invalidate (id); };
        MediaReanalysisCoordinator::Budgets budgets;
        // 20000 microseconds are 20 ms for each pump, against a timer that fires every 100 ms,
        // which leaves the message thread time for its other work. The backlog budget is 64 MiB.
        budgets.pumpBudgetMicros = 20000;
        budgets.doneBacklogBudgetBytes = 67108864;
        try
        {
            // If this throws, the pointer stays null, so the next attempt builds the coordinator
            // again from the start.
            reanalysisCoordinator_ = std::make_unique<MediaReanalysisCoordinator> (std::move (callbacks), 0, 0, budgets);
        }
        catch (const std::exception& e)
        {
            showStatusMessage ("Re-analysis could not start: " + juce::String (e.what()));
            return;
        }
    }
    // Each run gets its own flag; a cancel from an earlier run cannot stop this one.
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    if (! reanalysisCoordinator_->start (cancel))
    {
        showStatusMessage ("Re-analysis is already running.");
        return;
    }
    reanalyzeCancel_ = cancel;
    // A started run may already be over, for example when there is nothing to analyse. The badge
    // and the timer are then skipped, and the result is reported at the end of the method.
    if (reanalysisCoordinator_->isRunning())
    {
        reanalyzeProgress_ = std::make_shared<std::atomic<double>> (0.0);
        importBadge_.show ("Re-analyzing media...");
        // Cancel raises the flag and tells the operator, no more. The timer keeps pumping until
        // the coordinator has stopped, and pumpReanalyzeRun then takes the badge down.
        importBadge_.setOnCancel ([this, cancel] {
            cancel->store (true);
            showStatusMessage ("Canceling re-analysis...");
        });
        importBadge_.setProgress (reanalyzeProgress_, 0.0);
        reanalysisPollTimer_.callback = [this] { pumpReanalyzeRun(); };
        reanalysisPollTimer_.startTimer (100);
        return;
    }
    const auto counters = reanalysisCoordinator_->counters();
    showStatusMessage (counters.total > 0 ? describeReanalyzeResult (counters) : juce::String ("No media files to re-analyze."));
}

// One timer tick: it moves the run forward, publishes the progress and, on the tick that finds the
// run over, clears up and reports. Cancelled runs end here as well.
void MainComponent::pumpReanalyzeRun()
{
    if (reanalysisCoordinator_ == nullptr)
    {
        reanalysisPollTimer_.stopTimer();
        return;
    }
    // Pumped before the state is read, so the progress and the end of the run show up in the same
    // tick.
    reanalysisCoordinator_->pump();
    if (reanalyzeProgress_ != nullptr)
        reanalyzeProgress_->store (reanalysisCoordinator_->progress());
    if (reanalysisCoordinator_->isRunning())
        return;
    reanalysisPollTimer_.stopTimer();
    const auto counters = reanalysisCoordinator_->counters();
    // The badge is shared with the imports, so the cancel handler of the finished run is taken off
    // before it is hidden.
    importBadge_.setOnCancel ({});
    importBadge_.hide();
    showStatusMessage (describeReanalyzeResult (counters));
    const auto stats = reanalysisCoordinator_->stats();
    juce::Logger::writeToLog (reanalyzePerfLine (counters, stats));
    juce::Logger::writeToLog (reanalyzePhasesLine (stats));
}
} // namespace plinova
