/*
 * Turns rows of the banks and carts tables into Bank and Cart objects and back, and holds the SQL
 * that goes with them. Queries, inserts, binders and readers agree by position alone: readers
 * count result columns from 0, binders count parameters from 1, and a column moved in one SQL text
 * must be moved in its function too. Grid sizes, gains, times and levels pass through the
 * setValueRanges rules when read, and non-finite reals are replaced when written. The functions
 * keep no state; the caller prepares the statements and chooses the order of the writes.
 */
#include "model/SetFileRows.h"

#include "model/SetValueRanges.h"

#include <cmath>

namespace plinova::SetFileRows
{
namespace
{
    // The unsigned value is widened, so a colour with its top bit set stays positive: 0xFFF44336
    // is stored as 4294198070, the form the schema's own default has. A cast through int would
    // store a negative number.
    int64_t colourToColumn (uint32_t colour) { return (int64_t) colour; }
    // Keeping the low 32 bits makes a colour stored as a negative number read the same as its
    // positive form: -769226 and 4294198070 both give 0xFFF44336.
    uint32_t colourFromColumn (int64_t value) { return (uint32_t) (value & 0xFFFFFFFFll); }

    // Fills six parameters in a row, a state and an override for each of three settings. Callers
    // must leave that gap: bindBank passes 12 and goes on at 18, bindCart passes 28 and goes on at
    // 34.
    void bindCartSettings (SQLiteStatement& s, int first, const BankCartSettings& settings)
    {
        s.bindText (first + 0, settingStateText (settings.playModeState));
        s.bindText (first + 1, cartPlayModeText (settings.playModeOverride));
        s.bindText (first + 2, settingStateText (settings.behaviorState));
        s.bindText (first + 3, cartBehaviorText (settings.behaviorOverride));
        s.bindText (first + 4, settingStateText (settings.concurrencyState));
        s.bindText (first + 5, cartConcurrencyText (settings.concurrencyOverride));
    }

    // Mirrors bindCartSettings over six result columns: 11 to 16 for a bank, 26 to 31 for a cart.
    // The order of the pairs must stay the same here, there and in the SQL.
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

    // Non-finite values become the column's default.
    void bindReal (SQLiteStatement& s, int index, float value, double fallback)
    {
        s.bindDouble (index, std::isfinite (value) ? (double) value : fallback);
    }

    // A measured level read back as a finite float; anything else
    // (infinity, a value beyond float) gives the fallback.
    float readReal (const SQLiteStatement& s, int column, float fallback)
    {
        return setValueRanges::measuredDb (s.columnDouble (column), fallback);
    }

    // A count of milliseconds: read as 64 bits (SQLite would cut a larger
    // value to its low 32 bits), at most INT32_MAX; a negative value gives
    // the fallback.
    int32_t readCount (const SQLiteStatement& s, int column, int32_t fallback)
    {
        return setValueRanges::milliseconds (s.columnInt64 (column), fallback);
    }
} // namespace

// The result of step() tells whether a row came back, which a plain INSERT or UPDATE does not
// produce, so it is dropped and failed() decides.
bool stepWrite (SQLiteStatement& statement)
{
    statement.step();
    return ! statement.failed();
}

// The reset comes first because SQLite refuses to bind to a statement that was stepped and not
// reset; it lets one prepared setSettingsKvUpsert serve a whole run of keys. All three parameters
// are bound anew, so nothing is left from the previous key.
bool upsertKv (SQLiteStatement& s, const juce::String& setId, const juce::String& key, const juce::String& value)
{
    s.reset();
    s.bindText (1, setId);
    s.bindText (2, key);
    s.bindText (3, value);
    return stepWrite (s);
}

// The columns are named one by one because their order in the table depends on the file's age:
// ALTER TABLE appends a column at the end. Preparing this fails on a file that lacks one of them,
// so the schema must be brought up to date first.
const char* const banksQuery =
    "SELECT id, idx, name, colour, grid_rows, grid_cols,        default_routing_mode, default_output_bus, default_cue_to_headphones,        auto_colour_mode, auto_colour_idx,        cart_play_mode_state, cart_play_mode_override,        cart_behavior_state,  cart_behavior_override,        cart_concurrency_state, cart_concurrency_override,        stable_bank_id, bank_fingerprint,        source_package_id, last_fingerprinted_at,        midi_note, midi_channel, keyboard_key FROM banks ORDER BY idx;";

// The loop column is left out, although cartInsert writes it: looping is read from the behaviour
// pair. This is why result columns and insert parameters drift apart by one more from excl_group
// on.
const char* const cartsQuery =
    "SELECT id, bank_id, slot, name, file_path, gain_db, fade_in_ms,        fade_out_ms, excl_group, colour, name_font_size, hotkey, midi_note,        notes, follow_action, trim_start_ms, trim_end_ms, output_bus,        role, routing_mode, cue_to_headphones,        analysis_valid, peak_db, rms_db, suggested_gain_db,        auto_gain_enabled,        cart_play_mode_state, cart_play_mode_override,        cart_behavior_state,  cart_behavior_override,        cart_concurrency_state, cart_concurrency_override,        media_asset_id, midi_channel,        lufs_db, true_peak_db FROM carts ORDER BY bank_id, slot;";

// An empty ?6 keeps the stored name, and created_at survives because the conflict branch does not
// set it. The update happens in place: INSERT OR REPLACE would delete the row first and, with
// foreign keys enforced, take the set_settings and set_settings_kv rows along by their cascade.
const char* const setsUpsert =
    "INSERT INTO sets     (id, name, created_at, updated_at,      stable_set_id, content_fingerprint, source_package_id, last_fingerprinted_at) VALUES (?1, ?6,         COALESCE((SELECT created_at FROM sets WHERE id=?1), datetime('now')),         datetime('now'), ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET     name                  = CASE WHEN excluded.name = ''                                  THEN sets.name                                  ELSE excluded.name END,     updated_at            = excluded.updated_at,     stable_set_id         = excluded.stable_set_id,     content_fingerprint   = excluded.content_fingerprint,     source_package_id     = excluded.source_package_id,     last_fingerprinted_at = excluded.last_fingerprinted_at;";

// With foreign keys enforced, the row of ?1 in sets must exist before this runs. As in setsUpsert,
// created_at is kept and updated_at moves on.
const char* const setSettingsUpsert =
    "INSERT INTO set_settings     (set_id, default_cart_play_mode, default_cart_behavior, default_cart_concurrency, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, COALESCE((SELECT created_at FROM set_settings WHERE set_id=?1), datetime('now')), datetime('now')) ON CONFLICT(set_id) DO UPDATE SET     default_cart_play_mode    = excluded.default_cart_play_mode,     default_cart_behavior     = excluded.default_cart_behavior,     default_cart_concurrency  = excluded.default_cart_concurrency,     updated_at                = excluded.updated_at;";

const char* const setSettingsKvUpsert =
    "INSERT INTO set_settings_kv (set_id, key, value) VALUES (?1, ?2, ?3) ON CONFLICT(set_id, key) DO UPDATE SET value = excluded.value;";

// A plain INSERT, so a bank whose id or idx is already in the table makes the step fail instead of
// replacing the row. Parameter n matches result column n - 1 of banksQuery throughout.
const char* const bankInsert =
    "INSERT INTO banks(id, idx, name, colour, grid_rows, grid_cols,                   default_routing_mode, default_output_bus, default_cue_to_headphones,                   auto_colour_mode, auto_colour_idx,                   cart_play_mode_state, cart_play_mode_override,                   cart_behavior_state,  cart_behavior_override,                   cart_concurrency_state, cart_concurrency_override,                   stable_bank_id, bank_fingerprint,                   source_package_id, last_fingerprinted_at,                   midi_note, midi_channel, keyboard_key) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16,        ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24);";

// Fails on a repeated id or a repeated pair of bank_id and slot. With foreign keys enforced, the
// cart's bank must have been inserted before.
const char* const cartInsert =
    "INSERT INTO carts(id, bank_id, slot, name, file_path, gain_db,                   fade_in_ms, fade_out_ms, loop, excl_group,                   colour, name_font_size, hotkey, midi_note, notes, follow_action,                   trim_start_ms, trim_end_ms, output_bus, role,                   routing_mode, cue_to_headphones,                   analysis_valid, peak_db, rms_db,                   suggested_gain_db, auto_gain_enabled,                   cart_play_mode_state, cart_play_mode_override,                   cart_behavior_state,  cart_behavior_override,                   cart_concurrency_state, cart_concurrency_override,                   media_asset_id, midi_channel,                   lufs_db, true_peak_db) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,       ?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,?27,?28,?29,?30,?31,?32,?33,?34,?35,?36,?37);";

// Binds all 24 parameters of bankInsert, so the column defaults of the schema play no part in rows
// written this way. The caller still has to step the statement, and to reset it before the next
// bank.
void bindBank (SQLiteStatement& s, const Bank& bank)
{
    s.bindInt (1, bank.id);
    s.bindInt (2, bank.index);
    s.bindText (3, bank.name);
    s.bindInt64 (4, colourToColumn (bank.colour));
    s.bindInt (5, bank.gridRows);
    s.bindInt (6, bank.gridCols);
    // Anything but 1 becomes 0, the same rule readBank applies, so a value outside the pair does
    // not reach the file.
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
    // The old loop column is kept in step with the behaviour pair, though readCart does not read
    // it back. It is set when both the state and the override are 1; a cart that merely inherits
    // its behaviour gets 0.
    const bool loops = cart.playback.behaviorState == 1 && cart.playback.behaviorOverride == 1;
    s.bindInt (1, cart.id);
    s.bindInt (2, cart.bankId);
    s.bindInt (3, cart.slot);
    s.bindText (4, cart.name);
    s.bindText (5, cart.filePath);
    bindReal (s, 6, cart.gainDb, 0.0);
    s.bindInt (7, cart.fadeInMs);
    s.bindInt (8, cart.fadeOutMs);
    s.bindInt (9, loops ? 1 : 0);
    // From here on the parameter is the result column of readCart plus 2 (10 here, 8 there), since
    // parameter 9 has no counterpart in cartsQuery.
    s.bindInt (10, cart.exclGroup);
    s.bindInt64 (11, colourToColumn (cart.colour));
    s.bindInt (12, setValueRanges::nameFontSize (cart.nameFontSize));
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
    bindReal (s, 24, cart.peakDb, 0.0);
    bindReal (s, 25, cart.rmsDb, 0.0);
    bindReal (s, 26, cart.suggestedGainDb, 0.0);
    s.bindInt (27, cart.normalisationEnabled ? 1 : 0);
    bindCartSettings (s, 28, cart.playback);
    s.bindText (34, cart.mediaAssetId);
    s.bindInt (35, cart.midiChannel);
    // The fallback is the unset mark and not 0.0, because 0.0 would pass as a real measurement
    // when readCart decides whether the cart is analysed.
    bindReal (s, 36, cart.lufsDb, (double) Cart::lufsUnset);
    bindReal (s, 37, cart.truePeakDb, 0.0);
}

// Expects a statement that stands on a row of banksQuery and leaves stepping to the caller.
Bank readBank (const SQLiteStatement& s)
{
    Bank bank;
    bank.id = s.columnInt (0);
    bank.index = s.columnInt (1);
    bank.name = s.columnText (2);
    bank.colour = colourFromColumn (s.columnInt64 (3));
    // Read as 64 bits so the range rule sees the true number: 4294967300 read as a 32-bit int
    // would come out as a plausible 4.
    bank.gridRows = setValueRanges::gridRows (s.columnInt64 (4));
    bank.gridCols = setValueRanges::gridColumns (s.columnInt64 (5));
    bank.defaultRoutingMode = s.columnInt (6) == 1 ? 1 : 0;
    bank.defaultOutputBus = s.columnInt (7);
    bank.defaultCueToHeadphones = s.columnInt (8) != 0;
    bank.autoColourMode = setValueRanges::autoColourMode (s.columnInt64 (9));
    bank.autoColourIdx = setValueRanges::autoColourIndex (s.columnInt64 (10));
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

// Expects a statement that stands on a row of cartsQuery. The result can differ from the stored
// row where a value was out of range, and a later save then writes the corrected value.
Cart readCart (const SQLiteStatement& s)
{
    Cart cart;
    cart.id = s.columnInt (0);
    cart.bankId = s.columnInt (1);
    cart.slot = s.columnInt (2);
    cart.name = s.columnText (3);
    cart.filePath = s.columnText (4);
    cart.gainDb = setValueRanges::gainDb (s.columnDouble (5));
    // A negative fade reads as 0, not as the schema's default of 250 for fade_out_ms, which
    // applies to rows inserted without the column.
    cart.fadeInMs = readCount (s, 6, 0);
    cart.fadeOutMs = readCount (s, 7, 0);
    cart.exclGroup = s.columnInt (8);
    cart.colour = colourFromColumn (s.columnInt64 (9));
    cart.nameFontSize = setValueRanges::nameFontSize (s.columnInt64 (10));
    cart.hotkey = s.columnText (11);
    cart.midiNote = s.columnInt (12);
    cart.notes = s.columnText (13);
    cart.followAction = s.columnInt (14);
    cart.trimStartMs = readCount (s, 15, 0);
    // -1 (or anything negative) is the end of the file.
    cart.trimEndMs = readCount (s, 16, -1);
    cart.outputBus = s.columnInt (17);
    cart.role = s.columnInt (18);
    cart.routingMode = s.columnInt (19);
    cart.cueToHeadphones = s.columnInt (20) != 0;
    cart.analysisValid = s.columnInt (21) != 0;
    cart.peakDb = readReal (s, 22, 0.0f);
    cart.rmsDb = readReal (s, 23, 0.0f);
    cart.suggestedGainDb = setValueRanges::gainDb (s.columnDouble (24));
    cart.normalisationEnabled = s.columnInt (25) != 0;
    cart.playback = readCartSettings (s, 26);
    cart.mediaAssetId = s.columnText (32);
    cart.midiChannel = s.columnInt (33);
    cart.lufsDb = readReal (s, 34, Cart::lufsUnset);
    // The check that follows has to come after both analysisValid and lufsDb are read. It also
    // covers rows older than lufs_db: the added column gives them -200.0, which is below -199, so
    // they count as not analysed even with analysis_valid at 1.
    cart.truePeakDb = readReal (s, 35, 0.0f);

    // A cue without a loudness measurement counts as not analysed.
    if (cart.lufsDb <= -199.0f)
        cart.analysisValid = false;

    return cart;
}
} // namespace plinova::SetFileRows
