// MainComponent: opening and switching Sets. A switch reads the new Set on
// the loader thread while the old one plays on, then commits it in one
// message-thread turn; a synchronous load takes three turns. Around both: the
// Set lock and its conflict dialog, the read-only and playback-only opens, the
// temporary copy, the recovery after a failed load, the start-up route and the
// cue usage kept in each Set file.

#include "app/MainComponent.h"
#include "residency/ISetLoadStatus.h"
#include "library/MediaLibraryAssetLookup.h"

#include "library/PlaybackMediaResolver.h"
#include "model/SetFileSchema.h"
#include "platform/AppDataPaths.h"
#include "platform/PathKey.h"
#include "setlifecycle/DraftSetFiles.h"
#include "setlifecycle/SetNaming.h"
#include "setlifecycle/SetTemporaryCopy.h"
#include "setlifecycle/UntitledSetFile.h"

#include <memory>
#include <unordered_map>

namespace plinova
{
namespace
{
// A fractional millisecond counter, used here for differences between two readings; it is no time
// of day.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

void logLine (const juce::String& text) { juce::Logger::writeToLog (text); }

// Why the store could not open or read its file: its own account first, then
// the database's.
juce::String setStoreFailureText (const SQLiteSetStore* store)
{
    if (store == nullptr)
        return {};
    return store->lastErrorMessage.isNotEmpty() ? store->lastErrorMessage : store->db.lastErrorMessage();
}

// Without an error text the sentence ends in a full stop; with one it ends in a colon, followed by
// the text after an empty line.
juce::String readFailureAlert (const juce::String& name, const juce::String& errorText)
{
    return "Couldn't read the Set \"" + name + "\". The file may be corrupt"
           + (errorText.isNotEmpty() ? ":\n\n" + errorText : juce::String ("."));
}
} // namespace

// Small helpers ----------------------------------------------------------------

bool MainComponent::isOpenSetFile (const juce::File& file) const
{
    // False while no store is open. Work that was put off to a later message turn asks this to
    // learn whether its Set is still the open one.
    return setStore_.isOpen() && setStore_.file() == file;
}

// Adds the engine's own underruns to those the audio device reports. JUCE devices that cannot
// count return -1; the clamp makes that 0, where the cast alone would turn it into a huge unsigned
// number. With 4 engine underruns and a device answering -1 the result is 4.
uint64_t MainComponent::engineUnderrunCount()
{
    uint64_t count = engine_.core().grantStatistics.underruns.load();
    if (auto* device = engine_.deviceManager().getCurrentAudioDevice())
        count += (uint64_t) juce::jmax (0, device->getXRunCount());
    return count;
}

void MainComponent::setStageStatusText (const juce::String& text)
{
    // The stage text is kept even when the bar shows something else. An empty text brings back the
    // last ordinary status message.
    setLoadStageText_ = text;
    // A pressed cue that waits for its start says so over the stage: the
    // operator asked for it and hears nothing yet.
    statusBar_.setStatusText (text.isNotEmpty() && ! statusShowsAWaitingPress() ? text : statusMessage_);
}

// Clears the stage text only when it is one that belongs to Set loading, so a text that other work
// has put there stays.
void MainComponent::clearStageStatusText()
{
    if (isSetLoadStageText (setLoadStageText_))
        setStageStatusText ({});
}

// Builds the loader on first use; later calls return at once. Its read opens the file read-only,
// so a pending switch does not write to the Set it may never open.
void MainComponent::ensureSetLoader()
{
    if (setLoader_ != nullptr)
        return;
    auto read = makeSetReadLoadFn (SQLiteSetStore::ReadOnly);
    // The hook wraps the real read. The old function is moved into the new lambda before the
    // assignment replaces it, so the name can be reused.
    if (setReadStartingForTest)
        read = [read = std::move (read), hook = setReadStartingForTest] (const SetLoadRequest& request,
                                                                          const SetLoader::CancelProbe& cancelled) {
            hook (request.file);
            return read (request, cancelled);
        };
    setLoader_ = std::make_unique<SetLoader> (std::move (read));
    // An edit of the open Set makes a pending switch read worthless.
    editState_.cancelPendingSetLoad = [this] { cancelPendingSetLoad(); };
}

void MainComponent::cancelPendingSetLoad()
{
    if (setLoader_ != nullptr)
        setLoader_->cancelPending();
}

// Covers the whole life of a load: a read asked of the loader, the opening turns and the commit. A
// pending read counts only while it is the loader's newest: with 7 pending and the loader at 8,
// that read no longer makes the window busy.
bool MainComponent::isSetLoadBusy() const
{
    return setLoadInProgress_ || setSwitchInProgress_
           || (setLoader_ != nullptr && pendingAsyncLoadGeneration_ != 0
               && pendingAsyncLoadGeneration_ == setLoader_->currentGeneration());
}

juce::String MainComponent::displayNameForSetFile (const juce::File& file) const
{
    // The namespace prefix is needed: inside the class the bare name would find this member, which
    // takes one argument, and not the free function.
    return plinova::displayNameForSetFile (file, setStore_.isOpen() ? setStore_.file() : juce::File(),
                                           setModel_.displayName);
}

juce::File MainComponent::getDefaultSetsFolder() const
{
    const auto folder = defaultSetsFolder();
    // The folder may still be absent afterwards, when it could not be created.
    // openCommittedUntitledSet tests for that before it puts a file there.
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

// Cue usage ----------------------------------------------------------------------

void MainComponent::flushCueUsageToSetStore()
{
    // Has to run while the model and the store still belong to the Set being left, because the
    // records carry cart ids that are looked up in setModel_. Both load paths therefore call it
    // before they touch the store.
    if (setStore_.store == nullptr || padResidency_.cueUsage().records().empty())
        return;

    std::vector<CueUsageRow> rows;
    for (const auto& [cartId, record] : padResidency_.cueUsage().records())
    {
        // A row is written only for a cue with a positive score, a cart that still exists and has
        // a file, and a Bank with a stable id. Anything else could not be matched to a pad again
        // at the next load.
        if (record.score <= 0.0)
            continue;
        const auto* cart = setModel_.findCartById (cartId);
        if (cart == nullptr || cart->filePath.isEmpty())
            continue;
        const auto* bank = setModel_.findBankById (cart->bankId);
        if (bank == nullptr || bank->stableBankId.isEmpty())
            continue;
        // Rows name the pad by stable Bank id and slot instead of by cart id, the same pair that
        // applyCueUsageRows uses to find the cart.
        rows.push_back ({ bank->stableBankId, cart->slot, cart->name, record.playCount, record.score,
                          formatCueUsageTime (record.lastPressMs) });
    }
    // Playing is not editing: the rows go in outside the Set's save, and a
    // store that is closed or read-only simply takes nothing.
    setStore_.store->saveCueUsage (rows);
}

std::vector<CueUsageRow> MainComponent::loadCueUsageFromSetStore()
{
    std::vector<CueUsageRow> rows;
    if (setStore_.store == nullptr)
        return rows;
    // Rows are applied only after a successful read. They are also returned, because the commit
    // hands them to the shadow validation.
    if (setStore_.store->loadCueUsage (rows))
        applyCueUsageRows (rows);
    return rows;
}

void MainComponent::applyCueUsageRows (const std::vector<CueUsageRow>& rows)
{
    if (rows.empty())
        return;

    // One pass over the pads, not a search of every pad per row: a Set played
    // through has a usage row for most of its pads.
    std::unordered_map<juce::String, int32_t> bankIdByStableId;
    for (const auto& bank : setModel_.banks)
        if (bank.stableBankId.isNotEmpty())
            bankIdByStableId.emplace (bank.stableBankId, bank.id); // the first Bank wins, as before
    // Packs the Bank id into the upper 32 bits and the slot into the lower 32: Bank 3, slot 5
    // gives 3 * 2^32 + 5 = 12884901893. The slot goes through uint32_t so that a negative one
    // cannot spread its sign bits over the Bank id.
    auto padKey = [] (int32_t bankId, int32_t slot) { return ((int64_t) bankId << 32) | (uint32_t) slot; };
    // Holds pointers into the caller's rows, which must not change while this runs.
    std::unordered_map<int64_t, const CueUsageRow*> rowByPad;
    rowByPad.reserve (rows.size());
    for (const auto& row : rows)
    {
        if (row.score <= 0.0 || row.stableBankId.isEmpty())
            continue;
        if (const auto bank = bankIdByStableId.find (row.stableBankId); bank != bankIdByStableId.end())
            rowByPad[padKey (bank->second, row.slot)] = &row; // a later row for the same pad wins, as before
    }
    if (rowByPad.empty())
        return;

    for (const auto& c : setModel_.carts)
    {
        const auto found = rowByPad.find (padKey (c->bankId, c->slot));
        if (found == rowByPad.end())
            continue;
        // This refers to the caller's row and not to the map entry, so it stays valid when the
        // entry is erased on the next line.
        const auto& row = *found->second;
        rowByPad.erase (found); // the first cart on a pad takes it, as findCart has it
        const auto* cart = c.get();
        // The row has been used up at this point: a cart without a file gets no record, and no
        // later cart on the same pad gets it either.
        if (cart->filePath.isEmpty())
            continue;
        // A row without a time becomes 0 instead of going through the ISO parser.
        const int64_t lastPlayed = row.lastPlayedIso.isEmpty() ? 0 : juce::Time::fromISO8601 (row.lastPlayedIso).toMilliseconds();
        padResidency_.cueUsage().setRecord (cart->id, { row.score, lastPlayed, row.playCount });
    }
}

// Asynchronous request and decision ------------------------------------------------

int32_t MainComponent::requestAsyncSetLoad (const juce::File& setFile)
{
    // The file and the generation are both remembered, and decideAsyncSetLoad compares a result
    // with them. A second request overwrites both, so the result of the first no longer matches.
    ensureSetLoader();
    pendingAsyncLoadFile_ = setFile;
    pendingAsyncLoadGeneration_ = setLoader_->request (setFile, nullptr, {}, 0, SetLoadKindApply);
    return pendingAsyncLoadGeneration_;
}

// Takes finished reads from the loader and passes those meant for a switch to decideAsyncSetLoad.
// The lookup is a local, so it serves this call only. Before the first request there is no loader
// and nothing to do.
void MainComponent::drainSetShadowValidation()
{
    if (setLoader_ == nullptr)
        return;
    const MediaLibraryAssetLookup lookup (mediaLibrary_);
    shadowValidator_.drain (*setLoader_, setModel_, lookup, [this] (LoadedSet&& result) { decideAsyncSetLoad (result); });
}

AsyncSetLoadDecision MainComponent::decideAsyncSetLoad (LoadedSet& result)
{
    const auto g = juce::String (result.generation);
    // Cleared before the decision is carried out, so this read no longer makes isSetLoadBusy
    // answer yes. The result of an older read leaves a newer pending one alone.
    if (pendingAsyncLoadGeneration_ != 0 && pendingAsyncLoadGeneration_ == result.generation)
        pendingAsyncLoadGeneration_ = 0;

    // The facts are gathered first and judged by a separate function, so the choice between
    // commit, fallback and drop depends on these values alone.
    AsyncSetLoadFacts facts;
    facts.generation = result.generation;
    facts.loaderGeneration = setLoader_ != nullptr ? setLoader_->currentGeneration() : 0;
    facts.shuttingDown = shuttingDown_;
    facts.cancelled = result.fault == SetLoadFaultCancelled;
    facts.readFailed = result.fault == SetLoadFaultOpenFailed || result.fault == SetLoadFaultReadFailed || ! result.ok;
    facts.fileIsPending = result.file == pendingAsyncLoadFile_;

    // The read a handed-over file asked for stays the program's own load
    // through its commit and its fallback.
    auto origin = DialogOrigin::operatorRequest;
    // Matched by generation, so the mark applies to the one read that was asked for a handed-over
    // file. It is taken off here whatever the decision is, or a later load would be treated as the
    // program's own.
    if (handedOverLoadGeneration_ != 0 && result.generation == handedOverLoadGeneration_)
    {
        origin = DialogOrigin::program;
        handedOverLoadGeneration_ = 0;
    }

    const auto decision = decideAsyncSetLoadOutcome (facts);
    switch (decision)
    {
        case AsyncSetLoadDecision::SyncFallback:
            logLine ("[set-async] gen=" + g + " decision=SyncFallback -> sync re-entry");
            // Asks for a synchronous load, so a read that failed on the loader thread is not
            // handed to the loader again. If the file is really damaged, this pass produces the
            // message for the operator.
            loadSetFile (pendingAsyncLoadFile_, false, nullptr, SetLoadRecovery::Normal, origin);
            break;
        case AsyncSetLoadDecision::Apply:
            logLine ("[set-async] gen=" + g + " decision=Apply -> atomic commit (applySnapshot)");
            // The snapshot is passed by address. That holds because a load with a prepared
            // snapshot either commits it before returning or falls back without it; no later turn
            // keeps the pointer.
            loadSetFile (result.file, false, &result, SetLoadRecovery::Normal, origin);
            break;
        case AsyncSetLoadDecision::Drop:
            logLine ("[set-async] gen=" + g + " decision=Drop (no load)");
            // A dropped read never reaches the commit or a warning, the other places that answer a
            // waiting start, so the answer has to be given here.
            if (origin == DialogOrigin::program)
                handedOverSetAnswer_.settle (result.file, facts.shuttingDown ? "the running copy is ending"
                                                                             : "Set load called off: another Set was asked for, "
                                                                               "or the open Set was edited, meanwhile");
            break;
    }
    return decision;
}

// The exclusive load ------------------------------------------------------------------

void MainComponent::loadSetFile (const juce::File& setFile, bool async, LoadedSet* prepared, SetLoadRecovery recovery,
                                 DialogOrigin origin)
{
    // The way in for every read-write open. An asynchronous call merely starts a read and comes
    // back later with a snapshot; with a snapshot the lock, the open and the commit happen in this
    // one turn; without one, the open and the commit follow in two turns of their own.
    if (isSetFileBeingRestored (setFile))
    {
        const auto why = "\"" + setFile.getFileNameWithoutExtension()
                         + "\" is being restored from a backup; open it once the restore has finished.";
        showStatusMessage (why);
        handedOverSetAnswer_.settle (setFile, why);
        return;
    }
    // Another Set is being opened: a question a handed-over file raised
    // about the open Set, or about the Set it would open, is moot.
    if (origin != DialogOrigin::program)
        dismissHandOverPrompt();
    // Nothing of the open Set has been touched yet: no lock is taken and no store closed, so it
    // plays on while the loader reads. decideAsyncSetLoad enters this function again with the
    // result.
    if (async && prepared == nullptr)
    {
        const auto generation = requestAsyncSetLoad (setFile);
        if (origin == DialogOrigin::program)
            handedOverLoadGeneration_ = generation;
        return;
    }

    // Noted while the old store is still in place, since recoverFromFailedSetLoad needs it as the
    // Set to go back to. Together with the recovery kind below it decides how a failure ends.
    previousSetFile_ = setStore_.isOpen() ? setStore_.file() : juce::File();
    currentLoadRecovery_ = recovery;
    flushCueUsageToSetStore();

    switchTimings_.beginPass (engineUnderrunCount());
    logLine ("[set-switch] gen=" + juce::String ((juce::int64) switchTimings_.generation) + " phase=begin file="
             + setFile.getFullPathName());

    juce::String stableSetId, fingerprint, storedName;
    SQLiteSetStore::readFileIdentity (setFile, stableSetId, fingerprint, storedName);

    auto& locks = instanceLayer_.locks;
    auto& log = instanceLayer_.log;
    // The lock comes before the store is opened for writing. All outcomes other than acquired or
    // recovered leave this function from inside the switch, so the code after it may rely on
    // holding the lock.
    const auto acquired = locks.acquire (setFile, stableSetId, SetLockService::LockMode::ReadWrite);
    switch (acquired.status)
    {
        case SetLockService::AcquireStatus::HeldByOther:
        {
            // With a snapshot in hand no question is asked here. The synchronous pass tries the
            // lock once more, and if it is still held, that pass shows the dialog.
            if (prepared != nullptr)
            {
                logLine ("[set-async] lock conflict at commit -> SyncFallback");
                loadSetFile (setFile, false, nullptr, SetLoadRecovery::Normal, origin);
                return;
            }
            const auto& holder = acquired.holder;
            const bool stale = locks.isStale (holder);
            log.logSetLockRejected (setFile, stableSetId, holder);
            log.logRecoveryPromptShown (setFile, stale ? "stale_lock" : "live_conflict");
            SetLockConflictDialog::Params params;
            params.setName = displayNameForSetFile (setFile);
            params.setPath = setFile.getFullPathName();
            params.holderInstanceName = holder.instanceName;
            params.holderInstanceNumber = holder.instanceNumber;
            params.holderPid = holder.pid;
            params.lockIsStale = stale;
            // The load ends here, with the open Set as it was. The answer comes later through
            // applyLockConflictChoice, so the callback carries its own copies of the file, the id
            // and the holder.
            showSetLockConflictDialog (
                params,
                [safe = juce::WeakReference<MainComponent> (this), setFile, stableSetId, holder] (SetLockConflictDialog::Result choice) {
                    if (safe != nullptr)
                        safe->applyLockConflictChoice (choice, setFile, stableSetId, holder);
                },
                origin);
            return;
        }
        case SetLockService::AcquireStatus::Failed:
            if (prepared != nullptr)
            {
                logLine ("[set-async] lock IO failure at commit -> SyncFallback");
                loadSetFile (setFile, false, nullptr, SetLoadRecovery::Normal, origin);
                return;
            }
            // The open Set keeps its lock, session and status; only a
            // program with no Set open opens the asked one, read-only.
            if (recovery == SetLoadRecovery::Normal && setStore_.isOpen())
                keepOpenSetAfterLockFailure (setFile, acquired.message);
            else
                openReadOnlyAfterLockFailure (setFile, stableSetId, acquired.message);
            return;
        case SetLockService::AcquireStatus::RecoveredStale:
            log.logSetLockRecovered (setFile, stableSetId, acquired.previous);
            break;
        case SetLockService::AcquireStatus::Acquired:
            break;
    }
    const bool recoveredStale = acquired.status == SetLockService::AcquireStatus::RecoveredStale;
    // From here on the lock belongs to this load. Each failure below must give it back through
    // releaseSetLock, or the file stays locked without being open.
    lockedSetFile_ = setFile;

    log.logSetLockAcquired (setFile, stableSetId, SetLockService::LockMode::ReadWrite);
    log.logSetOpenedReadWrite (setFile, stableSetId);
    instanceLayer_.session.setOpenSet (setFile, stableSetId, InstanceMode::Normal);

    // Starts from the current status and changes only what this open decides, so the other fields
    // of the record survive.
    auto record = instanceStatus_.getStatus();
    record.mode = (int) (temporaryCopyPending_ ? InstanceMode::EditCopy : InstanceMode::Normal);
    record.lockMode = (int) SetLockService::LockMode::ReadWrite;
    // A take-over outranks a recovered stale lock: when both are true, the status names the
    // take-over.
    record.ownership = lockTakenOverPending_ ? InstanceStatusRecord::ownerAfterTakeOver
                       : recoveredStale      ? InstanceStatusRecord::ownerAfterStaleRecovery
                                             : InstanceStatusRecord::owner;
    record.staleRecovered = recoveredStale;
    // Removes what an earlier read-only open or lock failure left in the record, which would
    // otherwise name an owner that has nothing to do with this Set.
    record.lockFailure = {};
    record.otherOwnerName = {};
    record.otherOwnerNumber = 0;
    record.otherOwnerPid = 0;
    // A commit that falls back to a synchronous pass of the same file hands
    // these on: that pass shows the mode this one was asked for. (A temporary
    // copy has no fingerprint yet, so its prepared read always falls back.)
    const bool wasTakenOver = lockTakenOverPending_;
    const bool wasCopy = temporaryCopyPending_;
    // The second pass gets no snapshot, so it cannot come back to this fallback. It also takes the
    // lock anew, which is why the callers release it first.
    auto fallBackToSynchronousPass = [this, &setFile, wasTakenOver, wasCopy, origin] {
        lockTakenOverPending_ = wasTakenOver;
        temporaryCopyPending_ = wasCopy;
        loadSetFile (setFile, false, nullptr, SetLoadRecovery::Normal, origin);
    };
    // The two marks were set for one open and are used up here, after the status has taken them
    // in. Left standing, they would label the next Set as taken over or as a copy.
    lockTakenOverPending_ = false;
    temporaryCopyPending_ = false;
    instanceStatus_.setStatus (record);

    setStageStatusText ("Loading Set...");
    // Stays up across the message turns of a synchronous load, so isSetLoadBusy holds off other
    // loads between them. Each failure path has to take it down itself.
    setLoadInProgress_ = true;

    if (prepared != nullptr)
    {
        const auto t = nowMs();
        const bool opened = createOrOpenSetStore (setFile);
        switchTimings_.dbOpenMs = nowMs() - t;
        // Keeps the longest single message-thread turn of the switch; the open and the commit are
        // compared with it separately.
        switchTimings_.mtTurnMaxMs = juce::jmax (switchTimings_.mtTurnMaxMs, switchTimings_.dbOpenMs);
        if (! opened)
        {
            setLoadInProgress_ = false;
            releaseSetLock (setFile);
            logLine ("[set-async] createOrOpen failed at commit -> SyncFallback");
            fallBackToSynchronousPass();
            return;
        }

        juce::String fileId, fileFingerprint, fileName;
        // Read a second time, now that the lock is held and the store is open: the file may have
        // changed since the loader read it.
        SQLiteSetStore::readFileIdentity (setFile, fileId, fileFingerprint, fileName);
        const auto& snapshot = prepared->content;
        // The snapshot is used only if both fingerprints exist and agree, and the stable ids agree
        // as well. Two empty fingerprints prove nothing and count as a mismatch, which leads to a
        // fresh read.
        if (snapshot.contentFingerprint.isNotEmpty() && fileFingerprint.isNotEmpty()
            && snapshot.contentFingerprint == fileFingerprint && snapshot.stableSetId == fileId)
        {
            // The history must point at the new store before the commit starts, because
            // createOrOpenSetStore has detached it from the old one.
            pointSetHistoryAtOpenStore();
            commitSetContent (setFile, 1, prepared);
            return;
        }
        setLoadInProgress_ = false;
        releaseSetLock (setFile);
        logLine ("[set-async] prepared snapshot stale at commit (identity/fingerprint mismatch) -> SyncFallback");
        fallBackToSynchronousPass();
        return;
    }

    // Ends this turn before the slow open, so the window can show the stage text. The file is
    // captured by value, since the caller's reference may be gone by the time the turn runs.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), setFile] {
        if (safe != nullptr)
            safe->runSynchronousOpenTurn (setFile);
    });
}

// Second turn of a synchronous load. It expects the lock to be held and the status to be set by
// loadSetFile, and leaves the reading of the content to a third turn.
void MainComponent::runSynchronousOpenTurn (const juce::File& setFile)
{
    const auto t = nowMs();
    const bool opened = createOrOpenSetStore (setFile);
    switchTimings_.dbOpenMs = nowMs() - t;
    switchTimings_.mtTurnMaxMs = juce::jmax (switchTimings_.mtTurnMaxMs, switchTimings_.dbOpenMs);
    if (opened)
    {
        pointSetHistoryAtOpenStore();
        juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), setFile] {
            if (safe != nullptr)
                safe->commitSetContent (setFile, 0, nullptr);
        });
        return;
    }

    // Takes back what the first turn did: the busy mark and the lock. Only then may another open
    // follow, which sets up its own.
    setLoadInProgress_ = false;
    releaseSetLock (setFile);

    // A Set that could never be saved is opened read-only, saying why, rather
    // than for an editing session whose every save would fail.
    if (setStore_.store != nullptr && setStore_.store->lastError == SQLiteSetStore::openErrorTooLargeToSave)
    {
        // Cuts off the store's advice, since the program follows it here by itself. An error such
        // as "Too large; open it read-only instead" becomes "Too large"; a text without that
        // ending is used whole.
        const auto reason = setStore_.store->lastErrorMessage.upToLastOccurrenceOf ("; open it read-only instead", false, false);
        logLine ("[set-open] " + reason + " -> read-only");
        juce::String stableSetId, fingerprint, name;
        SQLiteSetStore::readFileIdentity (setFile, stableSetId, fingerprint, name);
        setLoadDialogs.warning ("Opened Read-Only", reason + ".\n\nThe Set was opened read-only: it plays, but changes to it "
                                                             "cannot be saved.");
        loadSetFileNonExclusive (setFile, stableSetId, InstanceMode::ReadOnly, {});
        return;
    }

    // No Set is open at this point, so session and status must stop naming one before the recovery
    // tries the next.
    instanceLayer_.session.setOpenSet ({}, {}, InstanceMode::Normal);
    auto record = instanceStatus_.getStatus();
    record.lockMode = (int) SetLockService::LockMode::None;
    record.lockFailure = {};
    instanceStatus_.setStatus (record);
    clearStageStatusText();
    const auto error = setStore_.store != nullptr ? setStoreFailureText (setStore_.store.get()) : juce::String ("database not open");
    // The warning also answers a waiting start about this file. It goes before the recovery, which
    // may load a different Set.
    warnSetNotOpened (setFile, "Plinova", "Could not open the set file:\n" + error);
    recoverFromFailedSetLoad (setFile);
}

// lockedSetFile_ is cleared only if it names this file. When an old Set's lock goes late, after
// its close on the worker, the member already names the new Set and must keep it.
void MainComponent::releaseSetLock (const juce::File& setFile)
{
    instanceLayer_.locks.release (setFile);
    if (lockedSetFile_ == setFile)
        lockedSetFile_ = juce::File();
}

// The history log holds a bare pointer to the database inside the store, so it has to be pointed
// anew after each open and set to null before a store is closed or given away. With no store open
// it gets null.
void MainComponent::pointSetHistoryAtOpenStore()
{
    setHistoryLog_.connection = setStore_.isOpen() ? &setStore_.store->db : nullptr;
    setHistoryLog_.loadLatest();
}

bool MainComponent::createOrOpenSetStore (const juce::File& setFile)
{
    // The outgoing store goes to the background close and leaves an empty pointer, so a new store
    // is made below. When the same file is open already, its store is kept and opened again.
    if (setStore_.isOpen() && setStore_.file() != setFile)
    {
        // Detached before the store is moved away: the close on the worker would otherwise leave
        // the history with a pointer to a closed database.
        setHistoryLog_.connection = nullptr;
        const auto outgoingFile = setStore_.file();
        finalizeOutgoingStoreOffMt (std::move (setStore_.store), outgoingFile);
    }
    if (setStore_.store == nullptr)
        setStore_.store = std::make_unique<SQLiteSetStore>();
    if (! setStore_.isOpen())
        setHistoryLog_.connection = nullptr;

    // currentSetFile_ names the Set whose content the model holds: it follows
    // at the commit, and is empty while no store is open.
    const bool opened = setStore_.store->open (setFile, SQLiteSetStore::ReadWrite);
    // A failed open leaves no Set, so the path must not go on naming the one whose store was just
    // given away.
    if (! opened)
        currentSetFile_ = {};
    return opened;
}

void MainComponent::finalizeOutgoingStoreOffMt (std::unique_ptr<SQLiteSetStore> store, const juce::File& setFile)
{
    // Shared ownership, because the callbacks that carry the store to the worker are copyable
    // function objects and cannot hold a unique_ptr.
    std::shared_ptr<SQLiteSetStore> outgoing (std::move (store));
    // The close starts after this message turn: a worker closing the file
    // (checkpoint, unmapping) must not compete with the commit it precedes.
    juce::MessageManager::callAsync ([outgoing, setFile, safe = juce::WeakReference<MainComponent> (this)]() mutable {
        // Without the window there is no pool to close on, so the store is closed in this message
        // turn.
        if (safe != nullptr)
            safe->startOutgoingStoreClose (std::move (outgoing), setFile);
        else
            outgoing->close();
    });
}

void MainComponent::startOutgoingStoreClose (std::shared_ptr<SQLiteSetStore> outgoing, const juce::File& setFile)
{
    storeFinalisePool_.addJob ([outgoing, setFile, safe = juce::WeakReference<MainComponent> (this)]() mutable {
        const auto t = nowMs();
        // Closed by an explicit call, so the file is shut at this point whichever thread drops the
        // last reference.
        outgoing->close();
        outgoing.reset();
        logLine ("[store-finalize] closed off-MT file=" + setFile.getFullPathName() + " ms=" + juce::String (nowMs() - t, 2));
        // The locks and the open store are handled on the message thread, so the release goes back
        // there. If the same Set was opened again in the meantime, releasing here would take the
        // lock from its new session.
        juce::MessageManager::callAsync ([safe, setFile] {
            // The lock goes only after the file is closed, and not at all when
            // the Set has been opened again meanwhile.
            if (safe != nullptr && ! safe->isOpenSetFile (setFile))
                safe->releaseSetLock (setFile);
        });
    });
}

// The content commit -------------------------------------------------------------------

void MainComponent::commitSetContent (const juce::File& setFile, int mode, LoadedSet* prepared)
{
    // Mode 1 commits a snapshot from the loader; mode 0 reads the content from the open store in
    // this turn. The usage rows are taken out first, because the snapshot's content is moved into
    // the model further down.
    std::vector<CueUsageRow> preparedRows;
    if (mode == 1 && prepared != nullptr)
        preparedRows = std::move (prepared->content.cueUsage);

    const auto tStart = nowMs();
    // Remembered so that the end of the commit can tell whether the switch itself has said
    // something to the operator.
    const int messagesBefore = statusMessageCount_;
    // While this is up, refreshCurrentSetLabel marks the new Set without refreshing the list; the
    // deferred tail does that later.
    setSwitchInProgress_ = true;
    // The cue editor and the playback state refer to the model being replaced, so both are dealt
    // with before new content goes in.
    closeCueEditorForSetSwitch();

    auto t = nowMs();
    resetPlaybackStateForSetSwitch();
    switchTimings_.prepareMs = nowMs() - t;

    t = nowMs();
    bool loaded = false;
    // applyLoadedContent puts the old carts and Banks in here. The holder is shared so that a
    // worker can take it over.
    auto outgoing = std::make_shared<OutgoingSetContent>();
    if (setStore_.isOpen())
    {
        if (mode == 1)
            loaded = prepared != nullptr
                     && setStore_.store->applyLoadedContent (setModel_, std::move (prepared->content), outgoing.get());
        else
            loaded = setStore_.store->loadInto (setModel_);
    }
    switchTimings_.modelLoadMs = nowMs() - t;
    // The left Set's pads (a thousand carts of strings) are freed on a worker,
    // not in this turn.
    if (! outgoing->carts.empty() || ! outgoing->banks.empty())
        storeFinalisePool_.addJob ([outgoing]() mutable { outgoing.reset(); });

    if (! loaded)
    {
        const auto errorText = setStore_.isOpen() ? setStoreFailureText (setStore_.store.get()) : juce::String();
        logLine ("[set-recover] content load failed for " + setFile.getFullPathName() + " -> re-home (" + errorText + ")");
        // Both marks come down before the recovery, which starts a load of its own and must not
        // find the window still busy with this one.
        setSwitchInProgress_ = false;
        setLoadInProgress_ = false;
        warnSetNotOpened (setFile, "Plinova", readFailureAlert (displayNameForSetFile (setFile), errorText));
        recoverFromFailedSetLoad (setFile);
        return;
    }

    // The new number makes the tail steps of an earlier switch recognise that they are out of
    // date.
    ++switchSequence_;
    // Set only now that the content is in the model. If the load had failed, the path would name a
    // Set the model does not hold.
    currentSetFile_ = setFile.getFullPathName();
    activeBankIndex_ = 0;
    t = nowMs();
    refreshBankPanelsAfterModelChange();
    reattachCurrentSetVoices();
    setLoadInProgress_ = false;
    if (wallWaitsForStartSet_)
        setWallWaitingForStartSet (false);
    switchTimings_.reloadUiMs = nowMs() - t;

    t = nowMs();
    restoreSessionStateFromSet();
    switchTimings_.applySessionMs = nowMs() - t;
    // Comes after the session has been restored, so anything that marked the Set as edited while
    // it was loading does not count as the operator's edit.
    editState_.clearDirty();
    refreshCurrentSetLabel();

    t = nowMs();
    parkAndRebuildPlannerHost (false);
    switchTimings_.plannerFeedMs = nowMs() - t;

    // One Bank without a stable id is enough to save the whole Set. This goes before the usage
    // rows, because applyCueUsageRows passes over Banks that have no stable id.
    if (std::any_of (setModel_.banks.begin(), setModel_.banks.end(), [] (const Bank& b) { return b.stableBankId.isEmpty(); }))
    {
        t = nowMs();
        setStore_.store->save (setModel_);
        logLine ("v9 backfill: stamped stable_bank_id + bank_fingerprint on " + setFile.getFullPathName());
        switchTimings_.v9BackfillMs = nowMs() - t;
    }

    t = nowMs();
    std::vector<CueUsageRow> capturedRows;
    // A prepared switch brought its rows along in the snapshot, so no query is needed in this
    // turn. The rows are kept in both cases for the shadow validation below.
    if (mode == 1)
    {
        applyCueUsageRows (preparedRows);
        capturedRows = std::move (preparedRows);
    }
    else
    {
        capturedRows = loadCueUsageFromSetStore();
    }
    switchTimings_.cueUsageMs = nowMs() - t;

    // A Set from outside the Sets folder brings the folder it lies in as the
    // place to look for its media.
    if (! setFile.isAChildOf (getDefaultSetsFolder()))
        mediaSearchFolders_[canonicalisePathKey (setFile.getFullPathName())] = { setFile.getParentDirectory() };
    startOpenSetMediaResolutionIfNeeded (setFile, switchSequence_);

    // Off unless the setting is on. A synchronous open can get here before any asynchronous
    // request was made, so the loader may have to be built first.
    if (settings_.getBool (setLoadAsyncShadowKey, false))
    {
        ensureSetLoader();
        std::unordered_set<int32_t> visibleBankIds;
        for (const int index : visibleBankIndices())
            if (const auto* bank = setModel_.findBank (index))
                visibleBankIds.insert (bank->id);
        // The active Bank is added to the visible ones in case the panels do not show it; the set
        // takes care of duplicates.
        if (const auto* active = setModel_.findBank (activeBankIndex_))
            visibleBankIds.insert (active->id);
        shadowValidator_.requestAfterSynchronousOpen (settings_, *setLoader_, setFile, setModel_,
                                                      MediaLibraryAssetLookup (mediaLibrary_),
                                                      std::move (visibleBankIds), std::move (capturedRows));
    }

    scheduleDeferredSwitchTail ((uint64_t) switchSequence_, setFile);

    // The open is this moment's outcome: what the status said before (the
    // outcome of something done on the Set left behind) does not stay, unless
    // the switch itself had something to say.
    if (statusMessageCount_ == messagesBefore)
        showStatusMessage (loadedNotice());

    switchTimings_.underrunsAtEnd = engineUnderrunCount();
    // Measured from the start of the commit, so it includes the single times recorded above and is
    // not to be added to them.
    switchTimings_.hop2Ms = nowMs() - tStart;
    switchTimings_.mtTurnMaxMs = juce::jmax (switchTimings_.mtTurnMaxMs, switchTimings_.hop2Ms);
    switchTimings_.log();
    // Lowered after the last piece of work, so nothing called during the commit takes the switch
    // for finished.
    setSwitchInProgress_ = false;
    // An empty reason means success: a start that waits for this file is told that its Set is
    // open.
    handedOverSetAnswer_.settle (setFile, {});
}

// Work that can wait until the new Set is on the wall. Each step gets a message turn of its own,
// so clicks and painting can come in between, and the steps run in the order of the table.
void MainComponent::scheduleDeferredSwitchTail (uint64_t sequence, const juce::File& setFile)
{
    deferredTailTimings_ = {};
    pendingTailFile_ = setFile;

    using Step = void (*) (MainComponent&, const juce::File&);
    // The table is static because the callbacks index it after this function has returned. Its
    // lambdas capture nothing, as they must to become plain function pointers; what they need
    // comes in as arguments.
    static constexpr Step steps[] = {
        [] (MainComponent& m, const juce::File& f) {
            const auto t = nowMs();
            m.rememberLastSetPathInProfile (f.getFullPathName());
            m.deferredTailTimings_.profileMs = nowMs() - t;
        },
        [] (MainComponent& m, const juce::File& f) { m.touchRegistryAfterLoad (f); },
        [] (MainComponent& m, const juce::File&) {
            const auto t = nowMs();
            m.refreshSidebarSetsListAsync();
            m.deferredTailTimings_.sidebarRefreshMs = nowMs() - t;
        },
        [] (MainComponent& m, const juce::File&) {
            const auto t = nowMs();
            m.schedulePreloads();
            m.deferredTailTimings_.schedulePreloadMs = nowMs() - t;
            // Logged here because the profile, registry and sidebar steps stand earlier in the
            // table and have put in their times by now.
            logLine (m.deferredTailTimings_.line (m.switchTimings_.generation));
        },
        [] (MainComponent& m, const juce::File&) { m.reconcileTombstonedPadsOnOpen(); },
    };

    // Counted up for all steps at once and down by each callback, also when its step is skipped,
    // so the count returns to zero after a superseded switch.
    deferredTailStepsPending_ += (int) std::size (steps);
    for (size_t i = 0; i < std::size (steps); ++i)
        juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), sequence, setFile, i] {
            if (safe == nullptr)
                return;
            --safe->deferredTailStepsPending_;
            // Both tests are needed: the sequence catches a newer switch, even to the same file,
            // and the file test catches a Set that has been closed.
            if ((uint64_t) safe->switchSequence_ == sequence && safe->isOpenSetFile (setFile))
                steps[i] (*safe, setFile);
            // The first step is the one that stores the last Set path, so after its turn the file
            // no longer waits for that, whether the step ran or was skipped.
            if (i == 0 && safe->pendingTailFile_ == setFile)
                safe->pendingTailFile_ = juce::File();
        });
}

void MainComponent::touchRegistryAfterLoad (const juce::File& setFile)
{
    const auto t = nowMs();
    // Drafts stay out of the registry and so out of the Sets list; only the time is recorded for
    // them.
    if (! isDraftSetFile (setFile))
    {
        // A failed registration does not undo the open. The Set stays usable, and the operator
        // hears why the list lacks it.
        if (! setsRegistry_.upsertFromModel (setModel_, setFile.getFullPathName(), true))
        {
            logLine ("[registry] load-tail touchOnOpen row-creation FAILED for " + setFile.getFullPathName()
                     + " -- Set will be missing from the Sets list until reopened");
            showStatusMessage ("\"" + displayNameForSetFile (setFile)
                               + "\" opened, but it couldn't be added to the Set list (reopen to fix).");
        }
        // Opening a Set that was removed from the sidebar brings it back. The row is found by
        // stable id, so a Set without one is left out.
        if (setsRegistry_.isOpen() && setModel_.stableSetId.isNotEmpty())
        {
            auto update = setsRegistry_.database().prepare (
                "UPDATE sets SET removed_from_sidebar = 0, removed_from_sidebar_at = NULL,                 updated_at = ?1 WHERE stable_set_id = ?2;");
            update.bindText (1, juce::Time::getCurrentTime().toISO8601 (true));
            update.bindText (2, setModel_.stableSetId);
            update.step();
        }
    }
    deferredTailTimings_.registryMs = nowMs() - t;
}

// Recovery ---------------------------------------------------------------------------

void MainComponent::recoverFromFailedSetLoad (const juce::File& failedFile)
{
    // The earlier Set is worth reopening only if there was one, it is not the file that has just
    // failed, it still exists and it is not marked as deleted.
    const bool previousUsable = previousSetFile_ != juce::File() && previousSetFile_ != failedFile
                                && previousSetFile_.existsAsFile() && ! SQLiteSetStore::isFileMarkedDeleted (previousSetFile_);
    // Each attempt passes its own recovery kind to the next load, and this choice reads it back
    // when that load fails too. That is what keeps a chain of failures from going round for ever.
    switch (chooseSetLoadRecovery (currentLoadRecovery_, previousUsable))
    {
        case SetLoadRecoveryStep::Stop:
            if (currentLoadRecovery_ == SetLoadRecovery::ReadOnlyAfterLockFailure)
                logLine ("[set-recover] read-only open after a lock failure ALSO failed for " + failedFile.getFullPathName()
                         + " -> stop (avoid loop)");
            else
                logLine ("[set-recover] untitled recovery ALSO failed for " + failedFile.getFullPathName() + " -> stop (avoid loop)");
            showStatusMessage ("Couldn't open or create a Set - check disk space/permissions, then use Sets > New Set.");
            return;
        case SetLoadRecoveryStep::ReopenPrevious:
        {
            // A copy is needed: loadSetFile takes the file by reference and assigns
            // previousSetFile_ near its start, which would change its own argument.
            const auto previous = previousSetFile_;
            logLine ("[set-recover] re-home: reopening prior Set " + previous.getFullPathName() + " after failed load of "
                     + failedFile.getFullPathName());
            loadSetFile (previous, false, nullptr, SetLoadRecovery::ReopenPrevious);
            return;
        }
        case SetLoadRecoveryStep::OpenUntitled:
            logLine ("[set-recover] re-home: establishing committed untitled Set after failed load of "
                     + failedFile.getFullPathName());
            openCommittedUntitledSet (true);
            return;
    }
}

// A lock that cannot be written or read (the locks folder without write
// rights, a file or a broken link in its place) fails alike for every Set, a
// new untitled one too: opening another Set for writing would only fail again.
// With a Set open, that Set stays open as it was (its lock, session and
// status untouched): the operator is told and the asked Set is not opened.
void MainComponent::keepOpenSetAfterLockFailure (const juce::File& setFile, const juce::String& reason)
{
    logLine ("[set-lock] acquire failed path=" + setFile.getFullPathName() + " " + reason + " -> the open Set stays open");
    // The lock was never obtained, so there is nothing to release here.
    warnSetNotOpened (setFile, "Set Lock Failed", "Could not acquire a lock on the Set:\n\n" + reason);
}

// With no Set open, the Set asked for opens read-only, so its cues play; when
// that fails too, recovery stops and the program runs without a Set.
void MainComponent::openReadOnlyAfterLockFailure (const juce::File& setFile, const juce::String& stableSetId,
                                                  const juce::String& reason)
{
    logLine ("[set-lock] acquire failed path=" + setFile.getFullPathName() + " " + reason + " -> opening read-only");
    setLoadDialogs.warning ("Set Lock Failed", "Could not acquire a lock on the Set:\n\n" + reason
                                                   + "\n\nThe Set opens read-only: it plays, but changes to it cannot be saved.");
    // The empty holder says that no other instance is known to own the Set; the reason is stored
    // in the status as the lock failure instead.
    loadSetFileNonExclusive (setFile, stableSetId, InstanceMode::ReadOnly, {}, SetLoadRecovery::ReadOnlyAfterLockFailure, reason);
}

// Pairs the operator's warning with the answer to a waiting start, so that a failed open cannot
// give one and forget the other.
void MainComponent::warnSetNotOpened (const juce::File& setFile, const juce::String& title, const juce::String& why)
{
    setLoadDialogs.warning (title, why);
    handedOverSetAnswer_.settle (setFile, why);
}

// Called when the operator backs out of a dialog or a step fails. With a Set still open it changes
// nothing; otherwise an untitled Set is created, so the operator is not left without one.
void MainComponent::ensureSomeSetOpen()
{
    if (! setStore_.isOpen())
        openCommittedUntitledSet (true);
}

// The lock-conflict dialog ----------------------------------------------------------------

void MainComponent::showSetLockConflictDialog (const SetLockConflictDialog::Params& params,
                                               std::function<void (SetLockConflictDialog::Result)> onResult,
                                               DialogOrigin origin)
{
    auto* window = setLoadDialogs.lockConflict (params, std::move (onResult), origin);
    // Only a question the program raised is remembered as the hand-over prompt, so that a later
    // load or hand-over can dismiss it. A dialog the operator caused stays up until it is
    // answered.
    if (origin == DialogOrigin::program && window != nullptr)
        holdHandOverPrompt (window, true);
}

void MainComponent::applyLockConflictChoice (SetLockConflictDialog::Result choice, const juce::File& setFile,
                                             const juce::String& stableSetId, const SetLockService::LockInfo& holder)
{
    switch (choice)
    {
        case SetLockConflictDialog::cancel:
            showStatusMessage ("Set load cancelled");
            handedOverSetAnswer_.settle (setFile, "Set load cancelled");
            ensureSomeSetOpen();
            return;
        case SetLockConflictDialog::openReadOnly:
            // Read-only and playback-only opens do not ask for the lock, so the holder keeps it
            // and is named in the status.
            loadSetFileNonExclusive (setFile, stableSetId, InstanceMode::ReadOnly, holder);
            return;
        case SetLockConflictDialog::openPlaybackOnly:
            loadSetFileNonExclusive (setFile, stableSetId, InstanceMode::PlaybackOnly, holder);
            return;
        case SetLockConflictDialog::createTemporaryCopy:
            openSetAsTemporaryCopy (setFile, holder);
            return;
        case SetLockConflictDialog::takeOverLock:
        {
            const auto taken = instanceLayer_.locks.forceTakeOver (setFile, stableSetId, SetLockService::LockMode::ReadWrite);
            // Without the lock file nothing of this instance has changed yet. A Set that was open
            // stays open, and otherwise an untitled one is made.
            if (taken.status != SetLockService::AcquireStatus::Acquired)
            {
                warnSetNotOpened (setFile, "Take Over Failed", "Could not write a new lock file:\n\n" + taken.message);
                ensureSomeSetOpen();
                return;
            }
            instanceLayer_.log.logSetLockTakenOver (setFile, stableSetId, taken.previous);
            // Set before the load starts, because the pass that obtains the lock reads it to show
            // the ownership as taken over. The load is asynchronous, so the mark has to outlive
            // this call.
            lockTakenOverPending_ = true;
            loadSetFile (setFile, true, nullptr, SetLoadRecovery::Normal);
            return;
        }
    }
}

// Read-only and playback-only opens ------------------------------------------------------

void MainComponent::loadSetFileNonExclusive (const juce::File& setFile, const juce::String& stableSetId, InstanceMode mode,
                                             const SetLockService::LockInfo& holder, SetLoadRecovery recovery,
                                             const juce::String& lockFailure)
{
    // Opens without the write lock in three turns: this one sets session and status, the next
    // opens the store, the last commits the content. As in loadSetFile, the usage is written and
    // the earlier Set noted while its store is still open.
    flushCueUsageToSetStore();
    previousSetFile_ = setStore_.isOpen() ? setStore_.file() : juce::File();
    currentLoadRecovery_ = recovery;
    // The Set being left gives up its lock here. When the same file is opened again, its lock is
    // left alone.
    if (setStore_.isOpen() && setStore_.file() != setFile)
        releaseSetLock (setStore_.file());

    const bool playbackOnly = mode == InstanceMode::PlaybackOnly;
    if (playbackOnly)
        instanceLayer_.log.logSetOpenedPlaybackOnly (setFile, stableSetId);
    else
        instanceLayer_.log.logSetOpenedReadOnly (setFile, stableSetId);
    instanceLayer_.session.setOpenSet (setFile, stableSetId, mode);

    auto record = instanceStatus_.getStatus();
    record.mode = (int) mode;
    record.lockMode = (int) (playbackOnly ? SetLockService::LockMode::PlaybackOnly : SetLockService::LockMode::ReadOnly);
    record.ownership = InstanceStatusRecord::none;
    record.staleRecovered = false;
    // The holder is shown as the other owner. A default holder empties these fields, so no name
    // from an earlier conflict remains.
    record.otherOwnerName = holder.instanceName;
    record.otherOwnerNumber = holder.instanceNumber;
    record.otherOwnerPid = holder.pid;
    record.lockFailure = lockFailure;
    instanceStatus_.setStatus (record);

    setStageStatusText ("Loading Set (read-only)...");
    juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), setFile, mode] {
        if (safe != nullptr)
            safe->openNonExclusiveStoreTurn (setFile, mode);
    });
}

// Second turn of an open without the lock. The store object is used again if there is one, and its
// open call moves it to the new file.
void MainComponent::openNonExclusiveStoreTurn (const juce::File& setFile, InstanceMode mode)
{
    const bool playbackOnly = mode == InstanceMode::PlaybackOnly;
    // Detached before the store changes files, and attached again only after a successful open.
    setHistoryLog_.connection = nullptr;
    if (setStore_.store == nullptr)
        setStore_.store = std::make_unique<SQLiteSetStore>();
    const bool opened = setStore_.store->open (setFile, SQLiteSetStore::ReadOnly);
    if (! opened)
        currentSetFile_ = {};
    if (opened)
    {
        pointSetHistoryAtOpenStore();
        juce::MessageManager::callAsync ([safe = juce::WeakReference<MainComponent> (this), setFile, mode] {
            if (safe != nullptr)
                safe->commitNonExclusiveContentTurn (setFile, mode);
        });
        return;
    }

    // The first turn announced this Set in session and status before it was open, so a failure has
    // to take both back.
    instanceLayer_.session.setOpenSet ({}, {}, InstanceMode::Normal);
    auto record = instanceStatus_.getStatus();
    record.mode = (int) InstanceMode::Normal;
    record.lockMode = (int) SetLockService::LockMode::None;
    record.ownership = InstanceStatusRecord::none;
    record.lockFailure = {};
    instanceStatus_.setStatus (record);

    // An old schema gets its own message: updating the file means writing to it, which this mode
    // may not do, so the operator is told the ways that work.
    if (setStore_.store->lastError == SQLiteSetStore::openErrorOldSchema)
    {
        const int stored = setStore_.store->schemaVersion;
        if (playbackOnly)
            instanceLayer_.log.logOpenPlaybackOnlyBlockedSchemaUpdate (setFile, stored, SetFileSchema::currentVersion);
        else
            instanceLayer_.log.logOpenReadOnlyBlockedSchemaUpdate (setFile, stored, SetFileSchema::currentVersion);
        warnSetNotOpened (setFile, "Schema Update Required",
                          "This Set requires a schema update and cannot be opened "
                              + juce::String (playbackOnly ? "playback-only" : "read-only")
                              + ".\n\nOpen it as the read-write owner to update the Set, or create a temporary copy.\n\n(File schema_version = "
                              + juce::String (stored) + "; this build requires " + juce::String (SetFileSchema::currentVersion) + ".)");
    }
    else
    {
        warnSetNotOpened (setFile, "Plinova", "Could not open this Set read-only. The file may be missing, locked by another "
                                              "process at a level Plinova can't bypass, or corrupted.");
    }
    // Taken off before the recovery, whose next load sets a stage text of its own.
    clearStageStatusText();
    recoverFromFailedSetLoad (setFile);
}

// Last turn of an open without the lock. It follows commitSetContent in its main order, but saves
// nothing into the Set, so Banks without a stable id stay that way, and their usage rows are
// passed over.
void MainComponent::commitNonExclusiveContentTurn (const juce::File& setFile, InstanceMode mode)
{
    closeCueEditorForSetSwitch();
    resetPlaybackStateForSetSwitch();

    // The store is tested again because a message turn has passed since it was opened.
    if (! setStore_.isOpen() || ! setStore_.store->loadInto (setModel_))
    {
        const auto errorText = setStore_.isOpen() ? setStoreFailureText (setStore_.store.get()) : juce::String();
        logLine ("[set-recover] read-only content load failed for " + setFile.getFullPathName() + " -> re-home ("
                 + errorText + ")");
        clearStageStatusText();
        warnSetNotOpened (setFile, "Plinova", readFailureAlert (displayNameForSetFile (setFile), errorText));
        recoverFromFailedSetLoad (setFile);
        return;
    }

    currentSetFile_ = setFile.getFullPathName();
    activeBankIndex_ = 0;
    refreshBankPanelsAfterModelChange();
    reattachCurrentSetVoices();
    if (wallWaitsForStartSet_)
        setWallWaitingForStartSet (false);
    restoreSessionStateFromSet();
    editState_.clearDirty();
    refreshCurrentSetLabel();
    parkAndRebuildPlannerHost (false);
    showStatusMessage ("Opened " + displayNameForSetFile (setFile)
                       + (mode == InstanceMode::ReadOnly ? " (read-only)" : " (playback-only)"));
    // Written in this turn, where the exclusive commit leaves it to the deferred tail.
    rememberLastSetPathInProfile (setFile.getFullPathName());
    // Usage comes before the preloads, the same order as in an exclusive open, where the preloads
    // follow in the tail.
    loadCueUsageFromSetStore();
    schedulePreloads();
    handedOverSetAnswer_.settle (setFile, {});
}

// Temporary copies -----------------------------------------------------------------------

void MainComponent::openSetAsTemporaryCopy (const juce::File& setFile, const SetLockService::LockInfo& holder)
{
    // An empty file means that no free name was found. The name is picked before the question, so
    // the operator confirms the very path that is then created.
    const auto target = pickTemporaryCopyFile (setFile);
    if (target == juce::File())
    {
        setLoadDialogs.warning ("Could not pick copy name", "Too many existing copies (99+) in this folder. Move or rename "
                                                            "some of the existing copies and try again.");
        ensureSomeSetOpen();
        return;
    }

    // A holder without a name is shown by its number, for example "Instance 2".
    const auto ownerLabel = holder.instanceName.isNotEmpty() ? holder.instanceName
                                                             : "Instance " + juce::String (holder.instanceNumber);
    const auto message = "Create a temporary editable copy of this Set?\n\nThe original Set will remain open in:\n  "
                         + ownerLabel + "\n\nThis instance will edit a separate copy:\n  " + target.getFullPathName()
                         + "\n\nSaved in the same folder as the original. Edits to the copy will NOT affect the original Set.";
    setLoadDialogs.confirm ("Create Temporary Copy", message, { "Create Copy", "Cancel" },
                            [safe = juce::WeakReference<MainComponent> (this), setFile, target] (int choice) {
                                if (safe != nullptr)
                                    safe->createAndOpenTemporaryCopy (choice, setFile, target);
                            });
}

void MainComponent::createAndOpenTemporaryCopy (int choice, const juce::File& setFile, const juce::File& target)
{
    // 0 is the Create Copy button; any other answer leaves the folder as it was.
    if (choice != 0)
    {
        ensureSomeSetOpen();
        return;
    }

    juce::String detail;
    // Each failure shows its own message and then makes sure that some Set is open, since the
    // conflict dialog may have come up with none.
    switch (makeTemporarySetCopy (setFile, target, detail))
    {
        case TemporaryCopyFailure::Copy:
            setLoadDialogs.warning ("Copy Failed", "Could not copy the Set to:\n\n" + target.getFullPathName());
            ensureSomeSetOpen();
            return;
        case TemporaryCopyFailure::Finalise:
            setLoadDialogs.warning ("Copy Failed", "Could not finalise the copy at:\n\n" + target.getFullPathName());
            ensureSomeSetOpen();
            return;
        case TemporaryCopyFailure::ClearIdentity:
            logLine ("[set-copy] could not clear the identity of the copy " + target.getFullPathName() + " (" + detail
                     + "); the copy was removed");
            setLoadDialogs.warning ("Copy Failed", "Could not make the copy a Set of its own at:\n\n" + target.getFullPathName());
            ensureSomeSetOpen();
            return;
        case TemporaryCopyFailure::None:
            break;
    }

    instanceLayer_.log.logTemporaryCopyCreated (setFile, target);
    // Must be set before the load, whose locking pass reads it to show the mode as an edit copy
    // and then clears it.
    temporaryCopyPending_ = true;
    loadSetFile (target, true, nullptr, SetLoadRecovery::Normal);
    instanceLayer_.log.logSetOpenedTemporaryCopy (target);
}

// Start-up route and the committed untitled Set ---------------------------------------------

void MainComponent::showStatusMessageAfterStartup (const juce::String& text)
{
    // The text is queued for the status bar and also kept as a notice, because at start-up later
    // messages would soon replace it.
    startupNotices_.add (text);
    keepStartupNotice (text);
}

// Run by the tick. The start-up route has said its word once its Set is open
// (or none could be) and its "Loaded" check has run.
void MainComponent::showStartupNoticesOnceSettled()
{
    // Waits until the route has run, no "Loaded" check is outstanding, no load is busy and no load
    // stage text is up. Shown earlier, a notice would be overwritten by those messages.
    if (startupNotices_.isEmpty() || ! startupRouteRun_ || loadedNoticesPending_ > 0 || isSetLoadBusy()
        || isSetLoadStageText (setLoadStageText_))
        return;
    // The list is emptied before the first notice is shown, so one added meanwhile is kept for the
    // next tick and none is said twice.
    for (const auto& notice : std::exchange (startupNotices_, {}))
    {
        logLine ("[status] " + notice);
        showStatusMessage (notice);
    }
}

void MainComponent::setWallWaitingForStartSet (bool waiting)
{
    wallWaitsForStartSet_ = waiting;
    // The pads and tabs of the wall built before the Set take nothing: a click
    // on an empty pad would ask for a file for a Set that is not there yet.
    cartwall_.setInterceptsMouseClicks (! waiting, ! waiting);
    // Both arguments change together: the first covers the component itself, the second its
    // children, which are what the operator really clicks.
    bankTabs_.setInterceptsMouseClicks (! waiting, ! waiting);
    if (waiting)
    {
        loadOverlay_.statusText = "Opening the Set...";
        loadOverlay_.detailText = "The cue pads take clicks once it is on the wall.";
        loadOverlay_.setVisible (true);
        loadOverlay_.toFront (false);
    }
    else if (loadOverlay_.isVisible())
    {
        // Runs only if the overlay was up, so repeated calls with false write no further log
        // lines.
        loadOverlay_.setVisible (false);
        juce::Logger::writeToLog ("[startup] the wall takes clicks: " + (setStore_.isOpen() ? "a Set is on it" : juce::String ("no Set was opened")));
    }
    loadOverlay_.repaint();
}

void MainComponent::endWallWaitIfNoStartSetComes()
{
    // A question at start (a Set held by another copy, a launch package's
    // preview) is answered first: its answer may open the Set.
    if (! wallWaitsForStartSet_ || ! startupRouteRun_ || isSetLoadBusy()
        || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return;
    // Reached when the route is done and no load or question is left that could still bring a Set;
    // the wall would otherwise never take clicks again.
    setWallWaitingForStartSet (false);
}

void MainComponent::runStartupRoute()
{
    // Set before anything else, because the checks in the tick treat a false value as a route that
    // has yet to begin.
    startupRouteRun_ = true;
    const auto refusals = std::exchange (launchRefusals_, {});
    // Launch files were given, but none could be used. Then no other Set is opened in their place,
    // and the messages end in "started empty".
    const bool onlyRefused = launchFile_ == juce::File() && ! refusals.isEmpty();
    for (const auto& refusal : refusals)
    {
        const auto text = refusal + (onlyRefused ? "; started empty." : ".");
        juce::Logger::writeToLog ("[launch] " + text);
        showStatusMessage (text);
        keepStartupNotice (text);
    }
    if (onlyRefused)
        return;

    // A launch file goes before all other candidates; the remembered and recently opened Sets are
    // not even looked up.
    if (launchFile_ != juce::File())
    {
        handleLaunchFile (launchFile_);
        return;
    }

    StartupCandidates candidates;
    // The first restored Set that still exists is taken, in the order of the list.
    for (const auto& restored : restoredSets_)
        if (restored.existsAsFile())
        {
            candidates.restored = restored;
            break;
        }
    // An empty or relative path is left out, since juce::File expects an absolute one.
    if (const auto last = InstanceProfileStore::load (profileStore_.directory(), activeProfileId_).lastSetPath;
        juce::File::isAbsolutePath (last))
        candidates.profileLastSet = juce::File (last);
    if (setsRegistry_.isOpen())
    {
        // Ordered with the newest first, and the array keeps that order. Sets marked as deleted or
        // never opened are left out by the query.
        auto query = setsRegistry_.database().prepare (
            "SELECT file_path FROM sets WHERE deleted_at IS NULL AND last_opened_at IS NOT NULL ORDER BY last_opened_at DESC;");
        while (query.step())
            if (const auto path = query.columnText (0); juce::File::isAbsolutePath (path))
                candidates.registryByLastOpened.add (juce::File (path));
    }
    if (const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory); documents.isDirectory())
        candidates.documentsFiles = documents.findChildFiles (juce::File::findFiles, false, "*.plinova");

    const auto choice = chooseStartupCandidate (candidates, [] (const juce::File& f) {
        return SQLiteSetStore::isFileMarkedDeleted (f);
    });
    // Used up once chosen, so the restored Sets are not offered a second time.
    if (choice.restoredUsed)
        restoredSets_.clear();

    // Covers both no candidate at all and a chosen file that is no longer there.
    if (choice.file == juce::File() || ! choice.file.existsAsFile())
    {
        openCommittedUntitledSet (false);
        return;
    }

    loadSetFile (choice.file, true, nullptr, SetLoadRecovery::Normal);
    // A count and not a flag, because a launch file's load keeps one of its own. The start-up
    // notices wait until it is back at zero.
    ++loadedNoticesPending_;
    juce::Timer::callAfterDelay (loadedCheckDelayMs, [safe = juce::WeakReference<MainComponent> (this), file = choice.file] {
        if (safe == nullptr)
            return;
        --safe->loadedNoticesPending_;
        safe->announceRestoredSetLoaded (file);
    });
}

void MainComponent::announceRestoredSetLoaded (const juce::File& setFile)
{
    // The delayed check may find another Set open, or none if the load failed; then there is
    // nothing to announce.
    if (! isOpenSetFile (setFile))
        return;
    // Only the start-up's own load is announced. The Set it found held by
    // another instance and then opened read-only or playback-only has said so
    // in its own message, which this one must not replace.
    const auto mode = instanceStatus_.getStatus().mode;
    if (mode == (int) InstanceMode::ReadOnly || mode == (int) InstanceMode::PlaybackOnly)
        return;
    // Said once: the load's commit may have said it already.
    if (statusMessage_ != loadedNotice())
        showStatusMessage (loadedNotice());
}

// Built in one place because callers compare the result with the current status text to see
// whether it has been said. The file name stands in when the Set has no display name.
juce::String MainComponent::loadedNotice() const
{
    const auto name = setModel_.displayName.isNotEmpty() ? setModel_.displayName
                                                         : juce::File (currentSetFile_).getFileNameWithoutExtension();
    return "Loaded \"" + name + "\"";
}

// Creates a real file in the Sets folder first and then loads it like any other Set, so an
// untitled Set has a lock and a store from the start.
void MainComponent::openCommittedUntitledSet (bool recovering)
{
    const auto folder = getDefaultSetsFolder();
    if (! folder.isDirectory())
    {
        showStatusMessage ("Could not create the Default Sets folder");
        return;
    }
    juce::String error;
    const auto file = createUntitledSetFile (folder, error);
    if (file == juce::File())
    {
        showStatusMessage (error.isNotEmpty() ? error : juce::String ("Could not create the new Set"));
        return;
    }
    // In a recovery the load is synchronous and marked as the untitled fallback, so that a failure
    // here stops the chain instead of creating one untitled file after another.
    if (recovering)
        loadSetFile (file, false, nullptr, SetLoadRecovery::UntitledFallback);
    else
        loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
}

// Set triggers ----------------------------------------------------------------------------

void MainComponent::triggerLoadSet (const juce::String& stableSetId)
{
    // A trigger for the Set already open does nothing, so playback is not interrupted by a reload.
    // During another load the trigger is dropped, not queued.
    if (stableSetId.isEmpty() || stableSetId == setModel_.stableSetId || isSetLoadBusy())
        return;
    loadRegisteredSet (stableSetId, setsRegistry_.lookup (stableSetId));
}

void MainComponent::loadRegisteredSet (const juce::String& stableSetId, const SetsRegistry::LookupResult& found)
{
    // A file that cannot be read counts as deleted: the load would only fail.
    if (isSetLoadBusy() || ! found.found || found.deleted || ! found.file.existsAsFile()
        || SQLiteSetStore::probeFileDeletedState (found.file) != 0 || isOpenSetFile (found.file))
        return;
    // Logged before the question about unsaved changes, so the line shows that the trigger was
    // accepted and not that the Set was opened.
    logLine ("[set.trigger] load stableSetId=" + stableSetId + " file=" + found.file.getFullPathName());
    confirmDiscardCurrent ([safe = juce::WeakReference<MainComponent> (this), file = found.file] {
        if (safe != nullptr)
            safe->loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
    });
}
} // namespace plinova
