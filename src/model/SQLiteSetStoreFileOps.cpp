// Operations of SQLiteSetStore on Set files that are not open: each opens its
// own short-lived connection, does one job and closes it before returning.

#include "model/SQLiteSetStore.h"

#include "model/SetDisplayName.h"
#include "model/SetFileRows.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"

namespace plinova
{
using namespace SetFileRows;

namespace
{

    // Inserts the sets row or, when the id exists, refreshes its identity columns. The conflict
    // branch leaves out name and created_at, so the name bound as ?2 counts only for a new row and
    // an existing Set keeps its stored name and creation time. The parameter numbers must match
    // the binds in upsertIdentity.
    const char* const identityUpsert =
        "INSERT INTO sets     (id, name, created_at, updated_at,      stable_set_id, content_fingerprint, source_package_id,      last_fingerprinted_at) VALUES (?1, ?2,         COALESCE((SELECT created_at FROM sets WHERE id=?1), datetime('now')),         datetime('now'), ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET     updated_at            = excluded.updated_at,     stable_set_id         = excluded.stable_set_id,     content_fingerprint   = excluded.content_fingerprint,     source_package_id     = excluded.source_package_id,     last_fingerprinted_at = excluded.last_fingerprinted_at;";

    // ": " and why the store refused to open its file, when it said.
    juce::String openRefusal (const SQLiteSetStore& store)
    {
        // Made to be appended straight to an error text: with no reason it adds nothing, so the
        // message does not end in a dangling colon.
        return store.lastErrorMessage.isNotEmpty() ? ": " + store.lastErrorMessage : juce::String();
    }

    // The file's Set id: the id of its first sets row, or 'main'.
    juce::String fileSetId (SQLiteDatabase& connection)
    {
        // There is no ORDER BY, so this is whichever row SQLite returns first. An empty table and
        // an empty id both fall back to 'main', so callers always have an id to bind.
        auto q = connection.prepare ("SELECT id FROM sets LIMIT 1;");
        const auto id = q.step() ? q.columnText (0) : juce::String();
        return id.isNotEmpty() ? id : juce::String ("main");
    }

    bool hasSetsColumn (SQLiteDatabase& db, const juce::String& column, bool& pragmaFailed, bool& anyRow)
    {
        pragmaFailed = false;
        anyRow = false;
        auto info = db.prepare ("PRAGMA table_info(sets);");
        if (! info.isValid())
        {
            pragmaFailed = true;
            return false;
        }

        bool found = false;
        while (info.step())
        {
            anyRow = true;
            // Column 0 of a table_info row is the column's position and column 1 its name.
            if (info.columnText (1) == column)
            {
                found = true;
                break;
            }
        }
        // step() returns false both at the end of the rows and on an error, so the loop alone
        // cannot tell "not there" from "stopped early".
        if (info.failed())
            pragmaFailed = true;
        return found;
    }

    // Writes the stamped identity of the model to its sets row. It neither begins nor ends a
    // transaction: callers run it inside their own and must roll back when it answers false.
    bool upsertIdentity (SQLiteDatabase& db, const SetModel& model, juce::String& error)
    {
        auto s = db.prepare (identityUpsert);
        if (! s.isValid())
        {
            error = "Could not prepare fingerprint update";
            return false;
        }
        s.bindText (1, model.setId);
        s.bindText (2, model.displayName);
        s.bindText (3, model.stableSetId);
        s.bindText (4, model.contentFingerprint);
        s.bindText (5, model.sourcePackageId);
        s.bindText (6, model.lastFingerprintedAt);
        if (! stepWrite (s))
        {
            error = "Could not write fingerprint update: " + db.lastErrorMessage();
            return false;
        }
        return true;
    }

    // Callers run this after a successful commit, so an identity handed out describes what the
    // file holds. They clear the struct at their start, which leaves it blank on every failure.
    void fillIdentity (SetFileIdentity* identity, const SetModel& model)
    {
        if (identity == nullptr)
            return;
        identity->stableSetId = model.stableSetId;
        identity->contentFingerprint = model.contentFingerprint;
        identity->sourcePackageId = model.sourcePackageId;
        identity->displayName = model.displayName;
    }

    // Marks a file deleted or restores it; one transaction.
    bool changeDeletedMark (const juce::File& file, bool markDeleted, juce::String& error, juce::String& stableSetId)
    {
        // Both outputs are cleared first so that no value from an earlier call survives. The
        // stable id is read before the transaction, so it may be set even when the change later
        // fails; the return value alone tells success.
        stableSetId.clear();
        error.clear();

        SQLiteSetStore store;
        if (! store.open (file, SQLiteSetStore::ReadWrite))
        {
            error = "Could not open " + file.getFileName() + openRefusal (store);
            return false;
        }

        auto& db = store.db;
        {
            // The inner scope ends this read statement before the transaction starts.
            auto q = db.prepare ("SELECT stable_set_id FROM sets LIMIT 1;");
            if (q.step())
                stableSetId = q.columnText (0);
        }

        // An immediate transaction takes the write lock here and not at the first UPDATE, so a
        // file busy with another writer is noticed before anything is changed.
        if (! db.beginImmediate())
        {
            error = "begin: " + db.lastErrorMessage();
            store.close();
            return false;
        }

        // Shared way out for each failure after the transaction has begun. The message is taken
        // before the rollback, because the rollback is itself work on the connection and could
        // replace the text of the error that matters.
        auto fail = [&] (const char* step)
        {
            error = juce::String (step) + ": " + db.lastErrorMessage();
            db.rollback();
            store.close();
            return false;
        };

        {
            // The WHERE clause leaves an already marked row alone, so marking a file twice keeps
            // the time of the first mark. Restoring likewise touches only rows that carry a mark.
            auto s = db.prepare (markDeleted ? "UPDATE sets SET deleted_at = datetime('now') WHERE deleted_at IS NULL;"
                                             : "UPDATE sets SET deleted_at = NULL WHERE deleted_at IS NOT NULL;");
            if (! s.isValid())
                return fail (markDeleted ? "prepare deleted_at update" : "prepare deleted_at clear");
            if (! stepWrite (s))
            {
                // Drops the failed statement first, since fail() rolls back and closes the
                // connection it belongs to.
                s = SQLiteStatement();
                return fail (markDeleted ? "deleted_at update" : "deleted_at clear");
            }
        }

        {
            // The history entry shares the transaction with the mark, so neither is stored without
            // the other. It is added without looking at how many rows the UPDATE changed.
            auto s = db.prepare (markDeleted
                                     ? "INSERT INTO set_history_logs (event_type, event_message, details_json, created_at) VALUES ('set.deleted', ?1, NULL, datetime('now'));"
                                     : "INSERT INTO set_history_logs (event_type, event_message, details_json, created_at) VALUES ('set.restored', ?1, NULL, datetime('now'));");
            if (! s.isValid())
                return fail (markDeleted ? "prepare history insert" : "prepare restore history insert");
            s.bindText (1, file.getFileName());
            if (! stepWrite (s))
            {
                s = SQLiteStatement();
                return fail (markDeleted ? "history insert" : "restore history insert");
            }
        }

        // A commit can fail and leave the transaction open, for example when the database is busy,
        // so this path rolls back too.
        if (! db.commit())
            return fail ("commit");

        store.close();
        return true;
    }

    // A read-only connection for the probes, open only on a file that holds a
    // Set (of any version) and nothing a read would compute: nothing is
    // written, and a file of another kind (an empty file, another program's
    // database) is left alone.
    bool openSetForProbe (SQLiteDatabase& db, const juce::File& file)
    {
        // On success the connection stays open for the caller's query. On refusal it is closed
        // again, so a false answer leaves nothing to clean up.
        if (! db.openForProbe (file))
            return false;
        juce::String foreign;
        if (SetFileSchema::holdsSetTables (db) && OwnSchema::admitsForReading (db, foreign))
            return true;
        db.close();
        return false;
    }

    // The rows of a key/value query: calls take (key, value) for each one;
    // false when the rows could not all be read.
    template <typename Take>
    bool readKvRows (SQLiteStatement& q, Take&& take)
    {
        // Each row is handed over as it is read, so a failure halfway has already passed on the
        // earlier rows. A caller that gets false must discard what it collected, as
        // readSettingsFromFile does by resetting its output.
        while (q.step())
            take (q.columnText (0), q.columnText (1));
        return ! q.failed();
    }

    // Opens a store read-only for the settings readers. Answers true with
    // `useDefaults` set for a file below the current schema version.
    bool openForSettingsRead (SQLiteSetStore& store, const juce::File& file, juce::String& error, bool& useDefaults)
    {
        // There are three outcomes: true with an open store, true with useDefaults and no usable
        // connection, or false with an error. Check useDefaults before touching store.db.
        useDefaults = false;
        if (! file.existsAsFile())
        {
            error = "File not found: " + file.getFileName();
            return false;
        }

        if (store.open (file, SQLiteSetStore::ReadOnly))
            return true;

        // An old file is not an error here. A read-only open cannot migrate it, so the settings
        // readers answer with defaults until the file is opened for writing.
        if (store.lastError == SQLiteSetStore::openErrorOldSchema)
        {
            useDefaults = true;
            return true;
        }

        error = "Could not read " + file.getFileName();
        return false;
    }

    // Frame shared by the three settings readers: the defaults go into `out`;
    // a file below the current schema answers them; `read` fills `out` from
    // the connection and answers false when its rows could not be read.
    template <typename Settings, typename Read>
    bool readSettingsFromFile (const juce::File& file, Settings& out, juce::String& error, Read&& read)
    {
        out = Settings();
        SQLiteSetStore store;
        bool useDefaults = false;
        if (! openForSettingsRead (store, file, error, useDefaults))
            return false;
        // The order matters: useDefaults is tested first, so read never runs on a store that
        // refused to open.
        if (useDefaults || read (store.db, out))
            return true;

        // read may have filled some fields before it failed. Resetting again means the caller sees
        // either the full result or plain defaults, not a mixture.
        out = Settings();
        error = "Could not read " + file.getFileName();
        return false;
    }

    // Frame shared by the two defaults writers: open, begin, load the Set into
    // a temporary model. Returns false with `error` set on failure (already
    // rolled back).
    bool beginDefaultsWrite (SQLiteSetStore& store, SetModel& model, const juce::File& file,
                             const char* beginError, juce::String& error)
    {
        // Tested before the open because a read-write open creates the parent folder; a wrong path
        // should be reported and not leave a folder behind.
        if (! file.existsAsFile())
        {
            error = "File not found: " + file.getFileName();
            return false;
        }
        if (! store.open (file, SQLiteSetStore::ReadWrite))
        {
            error = "Could not open " + file.getFileName() + " for write" + openRefusal (store);
            return false;
        }
        // From here the write lock is held. The load below, the caller's changes and the commit
        // then form one unit, and no other connection can alter the Set between reading its
        // content and storing a fingerprint of it.
        if (! store.db.beginImmediate())
        {
            error = beginError;
            return false;
        }

        // The writers bind this id in their upserts, so it has to be the id the file already uses;
        // otherwise they would add a second Set row beside the existing one.
        model.setId = fileSetId (store.db);

        if (! store.loadInto (model))
        {
            store.db.rollback();
            error = "Could not load Set content for fingerprint update";
            return false;
        }
        // Success returns with the transaction still open. The caller must end it with a commit or
        // a rollback.
        return true;
    }
} // namespace

bool SQLiteSetStore::markFileDeleted (const juce::File& file, juce::String& error, juce::String& stableSetId)
{
    return changeDeletedMark (file, true, error, stableSetId);
}

bool SQLiteSetStore::restoreDeletedFile (const juce::File& file, juce::String& error, juce::String& stableSetId)
{
    return changeDeletedMark (file, false, error, stableSetId);
}

// False covers more than "not deleted": a missing file and a file that is not a readable Set
// answer the same. Use probeFileDeletedState where that difference matters.
bool SQLiteSetStore::isFileMarkedDeleted (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    SQLiteDatabase db;
    if (! openSetForProbe (db, file))
        return false;

    auto q = db.prepare ("SELECT 1 FROM sets WHERE deleted_at IS NOT NULL LIMIT 1;");
    return q.step();
}

// Works from the outside in: the file, its Set tables, the column, then the row. Any step that
// cannot be completed answers 2, so 0 is given only when the schema or the row shows that there is
// no mark.
int32_t SQLiteSetStore::probeFileDeletedState (const juce::File& file)
{
    if (! file.existsAsFile())
        return 2;

    SQLiteDatabase db;
    if (! openSetForProbe (db, file))
        return 2;

    bool pragmaFailed = false, anyRow = false;
    const bool hasColumn = hasSetsColumn (db, "deleted_at", pragmaFailed, anyRow);
    if (pragmaFailed || ! anyRow)
        return 2;
    // Without the column no mark can have been stored, so an older file counts as not deleted and
    // needs no query, which would fail to prepare.
    if (! hasColumn)
        return 0;

    // The NULL test is done in SQL and yields a number: a NULL deleted_at gives 0 and so state 0,
    // a timestamp gives 1 and so state 1. A sets table without rows gives no result and answers 2.
    auto q = db.prepare ("SELECT deleted_at IS NOT NULL FROM sets LIMIT 1;");
    if (! q.isValid() || ! q.step())
        return 2;
    return q.columnInt (0) != 0 ? 1 : 0;
}

bool SQLiteSetStore::hasDeletedMarkColumn (const juce::File& file)
{
    SQLiteDatabase db;
    // The existence test comes first so that a missing path is never passed on to be opened.
    if (! file.existsAsFile() || ! openSetForProbe (db, file))
        return false;
    bool pragmaFailed = false, anyRow = false;
    return hasSetsColumn (db, "deleted_at", pragmaFailed, anyRow) && ! pragmaFailed;
}

// True means the file could be opened as a Set, not that an identity was found: the stable id and
// fingerprint may still be empty. Only name has a fallback.
bool SQLiteSetStore::readFileIdentity (const juce::File& file, juce::String& stableSetId,
                                       juce::String& contentFingerprint, juce::String& name)
{
    stableSetId.clear();
    contentFingerprint.clear();
    name.clear();
    if (! file.existsAsFile())
        return false;

    SQLiteDatabase db;
    if (! openSetForProbe (db, file))
        return false;

    bool pragmaFailed = false, anyRow = false;
    // Files from before the identity columns would make the query below fail to prepare, so the
    // column is checked first. For such a file the name comes from the file name.
    if (hasSetsColumn (db, "stable_set_id", pragmaFailed, anyRow))
    {
        auto q = db.prepare ("SELECT stable_set_id, content_fingerprint, name FROM sets LIMIT 1;");
        if (q.step())
        {
            stableSetId = q.columnText (0);
            contentFingerprint = q.columnText (1);
            name = cleanSetDisplayName (q.columnText (2));
        }
    }

    // Reached with an empty name when there was no row, no identity column, or nothing left of the
    // stored name after cleaning. A file called Show.plinova then answers "Show".
    if (name.isEmpty())
        name = file.getFileNameWithoutExtension();
    return true;
}

bool SQLiteSetStore::readCartDefaultsFromFile (const juce::File& file, SetCartDefaults& out, juce::String& error)
{
    return readSettingsFromFile (file, out, error, [] (SQLiteDatabase& db, SetCartDefaults& defaults)
    {
        auto q = db.prepare ("SELECT default_cart_play_mode, default_cart_behavior,        default_cart_concurrency FROM set_settings LIMIT 1;");
        // No row is not a failure: step() and failed() are both false, the defaults set by
        // readSettingsFromFile stay and the call succeeds.
        if (q.step())
        {
            defaults.playMode = parseCartPlayMode (q.columnText (0), 0);
            defaults.behavior = parseCartBehavior (q.columnText (1), 0);
            defaults.concurrency = parseCartConcurrency (q.columnText (2), 0);
        }
        return ! q.failed();
    });
}

bool SQLiteSetStore::readOutputRoutingDefaultsFromFile (const juce::File& file, SetOutputRoutingDefaults& out, juce::String& error)
{
    return readSettingsFromFile (file, out, error, [] (SQLiteDatabase& db, SetOutputRoutingDefaults& routing)
    {
        auto q = db.prepare ("SELECT key, value FROM set_settings_kv WHERE key IN ('routing.default_output_bus',               'routing.default_cue_to_headphones');");
        // A key that is not stored leaves its field at the default. Values are text, so the flag
        // is parsed as a number: "0" gives false and "1" gives true.
        return readKvRows (q, [&] (const juce::String& key, const juce::String& value)
        {
            if (key == "routing.default_output_bus")
                routing.outputBus = value.getIntValue();
            else if (key == "routing.default_cue_to_headphones")
                routing.cueToHeadphones = value.getIntValue() != 0;
        });
    });
}

bool SQLiteSetStore::readKeyboardOverrideFromFile (const juce::File& file, SetKeyboardOverride& out, juce::String& error)
{
    return readSettingsFromFile (file, out, error, [] (SQLiteDatabase& db, SetKeyboardOverride& keyboard)
    {
        auto q = db.prepare ("SELECT key, value FROM set_settings_kv WHERE set_id = ?1 AND key IN ('hotkeys.custom_layout', 'hotkeys.pinned');");
        // Bound to the same id that writeKeyboardOverrideToFile stores under, so a written
        // override is found again by this query.
        q.bindText (1, fileSetId (db));
        return readKvRows (q, [&] (const juce::String& key, const juce::String& value)
        {
            if (key == "hotkeys.custom_layout")
                keyboard.customLayout = value;
            else if (key == "hotkeys.pinned")
                keyboard.pinned = value.getIntValue() != 0;
        });
    });
}

// Runs as one transaction: load the Set, change the defaults in the model, restamp its identity,
// write settings, Banks, Carts and identity, read the main values back, commit. A failure at any
// step rolls back all of it.
bool SQLiteSetStore::writeCartDefaultsToFile (const juce::File& file, SetCartDefaults defaults, juce::String& error,
                                              SetFileIdentity* identity)
{
    error.clear();
    if (identity != nullptr)
        *identity = SetFileIdentity();

    SQLiteSetStore store;
    SetModel model;
    if (! beginDefaultsWrite (store, model, file, "Could not begin Cue Pad defaults transaction", error))
        return false;

    auto& db = store.db;
    // The message argument is built before this body runs, so a db.lastErrorMessage() in it still
    // describes the failed step and not the rollback.
    auto fail = [&] (const juce::String& message)
    {
        error = message;
        db.rollback();
        return false;
    };

    // The defaults must be set before the stamping. In the other order the stored fingerprint
    // would describe the Set as it was before the change.
    model.setCartDefaults (defaults);
    stampIdentity (model, juce::Time::getCurrentTime().toISO8601 (true));

    // Taken from the model and not from the argument, so the stored text matches the content that
    // was fingerprinted. The same strings serve the write and the check after it.
    const juce::String playText = cartPlayModeText (model.cartDefaults.playMode);
    const juce::String behaviorText = cartBehaviorText (model.cartDefaults.behavior);
    const juce::String concurrencyText = cartConcurrencyText (model.cartDefaults.concurrency);

    {
        // created_at is missing from the conflict branch, so an existing settings row keeps its
        // creation time and only the three defaults and updated_at change.
        auto s = db.prepare ("INSERT INTO set_settings     (set_id, default_cart_play_mode, default_cart_behavior,      default_cart_concurrency, created_at, updated_at) VALUES (?1, ?2, ?3, ?4,         COALESCE((SELECT created_at FROM set_settings WHERE set_id=?1),                  datetime('now')),         datetime('now')) ON CONFLICT(set_id) DO UPDATE SET     default_cart_play_mode    = excluded.default_cart_play_mode,     default_cart_behavior     = excluded.default_cart_behavior,     default_cart_concurrency  = excluded.default_cart_concurrency,     updated_at                = excluded.updated_at;");
        if (! s.isValid())
            return fail ("Could not prepare set_settings upsert");
        s.bindText (1, model.setId);
        s.bindText (2, playText);
        s.bindText (3, behaviorText);
        s.bindText (4, concurrencyText);
        if (! stepWrite (s))
            return fail ("Could not write set_settings: " + db.lastErrorMessage());
    }

    {
        // Carries the Banks of the changed model back to their rows, together with the Bank
        // identity that was just stamped. An UPDATE is enough because the Banks were loaded from
        // this file within the same transaction.
        auto s = db.prepare ("UPDATE banks SET     cart_play_mode_state       = ?2,     cart_play_mode_override    = ?3,     cart_behavior_state        = ?4,     cart_behavior_override     = ?5,     cart_concurrency_state     = ?6,     cart_concurrency_override  = ?7,     stable_bank_id             = ?8,     bank_fingerprint           = ?9,     last_fingerprinted_at      = ?10 WHERE id = ?1;");
        if (! s.isValid())
            return fail ("Could not prepare Bank Cue Pad defaults cascade");
        for (const auto& bank : model.banks)
        {
            // One prepared statement serves all Banks. SQLite refuses new binds on a statement
            // that has been stepped and not reset, so the reset must come first; every parameter
            // is then bound again, leaving nothing from the previous Bank.
            s.reset();
            s.bindInt (1, bank.id);
            s.bindText (2, settingStateText (bank.cartDefaults.playModeState));
            s.bindText (3, cartPlayModeText (bank.cartDefaults.playModeOverride));
            s.bindText (4, settingStateText (bank.cartDefaults.behaviorState));
            s.bindText (5, cartBehaviorText (bank.cartDefaults.behaviorOverride));
            s.bindText (6, settingStateText (bank.cartDefaults.concurrencyState));
            s.bindText (7, cartConcurrencyText (bank.cartDefaults.concurrencyOverride));
            s.bindText (8, bank.stableBankId);
            s.bindText (9, bank.bankFingerprint);
            s.bindText (10, bank.lastFingerprintedAt);
            if (! stepWrite (s))
                return fail ("Could not write Bank Cue Pad defaults cascade: " + db.lastErrorMessage());
        }
    }

    {
        auto s = db.prepare ("UPDATE carts SET     cart_play_mode_state       = ?2,     cart_play_mode_override    = ?3,     cart_behavior_state        = ?4,     cart_behavior_override     = ?5,     cart_concurrency_state     = ?6,     cart_concurrency_override  = ?7 WHERE id = ?1;");
        if (! s.isValid())
            return fail ("Could not prepare Cue Pad defaults cascade");
        // Same pattern as for the Banks, for the playback settings of each Cart.
        for (const auto& cart : model.carts)
        {
            s.reset();
            s.bindInt (1, cart->id);
            s.bindText (2, settingStateText (cart->playback.playModeState));
            s.bindText (3, cartPlayModeText (cart->playback.playModeOverride));
            s.bindText (4, settingStateText (cart->playback.behaviorState));
            s.bindText (5, cartBehaviorText (cart->playback.behaviorOverride));
            s.bindText (6, settingStateText (cart->playback.concurrencyState));
            s.bindText (7, cartConcurrencyText (cart->playback.concurrencyOverride));
            if (! stepWrite (s))
                return fail ("Could not write Cue Pad defaults cascade: " + db.lastErrorMessage());
        }
    }

    // Must come before the check below, which compares the sets row with the values written here.
    if (! upsertIdentity (db, model, error))
        return fail (error);

    {
        // Reads back inside the transaction, where this connection sees its own uncommitted
        // writes, so a mismatch can still be undone. The join needs both the settings row and the
        // sets row; if either is missing, step() finds nothing and the check fails.
        auto check = db.prepare ("SELECT ss.default_cart_play_mode, ss.default_cart_behavior,        ss.default_cart_concurrency, s.stable_set_id,        s.content_fingerprint, s.last_fingerprinted_at FROM set_settings ss JOIN sets s ON s.id = ss.set_id WHERE ss.set_id = ?1;");
        if (! check.isValid())
            return fail ("Could not verify Cue Pad defaults save");
        check.bindText (1, model.setId);
        const bool matches = check.step()
                             && check.columnText (0) == playText
                             && check.columnText (1) == behaviorText
                             && check.columnText (2) == concurrencyText
                             && check.columnText (3) == model.stableSetId
                             && check.columnText (4) == model.contentFingerprint
                             && check.columnText (5) == model.lastFingerprintedAt;
        // Ends the read statement before the transaction is committed or rolled back.
        check = SQLiteStatement();
        if (! matches)
            return fail ("Cue Pad defaults save verification failed");
    }

    if (! db.commit())
        return fail ("Cue Pad defaults transaction commit failed");

    fillIdentity (identity, model);
    return true;
}

// Same course as writeCartDefaultsToFile, but the Set's own values go into key/value rows and
// there is no reading back before the commit.
bool SQLiteSetStore::writeOutputRoutingDefaultsToFile (const juce::File& file, SetOutputRoutingDefaults routing,
                                                       juce::String& error, SetFileIdentity* identity)
{
    error.clear();
    if (identity != nullptr)
        *identity = SetFileIdentity();

    SQLiteSetStore store;
    SetModel model;
    if (! beginDefaultsWrite (store, model, file, "Could not begin Output Routing defaults transaction", error))
        return false;

    auto& db = store.db;
    auto fail = [&] (const juce::String& message)
    {
        error = message;
        db.rollback();
        return false;
    };

    // Changed first and stamped second, so that the new fingerprints cover the new routing.
    model.setOutputRoutingDefaults (routing);
    stampIdentity (model, juce::Time::getCurrentTime().toISO8601 (true));

    {
        auto s = db.prepare (setSettingsKvUpsert);
        if (! s.isValid())
            return fail ("Could not prepare Output Routing defaults upsert");
        // Both values are stored as text, the flag as "1" or "0", which is the form
        // readOutputRoutingDefaultsFromFile parses. If the first write fails the second is not
        // tried.
        if (! upsertKv (s, model.setId, "routing.default_output_bus", juce::String (model.routing.outputBus))
            || ! upsertKv (s, model.setId, "routing.default_cue_to_headphones", model.routing.cueToHeadphones ? "1" : "0"))
            return fail ("Could not write Output Routing defaults: " + db.lastErrorMessage());
    }

    {
        auto s = db.prepare ("UPDATE banks SET     default_routing_mode       = ?2,     default_output_bus         = ?3,     default_cue_to_headphones  = ?4,     stable_bank_id             = ?5,     bank_fingerprint           = ?6,     last_fingerprinted_at      = ?7 WHERE id = ?1;");
        if (! s.isValid())
            return fail ("Could not prepare Bank output routing cascade");
        for (const auto& bank : model.banks)
        {
            s.reset();
            s.bindInt (1, bank.id);
            // Only the modes 0 and 1 reach the file: 1 stays 1 and any other value, such as 2, is
            // written as 0.
            s.bindInt (2, bank.defaultRoutingMode == 1 ? 1 : 0);
            s.bindInt (3, bank.defaultOutputBus);
            s.bindInt (4, bank.defaultCueToHeadphones ? 1 : 0);
            s.bindText (5, bank.stableBankId);
            s.bindText (6, bank.bankFingerprint);
            s.bindText (7, bank.lastFingerprintedAt);
            if (! stepWrite (s))
                return fail ("Could not write Bank output routing cascade: " + db.lastErrorMessage());
        }
    }

    {
        // Writes the routing of every Cart in the model, whether or not the new defaults changed
        // it.
        auto s = db.prepare ("UPDATE carts SET     routing_mode       = ?2,     output_bus         = ?3,     cue_to_headphones  = ?4 WHERE id = ?1;");
        if (! s.isValid())
            return fail ("Could not prepare Cue output routing cascade");
        for (const auto& cart : model.carts)
        {
            s.reset();
            s.bindInt (1, cart->id);
            s.bindInt (2, cart->routingMode);
            s.bindInt (3, cart->outputBus);
            s.bindInt (4, cart->cueToHeadphones ? 1 : 0);
            if (! stepWrite (s))
                return fail ("Could not write Cue output routing cascade: " + db.lastErrorMessage());
        }
    }

    if (! upsertIdentity (db, model, error))
        return fail (error);

    if (! db.commit())
        return fail ("Output Routing defaults transaction commit failed");

    fillIdentity (identity, model);
    return true;
}

// Writes two key/value rows without loading the Set or stamping it, so stable ids and fingerprints
// stay as they are. That is why it has no identity to hand back, unlike the two defaults writers.
bool SQLiteSetStore::writeKeyboardOverrideToFile (const juce::File& file, const SetKeyboardOverride& keyboard, juce::String& error)
{
    error.clear();
    if (! file.existsAsFile())
    {
        error = "File not found: " + file.getFileName();
        return false;
    }

    SQLiteSetStore store;
    if (! store.open (file, ReadWrite))
    {
        error = "Could not open " + file.getFileName() + " for write" + openRefusal (store);
        return false;
    }

    auto& db = store.db;
    if (! db.beginImmediate())
    {
        error = "Could not begin keyboard-override transaction";
        return false;
    }

    {
        // Looked up inside the transaction, so no other connection can change the id before the
        // rows are stored under it.
        const auto setId = fileSetId (db);
        auto s = db.prepare (setSettingsKvUpsert);
        if (! s.isValid())
        {
            db.rollback();
            error = "Could not prepare keyboard-override upsert";
            return false;
        }
        if (! upsertKv (s, setId, "hotkeys.custom_layout", keyboard.customLayout)
            || ! upsertKv (s, setId, "hotkeys.pinned", keyboard.pinned ? "1" : "0"))
        {
            // The order is deliberate: take the error text while it still belongs to the failed
            // write, release the statement, then roll back.
            error = "Could not write keyboard override: " + db.lastErrorMessage();
            s = SQLiteStatement();
            db.rollback();
            return false;
        }
    }

    // A failed commit may leave the transaction open, so it is rolled back explicitly before
    // returning.
    if (! db.commit())
    {
        db.rollback();
        error = "Keyboard-override transaction commit failed";
        return false;
    }
    return true;
}

// Works without an explicit transaction: the single INSERT below is its own, and success is
// decided by reading the name back. Fingerprints are not touched.
bool SQLiteSetStore::writeDisplayNameToFile (const juce::File& file, const juce::String& name, juce::String& error,
                                             juce::String* stableSetId)
{
    error.clear();
    if (stableSetId != nullptr)
        stableSetId->clear();

    if (! file.existsAsFile())
    {
        error = "File not found: " + file.getFileName();
        return false;
    }

    SQLiteSetStore store;
    if (! store.open (file, ReadWrite))
    {
        error = "Could not open " + file.getFileName() + " for write" + openRefusal (store);
        return false;
    }

    auto& db = store.db;
    juce::String setId { "main" };
    juce::String stableId;
    {
        auto q = db.prepare ("SELECT id, stable_set_id FROM sets LIMIT 1;");
        if (q.step())
        {
            // Same rule as fileSetId, done here so that one query also yields the stable id. With
            // no row at all the id stays "main" and the stable id empty.
            if (q.columnText (0).isNotEmpty())
                setId = q.columnText (0);
            stableId = q.columnText (1);
        }
    }

    {
        // For an existing row only name and updated_at change. When the file has no sets row yet,
        // this creates one under "main" with no stable id.
        auto s = db.prepare ("INSERT INTO sets (id, name, created_at, updated_at) VALUES (?1, ?2, datetime('now'), datetime('now')) ON CONFLICT(id) DO UPDATE SET name = excluded.name, updated_at = excluded.updated_at;");
        if (! s.isValid())
        {
            error = "Could not prepare display-name update for " + file.getFileName();
            return false;
        }
        s.bindText (1, setId);
        s.bindText (2, name);
        s.step();
    }

    {
        // This comparison covers the step above as well: if the write did not take effect, the
        // stored name differs or the row is missing, and the call fails.
        auto check = db.prepare ("SELECT name FROM sets WHERE id = ?1;");
        check.bindText (1, setId);
        if (! check.isValid() || ! check.step() || check.columnText (0) != name)
        {
            error = "Display-name write verification failed for " + file.getFileName();
            return false;
        }
    }

    // Set only once the name is confirmed; on failure the caller keeps the cleared string. It can
    // also be empty on success, when the row holds no stable id.
    if (stableSetId != nullptr)
        *stableSetId = stableId;
    return true;
}
} // namespace plinova
