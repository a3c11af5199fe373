#include "model/SQLiteSetStore.h"

#include "model/DeckQueueTable.h"
#include "model/SetDisplayName.h"
#include "model/SetFileRowSizes.h"
#include "model/SetFileRows.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathLength.h"
#include "platform/RegularFile.h"

#include <sqlite3.h>
#include <unistd.h>

#include <limits>
#include <map>

namespace plinova
{
using namespace SetFileRows;

namespace
{
    juce::String newStableId()
    {
        // juce::Uuid::toDashedString gives the 8-4-4-4-12 hexadecimal form.
        return juce::Uuid().toDashedString();
    }

    juce::String isoNow()
    {
        return juce::Time::getCurrentTime().toISO8601 (true);
    }

    // Identity of a model before a save stamps it, so a failed save can give
    // the model back what it had (a stale fingerprint must keep saying
    // "modified").
    struct IdentityBackup
    {
        explicit IdentityBackup (const SetModel& model)
            : stableSetId (model.stableSetId),
              contentFingerprint (model.contentFingerprint),
              lastFingerprintedAt (model.lastFingerprintedAt)
        {
            for (const auto& bank : model.banks)
                banks.push_back ({ bank.id, bank.stableBankId, bank.bankFingerprint, bank.lastFingerprintedAt });
        }

        void restore (SetModel& model) const
        {
            model.stableSetId = stableSetId;
            model.contentFingerprint = contentFingerprint;
            model.lastFingerprintedAt = lastFingerprintedAt;
            for (size_t i = 0; i < banks.size() && i < model.banks.size(); ++i)
            {
                auto& bank = model.banks[i];
                if (bank.id != banks[i].id)
                    continue;
                bank.stableBankId = banks[i].stableBankId;
                bank.bankFingerprint = banks[i].bankFingerprint;
                bank.lastFingerprintedAt = banks[i].lastFingerprintedAt;
            }
        }

        struct BankIdentity
        {
            int32_t id;
            juce::String stableBankId, bankFingerprint, lastFingerprintedAt;
        };

        juce::String stableSetId, contentFingerprint, lastFingerprintedAt;
        std::vector<BankIdentity> banks;
    };

    // False when the file, or the existing folder it is (to be) in, is
    // write-protected for this user. A missing folder is left to the open.
    bool canWriteTo (const juce::File& file)
    {
        const auto folder = file.getParentDirectory();
        if (folder.isDirectory() && ::access (folder.getFullPathName().toRawUTF8(), W_OK) != 0)
            return false;
        return ! file.exists() || ::access (file.getFullPathName().toRawUTF8(), W_OK) == 0;
    }

    // The refusal (to follow the file's name) of a file whose schema holds
    // something the program does not make (OwnSchema names it).
    juce::String foreignSchemaRefusal (const juce::String& foreignObject)
    {
        return " holds " + foreignObject + ", which Plinova never creates; it is not opened";
    }

    constexpr const char* unreadableSchemaRefusal = " is damaged or is not a Set file (its schema cannot be read)";

    // A Set file the migration brings up to date (this version or an older
    // one): held against the whole schema rule. Anything else is either not
    // a Set or of a newer version, which is never written to.
    bool isSetFileOfAcceptedVersion (SQLiteDatabase& db)
    {
        return SetFileSchema::holdsSetTables (db) && SetFileSchema::readStoredVersion (db) <= SetFileSchema::currentVersion
               && SetFileSchema::readUserVersion (db) <= SetFileSchema::currentVersion;
    }

    // Looks at an existing file through a read-only connection that writes
    // nothing: true for an intact Set file of any version and for an intact
    // database without tables; otherwise false with the refusal (to follow
    // the file's name). A zero-length file is not a Set file, unless a log
    // beside it holds the database's pages; a Set file whose Banks table is
    // gone cannot be opened for writing without losing its pads; a Set file
    // that holds anything the program does not make would run it inside the
    // program's own writes (a file of a newer version is refused as such
    // before anything is written).
    bool isSetFileOrNewDatabase (const juce::File& file, juce::String& refusal, bool& tooLargeToSave)
    {
        tooLargeToSave = false;
        const auto log = siblingFileWithin (file, file.getFileName() + "-wal");
        if (file.getSize() == 0 && ! (log.existsAsFile() && log.getSize() > 0))
        {
            refusal = " is not a Set file (the file is empty)";
            return false;
        }

        SQLiteDatabase probe;
        if (! probe.openForProbe (file))
        {
            // An open reads nothing of the file yet: what refused it is the
            // system or SQLite's file layer, and the reason says which.
            refusal = " cannot be opened (" + probe.lastErrorMessage() + ")";
            return false;
        }

        // What the schema holds is told first: a hostile file may be damaged too.
        bool admitted = true;
        if (isSetFileOfAcceptedVersion (probe))
        {
            juce::String foreign;
            admitted = SetFileSchema::own().admits (probe, foreign);
            if (! admitted && foreign.isNotEmpty())
            {
                refusal = foreignSchemaRefusal (foreign);
                return false;
            }
        }

        if (juce::String problem; ! probe.quickCheck (problem))
        {
            refusal = " is damaged or is not a Set file (" + problem + ")";
            return false;
        }
        if (SetFileSchema::holdsOnlyOtherTables (probe))
        {
            refusal = " is not a Set file";
            return false;
        }
        if (SetFileSchema::hasLostItsBanksTable (probe))
        {
            refusal = " is damaged: its Banks table is missing";
            return false;
        }
        if (! admitted)
        {
            refusal = unreadableSchemaRefusal;
            return false;
        }
        if (const auto value = setFileRowSizes::unsaveableRowIn (probe, file); value.isNotEmpty())
        {
            refusal = " holds " + value + ", more than Plinova can save in one row (32 MiB); open it read-only instead";
            tooLargeToSave = true;
            return false;
        }
        return true;
    }

    // Keeps a load inside one read transaction, so every query sees the same
    // save; a savepoint nests inside a transaction the caller already holds.
    struct ReadTransaction
    {
        explicit ReadTransaction (SQLiteDatabase& database) : db (database), active (db.exec ("SAVEPOINT load_set;")) {}
        ~ReadTransaction()
        {
            if (active)
                db.exec ("RELEASE load_set;");
        }
        ReadTransaction (const ReadTransaction&) = delete;
        ReadTransaction& operator= (const ReadTransaction&) = delete;

        SQLiteDatabase& db;
        const bool active;
    };
} // namespace

int32_t SQLiteSetStore::currentSchemaVersion() const noexcept
{
    return SetFileSchema::currentVersion;
}

bool SQLiteSetStore::open (const juce::File& fileToOpen, int32_t mode)
{
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    close();
    const double t1 = juce::Time::getMillisecondCounterHiRes();
    lastError = openErrorNone;
    schemaVersion = 0;
    lastErrorMessage.clear();

    const auto name = fileToOpen.getFileName();

    if (mode == ReadOnly)
    {
        if (! db.openReadOnly (fileToOpen))
        {
            lastError = openErrorConnection;
            lastErrorMessage = "Could not read " + name + " (" + db.lastErrorMessage() + ")";
            return false;
        }

        // A file that is not a database at all (or cannot be read) opens
        // lazily; find out now rather than calling it an old Set file.
        bool readable = false;
        {
            auto probe = db.prepare ("SELECT count(*) FROM sqlite_master;");
            readable = probe.step();
        }
        if (! readable)
        {
            lastError = openErrorConnection;
            lastErrorMessage = "Could not read " + name + " (" + db.lastErrorMessage() + ")";
            db.close();
            return false;
        }

        // The Set is about to be loaded, and opened for writing or copied
        // next, so the whole rule applies where it would to a read-write open;
        // anything else is held against what a read computes.
        juce::String foreign;
        if (! (isSetFileOfAcceptedVersion (db) ? SetFileSchema::own().admits (db, foreign)
                                               : OwnSchema::admitsForReading (db, foreign)))
        {
            lastError = openErrorConnection;
            lastErrorMessage = name + (foreign.isNotEmpty() ? foreignSchemaRefusal (foreign)
                                                            : juce::String (unreadableSchemaRefusal));
            db.close();
            return false;
        }

        file = fileToOpen;
        openMode = 1;
        schemaVersion = SetFileSchema::readStoredVersion (db);
        if (schemaVersion >= SetFileSchema::currentVersion)
            return true;

        lastError = openErrorOldSchema;
        lastErrorMessage = name + " needs a schema update (version " + juce::String (schemaVersion)
                           + ") and cannot be opened read-only";
        close();
        return false;
    }

    if (mode == ReadWrite)
        fileToOpen.getParentDirectory().createDirectory();

    // A write-protected file (or one in a write-protected folder) is not
    // opened for writing at all: SQLite would fall back to a read-only
    // connection and leave siblings behind that a later writer cannot use.
    const auto folder = fileToOpen.getParentDirectory();
    if (! folder.isDirectory())
    {
        lastError = openErrorConnection;
        lastErrorMessage = "The folder " + folder.getFullPathName() + " does not exist and cannot be created";
        return false;
    }
    if (! canWriteTo (fileToOpen))
    {
        lastError = openErrorConnection;
        lastErrorMessage = fileToOpen.exists() ? name + " is read-only; open it read-only instead"
                                               : "The folder " + folder.getFullPathName() + " is write-protected";
        return false;
    }

    // What the file is must be known before anything is written into it: the
    // read-write connection switches the file to WAL at once, and the schema
    // script fills an empty file. A file that is refused stays as it was.
    if (isRegularFile (fileToOpen))
    {
        juce::String refusal;
        bool tooLargeToSave = false;
        if (! isSetFileOrNewDatabase (fileToOpen, refusal, tooLargeToSave))
        {
            lastError = tooLargeToSave ? openErrorTooLargeToSave : openErrorConnection;
            lastErrorMessage = name + refusal;
            return false;
        }
    }

    if (! db.open (fileToOpen))
    {
        lastError = openErrorConnection;
        lastErrorMessage = "Could not open " + name + " (" + db.lastErrorMessage() + ")";
        return false;
    }

    // SQLite falls back to a read-only connection on a write-protected file;
    // such a file cannot be edited and must be opened read-only instead.
    if (sqlite3_db_readonly (db.handle(), "main") == 1)
    {
        lastError = openErrorConnection;
        lastErrorMessage = name + " is read-only; open it read-only instead";
        db.close();
        return false;
    }

    const double t2 = juce::Time::getMillisecondCounterHiRes();
    file = fileToOpen;
    openMode = 0;

    juce::String migrationError;
    const auto result = SetFileSchema::migrate (db, migrationError);
    if (result != SetFileSchema::MigrationResult::ok)
    {
        if (result == SetFileSchema::MigrationResult::newerVersion)
        {
            lastError = openErrorNewerSchema;
            schemaVersion = juce::jmax (SetFileSchema::readStoredVersion (db), SetFileSchema::readUserVersion (db));
            lastErrorMessage = name + " was written by a newer version of Plinova (schema version "
                               + juce::String (schemaVersion) + "); it can only be opened read-only";
        }
        else
        {
            lastError = openErrorConnection;
            lastErrorMessage = "Could not prepare the Set file " + name + ": " + migrationError;
        }

        close();
        return false;
    }

    const double t3 = juce::Time::getMillisecondCounterHiRes();
    juce::Logger::writeToLog ("[db-open] file=" + name
                              + " closeMs=" + juce::String (t1 - t0, 2)
                              + " openMs=" + juce::String (t2 - t1, 2)
                              + " schemaMs=" + juce::String (t3 - t2, 2));
    return true;
}

SQLiteSetStore::~SQLiteSetStore()
{
    close();
}

void SQLiteSetStore::close()
{
    // SQLite folds the log in only at the file's last close: a reader that
    // has the file open at that moment would leave the Set's content in the
    // -wal, and a copy of the .plinova file alone would miss it.
    if (juce::String problem; ! db.checkpointLog (problem))
        juce::Logger::writeToLog ("[db-close] file=" + file.getFileName() + " closed with part of its content still in its -wal: "
                                  + problem);

    // Statements are scoped inside each operation, so the close is refused
    // only when a caller still holds one of its own.
    if (! db.close())
        return;

    file = juce::File();
    openMode = 0;
}

bool SQLiteSetStore::failLoad (const juce::String& what, SQLiteStatement* statement)
{
    lastErrorMessage = "Could not read " + what + " of " + file.getFileName();
    if (statement == nullptr || ! statement->isValid() || statement->failed())
        lastErrorMessage << ": " << db.lastErrorMessage();
    return false;
}

SQLiteSetStore::UsageRead SQLiteSetStore::readCueUsage (std::vector<CueUsageRow>& out)
{
    out.clear();
    if (! db.isOpen())
        return UsageRead::failed;

    auto query = db.prepare ("SELECT stable_bank_id, slot, cue_title, play_count, score, last_played_at FROM cue_usage;");
    if (! query.isValid())
        return UsageRead::noTable;

    while (query.step())
    {
        CueUsageRow row;
        row.stableBankId = query.columnText (0);
        row.slot = query.columnInt (1);
        row.title = query.columnText (2);
        row.playCount = query.columnInt (3);
        row.score = query.columnDouble (4);
        row.lastPlayedIso = query.columnText (5);
        out.push_back (std::move (row));
    }

    if (query.failed())
    {
        out.clear();
        return UsageRead::failed;
    }

    return UsageRead::ok;
}

bool SQLiteSetStore::loadSet (SetSnapshot& out, const juce::String& setId, const std::function<bool()>& shouldCancel)
{
    if (! db.isOpen())
    {
        lastErrorMessage = "Set store is not open";
        return false;
    }

    out = SetSnapshot();
    lastErrorMessage.clear();

    auto cancelled = [&]
    {
        if (shouldCancel && shouldCancel())
        {
            lastErrorMessage = "Load cancelled";
            return true;
        }
        return false;
    };

    if (cancelled())
        return false;

    const ReadTransaction transaction (db);
    if (! transaction.active)
        return failLoad ("the Set", nullptr);

    {
        auto query = db.prepare ("SELECT stable_set_id, content_fingerprint, source_package_id, last_fingerprinted_at, name FROM sets WHERE id = ?1;");
        query.bindText (1, setId);
        if (query.step())
        {
            out.hasIdentity = true;
            out.stableSetId = query.columnText (0);
            out.contentFingerprint = query.columnText (1);
            out.sourcePackageId = query.columnText (2);
            out.lastFingerprintedAt = query.columnText (3);
            out.displayName = cleanSetDisplayName (query.columnText (4));
        }
        if (query.failed())
            return failLoad ("the Set identity", &query);
    }

    {
        auto query = db.prepare ("SELECT default_cart_play_mode, default_cart_behavior, default_cart_concurrency FROM set_settings WHERE set_id = ?1;");
        query.bindText (1, setId);
        if (query.step())
        {
            out.hasCartDefaults = true;
            out.cartDefaults.playMode = parseCartPlayMode (query.columnText (0), 0);
            out.cartDefaults.behavior = parseCartBehavior (query.columnText (1), 0);
            out.cartDefaults.concurrency = parseCartConcurrency (query.columnText (2), 0);
        }
        if (query.failed())
            return failLoad ("the cue pad defaults", &query);
    }

    {
        auto query = db.prepare ("SELECT key, value FROM set_settings_kv WHERE set_id = ?1 AND key IN ('routing.default_output_bus',                               'routing.default_cue_to_headphones');");
        if (query.isValid())
        {
            out.hasRouting = true;
            query.bindText (1, setId);
            while (query.step())
            {
                const auto key = query.columnText (0);
                if (key == "routing.default_output_bus")
                    out.routing.outputBus = query.columnText (1).getIntValue();
                else if (key == "routing.default_cue_to_headphones")
                    out.routing.cueToHeadphones = query.columnText (1).getIntValue() != 0;
            }
            if (query.failed())
                return failLoad ("the routing defaults", &query);
        }
    }

    {
        auto query = db.prepare ("SELECT key, value FROM set_settings_kv WHERE set_id = ?1 AND key IN ('hotkeys.custom_layout',                               'hotkeys.pinned');");
        if (query.isValid())
        {
            out.hasKeyboard = true;
            query.bindText (1, setId);
            while (query.step())
            {
                const auto key = query.columnText (0);
                if (key == "hotkeys.custom_layout")
                    out.keyboard.customLayout = query.columnText (1);
                else if (key == "hotkeys.pinned")
                    out.keyboard.pinned = query.columnText (1).getIntValue() != 0;
            }
            if (query.failed())
                return failLoad ("the keyboard override", &query);
        }
    }

    {
        auto query = db.prepare (banksQuery);
        if (! query.isValid())
            return failLoad ("the Banks", nullptr);

        for (;;)
        {
            if (cancelled())
                return false;
            if (! query.step())
                break;
            if (query.columnInt64 (0) != (int64_t) query.columnInt (0))
            {
                juce::Logger::writeToLog ("[set-load] skipped a Bank with the id " + query.columnText (0) + " in " + file.getFileName());
                continue;
            }
            out.banks.push_back (readBank (query));
        }

        // A loop that stopped on an error is not the end of the Banks.
        if (query.failed())
            return failLoad ("the Banks", &query);
    }

    // A file without Banks: a valid, empty result (ok stays false), which no
    // caller can open as a Set; the message says why.
    if (out.banks.empty())
    {
        lastErrorMessage = file.getFileName() + " holds no Banks";
        return true;
    }

    {
        auto query = db.prepare (cartsQuery);
        if (! query.isValid())
            return failLoad ("the cue pads", nullptr);

        for (;;)
        {
            if (cancelled())
                return false;
            if (! query.step())
                break;
            if (const auto problem = cartRowProblem (query, out.banks); problem.isNotEmpty())
            {
                // Saved back, such a row would fail the whole save.
                juce::Logger::writeToLog ("[set-load] dropped cue pad id=" + query.columnText (0) + " bank_id="
                                          + query.columnText (1) + " slot=" + query.columnText (2) + " ("
                                          + problem + ") in " + file.getFileName());
                continue;
            }
            out.carts.push_back (readCart (query));
            // Kept as it is, so a save loses nothing; the pad plays nothing
            // and counts as missing.
            if (const auto& cart = out.carts.back(); ! fitsPathLength (cart.filePath))
                juce::Logger::writeToLog ("[set-load] cue pad id=" + juce::String (cart.id) + " bank_id=" + juce::String (cart.bankId)
                                          + " slot=" + juce::String (cart.slot) + " in " + file.getFileName()
                                          + " is missing: " + overlongPathReason (cart.filePath, "its file path"));
        }

        if (query.failed())
            return failLoad ("the cue pads", &query);
    }

    if (cancelled())
        return false;

    // A file without the usage table has no usage; one that fails while its
    // rows are read is not read completely.
    if (readCueUsage (out.cueUsage) == UsageRead::failed)
        return failLoad ("the cue usage", nullptr);

    out.ok = true;
    return true;
}

juce::String SQLiteSetStore::cartRowProblem (const SQLiteStatement& row, const std::vector<Bank>& banks)
{
    auto fitsInt32 = [&row] (int column) { return row.columnInt64 (column) == (int64_t) row.columnInt (column); };
    if (! fitsInt32 (0))
        return "id out of range";
    if (! fitsInt32 (1) || std::none_of (banks.begin(), banks.end(), [&] (const Bank& b) { return b.id == row.columnInt (1); }))
        return "its Bank does not exist";
    if (! fitsInt32 (2) || row.columnInt (2) < 0)
        return "slot out of range";
    return {};
}

bool SQLiteSetStore::loadInto (SetModel& model)
{
    SetSnapshot content;
    if (! loadSet (content, model.setId, {}))
        return false;

    return applyLoadedContent (model, std::move (content));
}

bool SQLiteSetStore::applyLoadedContent (SetModel& model, SetSnapshot&& content, OutgoingSetContent* outgoing)
{
    if (content.hasIdentity)
    {
        model.stableSetId = content.stableSetId;
        model.contentFingerprint = content.contentFingerprint;
        model.sourcePackageId = content.sourcePackageId;
        model.lastFingerprintedAt = content.lastFingerprintedAt;
        model.displayName = content.displayName;
        model.nameChanged = false;
    }

    if (content.hasCartDefaults)
    {
        model.cartDefaults = content.cartDefaults;
        model.sendChangeMessage();
    }

    if (content.hasRouting)
    {
        model.routing = content.routing;
        model.sendChangeMessage();
    }

    if (content.hasKeyboard)
    {
        model.keyboard.customLayout = content.keyboard.customLayout;
        model.keyboard.pinned = content.keyboard.pinned;
    }

    if (! content.ok)
        return false;

    model.replaceContent (std::move (content.banks), std::move (content.carts), outgoing);
    return true;
}

void SQLiteSetStore::stampIdentity (SetModel& model, const juce::String& now)
{
    if (model.stableSetId.isEmpty())
        model.stableSetId = newStableId();

    for (auto& bank : model.banks)
    {
        if (bank.stableBankId.isEmpty())
            bank.stableBankId = newStableId();
        bank.bankFingerprint = model.computeBankFingerprint (bank);
        bank.lastFingerprintedAt = now;
    }

    model.contentFingerprint = model.computeContentFingerprint();
    model.lastFingerprintedAt = now;
}

bool SQLiteSetStore::save (SetModel& model)
{
    lastErrorMessage.clear();
    if (! db.isOpen() || openMode == 1)
    {
        lastErrorMessage = db.isOpen() ? "Set is read-only" : "Set store is not open";
        return false;
    }

    if (! db.beginImmediate())
    {
        lastErrorMessage = "Could not start saving " + file.getFileName() + ": " + db.lastErrorMessage();
        return false;
    }

    const IdentityBackup backup (model);

    auto fail = [&] (const juce::String& what)
    {
        lastErrorMessage = "Could not save " + file.getFileName() + " (" + what + "): " + db.lastErrorMessage();
        db.rollback();
        backup.restore (model);
        return false;
    };

    // Missing stable ids, the content fingerprint, every Bank's fingerprint
    // and one time for all of them.
    stampIdentity (model, isoNow());

    if (! db.exec ("DELETE FROM carts; DELETE FROM banks;"))
        return fail ("clear rows");

    {
        auto s = db.prepare (setsUpsert);
        if (! s.isValid())
            return fail ("prepare Set identity");
        s.bindText (1, model.setId);
        s.bindText (2, model.stableSetId);
        s.bindText (3, model.contentFingerprint);
        s.bindText (4, model.sourcePackageId);
        s.bindText (5, model.lastFingerprintedAt);
        s.bindText (6, model.displayName);
        if (! stepWrite (s))
            return fail ("Set identity");
    }

    {
        auto s = db.prepare (setSettingsUpsert);
        if (! s.isValid())
            return fail ("prepare cue pad defaults");
        s.bindText (1, model.setId);
        s.bindText (2, cartPlayModeText (model.cartDefaults.playMode));
        s.bindText (3, cartBehaviorText (model.cartDefaults.behavior));
        s.bindText (4, cartConcurrencyText (model.cartDefaults.concurrency));
        if (! stepWrite (s))
            return fail ("cue pad defaults");
    }

    {
        auto s = db.prepare (setSettingsKvUpsert);
        if (! s.isValid())
            return fail ("prepare Set settings");
        if (! upsertKv (s, model.setId, "routing.default_output_bus", juce::String (model.routing.outputBus))
            || ! upsertKv (s, model.setId, "routing.default_cue_to_headphones", model.routing.cueToHeadphones ? "1" : "0")
            || ! upsertKv (s, model.setId, "hotkeys.custom_layout", model.keyboard.customLayout)
            || ! upsertKv (s, model.setId, "hotkeys.pinned", model.keyboard.pinned ? "1" : "0"))
            return fail ("Set settings");
    }

    {
        auto s = db.prepare (bankInsert);
        if (! s.isValid() && ! model.banks.empty())
            return fail ("prepare Banks");
        for (const auto& bank : model.banks)
        {
            s.reset();
            bindBank (s, bank);
            if (! stepWrite (s))
                return fail ("Bank " + juce::String (bank.index + 1));
        }
    }

    {
        auto s = db.prepare (cartInsert);
        if (! s.isValid() && ! model.carts.empty())
            return fail ("prepare cue pads");
        for (const auto& cart : model.carts)
        {
            s.reset();
            bindCart (s, *cart);
            // A row that cannot be written (a cart of no Bank, a duplicate
            // pad) fails the whole save: the rows were deleted above.
            if (! stepWrite (s))
                return fail ("cue pad " + juce::String (cart->id));
        }
    }

    // Every row written must still be there: a clause of the file's own
    // schema (a conflict clause, a foreign key's action) could have deleted
    // or skipped some behind the statements' backs.
    {
        auto count = db.prepare ("SELECT (SELECT count(*) FROM banks), (SELECT count(*) FROM carts);");
        if (! count.step())
            return fail ("count rows");
        const auto banks = count.columnInt64 (0), carts = count.columnInt64 (1);
        if (banks != (int64_t) model.banks.size() || carts != (int64_t) model.carts.size())
        {
            lastErrorMessage = "Could not save " + file.getFileName() + ": the file kept " + juce::String (banks) + " of "
                               + juce::String (model.banks.size()) + " Banks and " + juce::String (carts) + " of "
                               + juce::String (model.carts.size()) + " cue pads written; nothing was saved";
            count = {};
            db.rollback();
            backup.restore (model);
            return false;
        }
    }

    if (! db.commit())
        return fail ("commit");

    model.nameChanged = false;
    return true;
}

bool SQLiteSetStore::loadCueUsage (std::vector<CueUsageRow>& out)
{
    return readCueUsage (out) == UsageRead::ok;
}

bool SQLiteSetStore::saveCueUsage (const std::vector<CueUsageRow>& rows)
{
    if (! db.isOpen() || openMode == 1)
        return false;
    if (rows.empty())
        return true;

    if (! db.exec ("BEGIN;"))
        return false;

    bool ok = true;
    {
        auto s = db.prepare ("INSERT OR REPLACE INTO cue_usage (stable_bank_id, slot, cue_title, play_count, score, last_played_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6);");
        ok = s.isValid();
        for (const auto& row : rows)
        {
            if (! ok)
                break;
            if (row.stableBankId.isEmpty())
                continue;
            s.reset();
            s.bindText (1, row.stableBankId);
            s.bindInt (2, row.slot);
            s.bindText (3, row.title);
            s.bindInt (4, row.playCount);
            s.bindDouble (5, row.score);
            s.bindText (6, row.lastPlayedIso);
            ok = stepWrite (s);
        }
    }

    if (ok && db.exec ("COMMIT;"))
        return true;

    db.exec ("ROLLBACK;");
    return false;
}

bool SQLiteSetStore::loadDeckQueue (std::vector<DeckQueueRow>& out)
{
    out.clear();
    if (! db.isOpen())
        return false;

    return readDeckQueueRows (db, out);
}

bool SQLiteSetStore::saveDeckQueue (const std::vector<DeckQueueRow>& rows)
{
    if (! db.isOpen() || openMode == 1)
        return false;

    if (! db.exec ("BEGIN;"))
        return false;

    if (writeDeckQueueRows (db, rows) && db.exec ("COMMIT;"))
        return true;

    db.exec ("ROLLBACK;");
    return false;
}

juce::String SQLiteSetStore::getMeta (const juce::String& key, const juce::String& fallback)
{
    auto query = db.prepare ("SELECT value FROM meta WHERE key=?1;");
    if (! query.isValid())
        return fallback;
    query.bindText (1, key);
    return query.step() ? query.columnText (0) : fallback;
}

bool SQLiteSetStore::setMeta (const juce::String& key, const juce::String& value)
{
    auto s = db.prepare ("INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2);");
    if (! s.isValid())
        return false;
    s.bindText (1, key);
    s.bindText (2, value);
    return stepWrite (s);
}

bool SQLiteSetStore::deleteMeta (const juce::String& key)
{
    auto s = db.prepare ("DELETE FROM meta WHERE key=?1;");
    if (! s.isValid())
        return false;
    s.bindText (1, key);
    return stepWrite (s);
}

bool SQLiteSetStore::setDisplayName (const juce::String& setId, const juce::String& name, juce::String& error)
{
    error.clear();
    if (! db.isOpen())
    {
        error = "Set store is not open";
        return false;
    }
    if (openMode == 1)
    {
        error = "Set is read-only";
        return false;
    }

    const auto id = setId.isEmpty() ? juce::String ("main") : setId;
    if (! db.beginImmediate())
    {
        error = "Display-name transaction could not start";
        return false;
    }

    {
        auto s = db.prepare ("INSERT INTO sets (id, name, created_at, updated_at) VALUES (?1, ?2, COALESCE((SELECT created_at FROM sets WHERE id=?1), datetime('now')), datetime('now')) ON CONFLICT(id) DO UPDATE SET name = excluded.name, updated_at = excluded.updated_at;");
        if (! s.isValid())
        {
            db.rollback();
            error = "Could not prepare active display-name update";
            return false;
        }
        s.bindText (1, id);
        s.bindText (2, name);
        s.step();
    }

    {
        auto check = db.prepare ("SELECT name FROM sets WHERE id = ?1;");
        check.bindText (1, id);
        if (! check.step() || check.columnText (0) != name)
        {
            check = SQLiteStatement();
            db.rollback();
            error = "Active display-name write verification failed";
            return false;
        }
    }

    if (! db.commit())
    {
        db.rollback();
        error = "Display-name transaction commit failed";
        return false;
    }
    return true;
}
} // namespace plinova
