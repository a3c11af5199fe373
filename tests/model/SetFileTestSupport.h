/*
 * Lets tests look at a SQLite database beneath the model, through file bytes, side files, SQL
 * results and column names, and fills a SetModel with dense content. The query helpers return a
 * marker value when there is no row, so a missing row shows up as a failed comparison. The values
 * assigned to the model depend on nothing but the two counts passed in, so a test can work out
 * what to expect.
 */
#pragma once

#include "model/SQLiteDatabase.h"
#include "model/SetModel.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace plinova::test
{
inline juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// SQLite appends these suffixes to the whole file name, extension included: show.db has
// show.db-wal beside it.
inline juce::File walOf (const juce::File& file) { return file.getSiblingFile (file.getFileName() + "-wal"); }
inline juce::File shmOf (const juce::File& file) { return file.getSiblingFile (file.getFileName() + "-shm"); }

// Runs SQL on a plain connection, failing the test on error.
inline void execSql (SQLiteDatabase& db, const juce::String& sql)
{
    // ASSERT_TRUE returns from this helper alone, so the calling test runs on after a failure.
    ASSERT_TRUE (db.exec (sql)) << sql << "\n" << db.lastErrorMessage();
}

inline juce::String queryText (SQLiteDatabase& db, const juce::String& sql)
{
    auto q = db.prepare (sql);
    return q.step() ? q.columnText (0) : juce::String ("<no row>");
}

inline int64_t queryInt (SQLiteDatabase& db, const juce::String& sql)
{
    auto q = db.prepare (sql);
    return q.step() ? q.columnInt64 (0) : -999;
}

inline juce::StringArray columnNames (SQLiteDatabase& db, const juce::String& table)
{
    juce::StringArray names;
    auto q = db.prepare ("PRAGMA table_info(" + table + ");");
    while (q.step())
        names.add (q.columnText (1));
    return names;
}

// A Set whose every Bank and cart field differs from its default, with
// `bankCount` Banks of `padsPerBank` assigned pads.
inline void fillFullSet (SetModel& model, int bankCount, int padsPerBank)
{
    std::vector<Bank> banks;
    std::vector<Cart> carts;
    // Counts on across Banks, so ids stay unique: with 3 pads per Bank, the second Bank starts at
    // id 4.
    int cartId = 1;
    for (int b = 0; b < bankCount; ++b)
    {
        Bank bank = makeDefaultBank (b, 100 + b);
        bank.name = "Bank \"" + juce::String (b) + "\" 'quoted'";
        // The OR keeps alpha at ff even when the product outgrows 24 bits: b = 15 gives 0x1020300,
        // stored as 0xFF020300.
        bank.colour = 0xFF000000u | (uint32_t) (0x102030 * (b + 1));
        bank.gridRows = 4 + (b % 2);
        bank.gridCols = 6;
        bank.autoColourMode = b % 4;
        bank.autoColourIdx = b;
        bank.defaultRoutingMode = 1;
        bank.defaultOutputBus = 1;
        bank.defaultCueToHeadphones = true;
        bank.cartDefaults = { 1, 2, 1, 1, 1, 1 };
        bank.midiNote = 36 + b;
        bank.midiChannel = 1 + b % 16;
        bank.keyboardKey = 0x70 + b;
        bank.sourcePackageId = "pkg-" + juce::String (b);
        banks.push_back (bank);

        for (int slot = 0; slot < padsPerBank; ++slot)
        {
            Cart cart;
            cart.id = cartId++;
            cart.bankId = bank.id;
            cart.slot = slot;
            cart.name = juce::String (juce::CharPointer_UTF8 ("Cue \xc3\xa9")) + juce::String (b) + "-" + juce::String (slot);
            cart.filePath = "/media/audio/Bank" + juce::String (b) + "/Cue_" + juce::String (slot) + ".wav";
            cart.mediaAssetId = "asset-" + juce::String (cart.id);
            // Steps of 0.5 from -3.25 are exact in a float and never land on 0.
            cart.gainDb = -3.25f + (float) slot * 0.5f;
            cart.fadeInMs = 10 + slot;
            cart.fadeOutMs = 500 + slot;
            cart.playback = { 1, 2, 1, 1, 1, 1 };
            cart.exclGroup = 1 + slot % 3;
            cart.colour = 0xFF112233u + (uint32_t) slot;
            cart.nameFontSize = 12 + slot % 30;
            cart.hotkey = "F" + juce::String (1 + slot % 12);
            cart.midiNote = 60 + slot % 24;
            cart.midiChannel = 1 + slot % 16;
            cart.notes = "notes = with 'quotes'\nand a second line";
            cart.followAction = 2;
            cart.trimStartMs = 120;
            cart.trimEndMs = 45000 + slot;
            cart.routingMode = 1;
            cart.outputBus = 1;
            cart.cueToHeadphones = true;
            cart.role = 1 + slot % 2;
            cart.analysisValid = true;
            cart.peakDb = -0.5f;
            cart.rmsDb = -18.75f;
            cart.lufsDb = -16.5f;
            cart.truePeakDb = -0.25f;
            cart.suggestedGainDb = -2.5f;
            cart.normalisationEnabled = false;
            carts.push_back (cart);
        }
    }

    // The Set-wide fields are assigned after this call, so their values stand whatever it does to
    // them.
    model.replaceContent (std::move (banks), std::move (carts));
    model.cartDefaults = { 2, 1, 0 };
    model.routing = { 1, false };
    model.keyboard = { "layout:custom;F1=bank1", true };
    model.displayName = "Full Show";
    model.sourcePackageId = "pkg-set";
}
} // namespace plinova::test
