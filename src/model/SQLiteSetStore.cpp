#include "model/SQLiteSetStore.h"

#include "model/DeckQueueTable.h"
#include "model/SetFileSchema.h"
#include "model/SetModel.h"

#include <sqlite3.h>

namespace plinova
{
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

    int64_t colourToColumn (uint32_t colour) { return (int64_t) colour; }
    uint32_t colourFromColumn (int64_t value) { return (uint32_t) (value & 0xFFFFFFFFll); }

    int32_t clampFontSize (int32_t size) { return juce::jlimit (0, 48, size); }

    // A write that did not end in SQLITE_DONE (or a row) failed.
    bool stepWrite (SQLiteStatement& statement)
    {
        statement.step();
        return ! statement.failed();
    }

    void bindCartSettings (SQLiteStatement& s, int first, const BankCartSettings& settings)
    {
        s.bindText (first + 0, settingStateText (settings.playModeState));
        s.bindText (first + 1, cartPlayModeText (settings.playModeOverride));
        s.bindText (first + 2, settingStateText (settings.behaviorState));
        s.bindText (first + 3, cartBehaviorText (settings.behaviorOverride));
        s.bindText (first + 4, settingStateText (settings.concurrencyState));
        s.bindText (first + 5, cartConcurrencyText (settings.concurrencyOverride));
    }

    BankCartSettings readCartSettings (const SQLiteStatement& s, int first)
    {
        BankCartSettings settings;
        settings.playModeState = parseSettingState (s.columnText (first + 0));
        settings.playModeOverride = parseCartPlayMode (s.columnText (first + 1), 0);
        settings.behaviorState = parseSettingState (s.columnText (first + 2));
        settings.behaviorOverride = parseCartBehavior (s.columnText (first + 3), 0);
        settings.concurrencyState = parseSettingState (s.columnText (first + 4));
        settings.concurrencyOverride = parseCartConcurrency (s.columnText (first + 5), 0);
        return settings;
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

    const char* const banksQuery =
        "SELECT id, idx, name, colour, grid_rows, grid_cols,        default_routing_mode, default_output_bus, default_cue_to_headphones,        auto_colour_mode, auto_colour_idx,        cart_play_mode_state, cart_play_mode_override,        cart_behavior_state,  cart_behavior_override,        cart_concurrency_state, cart_concurrency_override,        stable_bank_id, bank_fingerprint,        source_package_id, last_fingerprinted_at,        midi_note, midi_channel, keyboard_key FROM banks ORDER BY idx;";

    const char* const cartsQuery =
        "SELECT id, bank_id, slot, name, file_path, gain_db, fade_in_ms,        fade_out_ms, excl_group, colour, name_font_size, hotkey, midi_note,        notes, follow_action, trim_start_ms, trim_end_ms, output_bus,        role, routing_mode, cue_to_headphones,        analysis_valid, peak_db, rms_db, suggested_gain_db,        auto_gain_enabled,        cart_play_mode_state, cart_play_mode_override,        cart_behavior_state,  cart_behavior_override,        cart_concurrency_state, cart_concurrency_override,        media_asset_id, midi_channel,        lufs_db, true_peak_db FROM carts ORDER BY bank_id, slot;";

    const char* const setsUpsert =
        "INSERT INTO sets     (id, name, created_at, updated_at,      stable_set_id, content_fingerprint, source_package_id, last_fingerprinted_at) VALUES (?1, ?6,         COALESCE((SELECT created_at FROM sets WHERE id=?1), datetime('now')),         datetime('now'), ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET     name                  = CASE WHEN excluded.name = ''                                  THEN sets.name                                  ELSE excluded.name END,     updated_at            = excluded.updated_at,     stable_set_id         = excluded.stable_set_id,     content_fingerprint   = excluded.content_fingerprint,     source_package_id     = excluded.source_package_id,     last_fingerprinted_at = excluded.last_fingerprinted_at;";

    const char* const setSettingsUpsert =
        "INSERT INTO set_settings     (set_id, default_cart_play_mode, default_cart_behavior, default_cart_concurrency, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, COALESCE((SELECT created_at FROM set_settings WHERE set_id=?1), datetime('now')), datetime('now')) ON CONFLICT(set_id) DO UPDATE SET     default_cart_play_mode    = excluded.default_cart_play_mode,     default_cart_behavior     = excluded.default_cart_behavior,     default_cart_concurrency  = excluded.default_cart_concurrency,     updated_at                = excluded.updated_at;";

    const char* const setSettingsKvUpsert =
        "INSERT INTO set_settings_kv (set_id, key, value) VALUES (?1, ?2, ?3) ON CONFLICT(set_id, key) DO UPDATE SET value = excluded.value;";

    const char* const bankInsert =
        "INSERT INTO banks(id, idx, name, colour, grid_rows, grid_cols,                   default_routing_mode, default_output_bus, default_cue_to_headphones,                   auto_colour_mode, auto_colour_idx,                   cart_play_mode_state, cart_play_mode_override,                   cart_behavior_state,  cart_behavior_override,                   cart_concurrency_state, cart_concurrency_override,                   stable_bank_id, bank_fingerprint,                   source_package_id, last_fingerprinted_at,                   midi_note, midi_channel, keyboard_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16,        ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24);";

    const char* const cartInsert =
        "INSERT INTO carts(id, bank_id, slot, name, file_path, gain_db,                   fade_in_ms, fade_out_ms, loop, excl_group,                   colour, name_font_size, hotkey, midi_note, notes, follow_action,                   trim_start_ms, trim_end_ms, output_bus, role,                   routing_mode, cue_to_headphones,                   analysis_valid, peak_db, rms_db,                   suggested_gain_db, auto_gain_enabled,                   cart_play_mode_state, cart_play_mode_override,                   cart_behavior_state,  cart_behavior_override,                   cart_concurrency_state, cart_concurrency_override,                   media_asset_id, midi_channel,                   lufs_db, true_peak_db) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,       ?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,?27,?28,?29,?30,?31,?32,?33,?34,?35,?36,?37);";

    void bindBank (SQLiteStatement& s, const Bank& bank)
    {
        s.bindInt (1, bank.id);
        s.bindInt (2, bank.index);
        s.bindText (3, bank.name);
        s.bindInt64 (4, colourToColumn (bank.colour));
        s.bindInt (5, bank.gridRows);
        s.bindInt (6, bank.gridCols);
        s.bindInt (7, bank.defaultRoutingMode == 1 ? 1 : 0);
        s.bindInt (8, bank.defaultOutputBus);
        s.bindInt (9, bank.defaultCueToHeadphones ? 1 : 0);
        s.bindInt (10, bank.autoColourMode);
        s.bindInt (11, bank.autoColourIdx);
        bindCartSettings (s, 12, bank.cartDefaults);
        s.bindText (18, bank.stableBankId);
        s.bindText (19, bank.bankFingerprint);
        s.bindText (20, bank.sourcePackageId);
        s.bindText (21, bank.lastFingerprintedAt);
        s.bindInt (22, bank.midiNote);
        s.bindInt (23, bank.midiChannel);
        s.bindInt (24, bank.keyboardKey);
    }

    void bindCart (SQLiteStatement& s, const Cart& cart)
    {
        const bool loops = cart.playback.behaviorState == 1 && cart.playback.behaviorOverride == 1;
        s.bindInt (1, cart.id);
        s.bindInt (2, cart.bankId);
        s.bindInt (3, cart.slot);
        s.bindText (4, cart.name);
        s.bindText (5, cart.filePath);
        s.bindDouble (6, (double) cart.gainDb);
        s.bindInt (7, cart.fadeInMs);
        s.bindInt (8, cart.fadeOutMs);
        s.bindInt (9, loops ? 1 : 0);
        s.bindInt (10, cart.exclGroup);
        s.bindInt64 (11, colourToColumn (cart.colour));
        s.bindInt (12, clampFontSize (cart.nameFontSize));
        s.bindText (13, cart.hotkey);
        s.bindInt (14, cart.midiNote);
        s.bindText (15, cart.notes);
        s.bindInt (16, cart.followAction);
        s.bindInt (17, cart.trimStartMs);
        s.bindInt (18, cart.trimEndMs);
        s.bindInt (19, cart.outputBus);
        s.bindInt (20, cart.role);
        s.bindInt (21, cart.routingMode);
        s.bindInt (22, cart.cueToHeadphones ? 1 : 0);
        s.bindInt (23, cart.analysisValid ? 1 : 0);
        s.bindDouble (24, (double) cart.peakDb);
        s.bindDouble (25, (double) cart.rmsDb);
        s.bindDouble (26, (double) cart.suggestedGainDb);
        s.bindInt (27, cart.normalisationEnabled ? 1 : 0);
        bindCartSettings (s, 28, cart.playback);
        s.bindText (34, cart.mediaAssetId);
        s.bindInt (35, cart.midiChannel);
        s.bindDouble (36, (double) cart.lufsDb);
        s.bindDouble (37, (double) cart.truePeakDb);
    }

    Bank readBank (const SQLiteStatement& s)
    {
        Bank bank;
        bank.id = s.columnInt (0);
        bank.index = s.columnInt (1);
        bank.name = s.columnText (2);
        bank.colour = colourFromColumn (s.columnInt64 (3));
        bank.gridRows = juce::jmax (1, s.columnInt (4));
        bank.gridCols = juce::jmax (1, s.columnInt (5));
        bank.defaultRoutingMode = s.columnInt (6) == 1 ? 1 : 0;
        bank.defaultOutputBus = s.columnInt (7);
        bank.defaultCueToHeadphones = s.columnInt (8) != 0;
        const int mode = s.columnInt (9);
        bank.autoColourMode = (mode >= 0 && mode <= 3) ? mode : 1;
        bank.autoColourIdx = juce::jmax (0, s.columnInt (10));
        bank.cartDefaults = readCartSettings (s, 11);
        bank.stableBankId = s.columnText (17);
        bank.bankFingerprint = s.columnText (18);
        bank.sourcePackageId = s.columnText (19);
        bank.lastFingerprintedAt = s.columnText (20);
        bank.midiNote = s.columnInt (21);
        bank.midiChannel = s.columnInt (22);
        bank.keyboardKey = s.columnInt (23);
        return bank;
    }

    Cart readCart (const SQLiteStatement& s)
    {
        Cart cart;
        cart.id = s.columnInt (0);
        cart.bankId = s.columnInt (1);
        cart.slot = s.columnInt (2);
        cart.name = s.columnText (3);
        cart.filePath = s.columnText (4);
        cart.gainDb = (float) s.columnDouble (5);
        cart.fadeInMs = s.columnInt (6);
        cart.fadeOutMs = s.columnInt (7);
        cart.exclGroup = s.columnInt (8);
        cart.colour = colourFromColumn (s.columnInt64 (9));
        cart.nameFontSize = clampFontSize (s.columnInt (10));
        cart.hotkey = s.columnText (11);
        cart.midiNote = s.columnInt (12);
        cart.notes = s.columnText (13);
        cart.followAction = s.columnInt (14);
        cart.trimStartMs = s.columnInt (15);
        cart.trimEndMs = s.columnInt (16);
        cart.outputBus = s.columnInt (17);
        cart.role = s.columnInt (18);
        cart.routingMode = s.columnInt (19);
        cart.cueToHeadphones = s.columnInt (20) != 0;
        cart.analysisValid = s.columnInt (21) != 0;
        cart.peakDb = (float) s.columnDouble (22);
        cart.rmsDb = (float) s.columnDouble (23);
        cart.suggestedGainDb = (float) s.columnDouble (24);
        cart.normalisationEnabled = s.columnInt (25) != 0;
        cart.playback = readCartSettings (s, 26);
        cart.mediaAssetId = s.columnText (32);
        cart.midiChannel = s.columnInt (33);
        cart.lufsDb = (float) s.columnDouble (34);
        cart.truePeakDb = (float) s.columnDouble (35);

        // A cue without a loudness measurement counts as not analysed.
        if (cart.lufsDb <= -199.0f)
            cart.analysisValid = false;

        return cart;
    }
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
            lastErrorMessage = "Could not read " + name;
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

    const bool existedWithContent = fileToOpen.existsAsFile() && fileToOpen.getSize() > 0;

    if (! db.open (fileToOpen))
    {
        lastError = openErrorConnection;
        lastErrorMessage = "Could not open " + name;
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

    // A damaged file, or one that is not a database, must be refused before
    // the schema script writes anything into it.
    if (existedWithContent)
    {
        bool intact = false;
        juce::String detail;
        {
            auto check = db.prepare ("PRAGMA quick_check;");
            if (check.isValid() && check.step())
            {
                detail = check.columnText (0);
                intact = detail == "ok";
            }
            else
            {
                detail = db.lastErrorMessage();
            }
        }

        if (! intact)
        {
            lastError = openErrorConnection;
            lastErrorMessage = name + " is damaged or is not a Set file (" + detail.upToFirstOccurrenceOf ("\n", false, false) + ")";
            db.close();
            return false;
        }
    }

    const double t2 = juce::Time::getMillisecondCounterHiRes();
    file = fileToOpen;
    openMode = 0;

    const auto result = SetFileSchema::migrate (db);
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
            lastErrorMessage = "Could not prepare the Set file " + name + ": " + db.lastErrorMessage();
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

void SQLiteSetStore::close()
{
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
            out.displayName = query.columnText (4);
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
            out.banks.push_back (readBank (query));
        }

        // A loop that stopped on an error is not the end of the Banks.
        if (query.failed())
            return failLoad ("the Banks", &query);
    }

    // A file without Banks: a valid, empty result (ok stays false).
    if (out.banks.empty())
        return true;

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
            out.carts.push_back (readCart (query));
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

bool SQLiteSetStore::loadInto (SetModel& model)
{
    SetSnapshot content;
    if (! loadSet (content, model.setId, {}))
        return false;

    return applyLoadedContent (model, std::move (content));
}

bool SQLiteSetStore::applyLoadedContent (SetModel& model, SetSnapshot&& content)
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

    model.replaceContent (std::move (content.banks), std::move (content.carts));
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

bool SQLiteSetStore::upsertSetSettingsKv (const juce::String& setId, const juce::String& key,
                                          const juce::String& value, SQLiteStatement& statement)
{
    statement.reset();
    statement.bindText (1, setId);
    statement.bindText (2, key);
    statement.bindText (3, value);
    return stepWrite (statement);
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
        if (! upsertSetSettingsKv (model.setId, "routing.default_output_bus", juce::String (model.routing.outputBus), s)
            || ! upsertSetSettingsKv (model.setId, "routing.default_cue_to_headphones", model.routing.cueToHeadphones ? "1" : "0", s)
            || ! upsertSetSettingsKv (model.setId, "hotkeys.custom_layout", model.keyboard.customLayout, s)
            || ! upsertSetSettingsKv (model.setId, "hotkeys.pinned", model.keyboard.pinned ? "1" : "0", s))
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
