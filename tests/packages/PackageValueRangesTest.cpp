/*
 * Feeds the same odd numbers to the Set file reader and to the package readers and demands the
 * same result from them. Each row of the table is written by SQL into a Set file; what the Set
 * reader makes of it is checked against the expected value and then serves as the yardstick. The
 * number then travels through Bank JSON, a Bank package, a Bank collection and a Set package, and,
 * for whole-number trims, a RUR Stinger bank file. Two further tests cover text in place of a
 * whole number and a very long cart path.
 */
#include "PackageFixtures.h"
#include "common/TestSupport.h"
#include "model/Bank.h"
#include "model/Cart.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "packages/BankCollectionPackage.h"
#include "packages/BankJsonCodec.h"
#include "packages/BankPackage.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageJson.h"
#include "packages/RurStingerBankFile.h"
#include "packages/RurStingerBankLayout.h"
#include "packages/SetPackage.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace plinova;

namespace
{
// A number from outside the program, as a Set file and a package's Bank JSON
// would carry it, and the value every reader keeps.
struct OutsideNumber
{
    const char* key; // the column of the Set file, the key of the Bank JSON
    bool ofBank;     // a Bank's number, else a cue pad's
    // Both texts are spliced in as they stand, so each must be a valid literal in its language.
    // Neither SQL nor JSON has a number for NaN, hence the quotes inside those two.
    const char* sql;
    const char* json;
    double kept;
};

// A double holds 2147483647 exactly, so kept values can be compared for equality.
constexpr double int32Max = std::numeric_limits<int32_t>::max();

// For gain, 1e30 still fits a float and is clamped to 24, but 1e39 does not and gives 0, as the
// text NaN does. Whole numbers must be clamped before they are narrowed to 32 bits: 4294967301 is
// 2^32 + 5 and would otherwise shrink to a plausible 5 rows, and 1099511627776 is 2^40 and would
// become 0. A negative trim end becomes -1, while a negative trim start or fade becomes 0.
const OutsideNumber outsideNumbers[] = {
    { "gain_db", false, "1e39", "1e39", 0.0 },
    { "gain_db", false, "-1e39", "-1e39", 0.0 },
    { "gain_db", false, "'NaN'", "\"NaN\"", 0.0 },
    { "gain_db", false, "1e30", "1e30", 24.0 },
    { "gain_db", false, "-1e30", "-1e30", -120.0 },
    { "gain_db", false, "-6.5", "-6.5", -6.5 },
    { "fade_in_ms", false, "1099511627776", "1099511627776", int32Max },
    { "fade_in_ms", false, "1e39", "1e39", int32Max },
    { "fade_in_ms", false, "-5", "-5", 0.0 },
    { "fade_out_ms", false, "-1e39", "-1e39", 0.0 },
    { "trim_start_ms", false, "9223372036854775807", "9223372036854775807", int32Max },
    { "trim_start_ms", false, "-1099511627776", "-1099511627776", 0.0 },
    { "trim_end_ms", false, "-77", "-77", -1.0 },
    { "trim_end_ms", false, "1099511627776", "1099511627776", int32Max },
    { "name_font_size", false, "1099511627776", "1099511627776", 48.0 },
    { "name_font_size", false, "-1e39", "-1e39", 0.0 },
    { "grid_rows", true, "1e39", "1e39", (double) Bank::maxGridRows },
    { "grid_rows", true, "4294967301", "4294967301", (double) Bank::maxGridRows },
    { "grid_cols", true, "-1e39", "-1e39", 1.0 },
    { "auto_colour_mode", true, "4294967298", "4294967298", 1.0 },
    { "auto_colour_idx", true, "-5", "-5", 0.0 },
    { "auto_colour_idx", true, "1e39", "1e39", int32Max },
};

// Looks up the field a key stands for and widens it to double, so that one comparison serves whole
// numbers and gains alike. A key absent from the map makes at() throw, so a row with a new key
// needs an entry here too.
double valueOf (const char* key, const Bank& bank, const Cart& cart)
{
    const std::map<juce::String, std::function<double()>> fields {
        { "gain_db", [&] { return (double) cart.gainDb; } },
        { "fade_in_ms", [&] { return (double) cart.fadeInMs; } },
        { "fade_out_ms", [&] { return (double) cart.fadeOutMs; } },
        { "trim_start_ms", [&] { return (double) cart.trimStartMs; } },
        { "trim_end_ms", [&] { return (double) cart.trimEndMs; } },
        { "name_font_size", [&] { return (double) cart.nameFontSize; } },
        { "grid_rows", [&] { return (double) bank.gridRows; } },
        { "grid_cols", [&] { return (double) bank.gridCols; } },
        { "auto_colour_mode", [&] { return (double) bank.autoColourMode; } },
        { "auto_colour_idx", [&] { return (double) bank.autoColourIdx; } },
    };
    return fields.at (key)();
}

class PackageValueRanges : public ::testing::Test
{
protected:
    test::TempFolder temp;
    int made = 0;

    // Each call uses a new numbered folder, such as 1/Odd.plinova and then 2/Odd.plinova, so rows
    // can reuse file names without meeting an earlier row's files.
    juce::File fresh (const juce::String& name) { return temp.file (juce::String (++made) + "/" + name); }

    // A Set file of the program's own with one pad, the number written into
    // it behind the program's back.
    juce::File oddSetFile (const OutsideNumber& n)
    {
        const auto file = fresh ("Odd.plinova");
        {
            // This block ends the store's life before the file is opened a second time below.
            SetModel model;
            Cart cart;
            cart.id = 1;
            cart.bankId = model.banks.front().id;
            cart.slot = 0;
            cart.name = "A";
            model.carts.push_back (std::make_unique<Cart> (cart));
            SQLiteSetStore store;
            EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
            EXPECT_TRUE (store.save (model)) << store.lastErrorMessage;
        }
        SQLiteDatabase db;
        EXPECT_TRUE (db.open (file));
        // Plain SQL goes round the store's own saving, which takes its values from typed model
        // fields. Without a WHERE the number lands in every row of the table. The checkpoint moves
        // the change from the write-ahead log into the main file; the Set package case copies that
        // file's bytes alone and could otherwise miss the number.
        EXPECT_TRUE (db.exec (juce::String ("UPDATE ") + (n.ofBank ? "banks" : "carts") + " SET " + n.key + " = "
                              + n.sql + "; PRAGMA wal_checkpoint(TRUNCATE);"))
            << db.lastErrorMessage();
        return file;
    }

    // The number as the Set file reader keeps it.
    double readBySetReader (const juce::File& setFile, const OutsideNumber& n)
    {
        SQLiteSetStore store;
        EXPECT_TRUE (store.open (setFile, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        SetModel model;
        EXPECT_TRUE (store.loadInto (model)) << store.lastErrorMessage;
        // front() on an empty vector is undefined, so this must come first. ASSERT macros need a
        // function returning void; the NaN returned instead equals nothing, so the caller's
        // comparisons fail as well.
        if (model.carts.empty() || model.banks.empty())
        {
            ADD_FAILURE() << "the Set lost its pad";
            return std::numeric_limits<double>::quiet_NaN();
        }
        return valueOf (n.key, model.banks.front(), *model.carts.front());
    }

    // Puts the number on the Bank or on its only pad. A gain of 1e39 gives {"name": "Hits",
    // "carts": [{"slot": 0, "name": "A", "gain_db": 1e39}]}, while grid_rows would stand before
    // "carts".
    static juce::String bankJson (const OutsideNumber& n)
    {
        const juce::String member = juce::String ("\"") + n.key + "\": " + n.json;
        return "{\"name\": \"Hits\"" + (n.ofBank ? ", " + member : juce::String())
               + ", \"carts\": [{\"slot\": 0, \"name\": \"A\"" + (n.ofBank ? juce::String() : ", " + member) + "}]}";
    }

    static juce::var parsed (const juce::String& text)
    {
        juce::var json;
        juce::String reason;
        EXPECT_TRUE (PackageJson::parse (text, json, reason)) << reason;
        return json;
    }
};
} // namespace

// Every reader of numbers from outside keeps them in the ranges the Set file
// reader keeps them in: a gain of 1e39 (beyond a float), NaN as text, fades
// and trims of 64 bits, a grid of 2^32 + 5 rows.
TEST_F (PackageValueRanges, EveryPackageReaderKeepsNumbersAsTheSetReaderDoes)
{
    for (const auto& n : outsideNumbers)
    {
        SCOPED_TRACE (juce::String (n.key) + " = " + n.json);
        const auto setFile = oddSetFile (n);
        const auto bySetReader = readBySetReader (setFile, n);
        // Not fatal on purpose of the flow: the package readers below are still compared with what
        // the Set reader gave, even if that is not the expected value.
        EXPECT_EQ (bySetReader, n.kept);

        // The Bank JSON, as the Bank and Bank-collection packages carry it.
        {
            Bank bank;
            std::vector<Cart> carts;
            juce::String refusal;
            // A failed ASSERT leaves the whole test, so the rows after this one are not tried.
            ASSERT_TRUE (decodeBankJson (parsed (bankJson (n)), bank, carts, &refusal)) << refusal;
            ASSERT_EQ (carts.size(), 1u);
            EXPECT_EQ (valueOf (n.key, bank, carts[0]), bySetReader) << "Bank JSON";
        }

        // A Bank package.
        {
            const auto package = fresh ("odd.plinovabankpkg");
            test::writeTestPackage (package, { test::packageTextEntry ("bank-data/bank.json", bankJson (n)) }, true);
            Bank bank;
            std::vector<Cart> carts;
            BankPackage::ImportResult result;
            juce::String error;
            ASSERT_TRUE (BankPackage::extractPayload (package, fresh ("store"), bank, carts, result, error, nullptr,
                                                      nullptr))
                << error;
            ASSERT_EQ (carts.size(), 1u);
            EXPECT_EQ (valueOf (n.key, bank, carts[0]), bySetReader) << "Bank package";
        }

        // A Bank collection.
        {
            const auto package = fresh ("odd.plinovapkg");
            // The collection's export names its Bank file by path, which must match the entry's
            // name in the archive; both are built from this one string.
            const juce::String bankFile = "bank-collection/banks/bank-001.json";
            test::writeTestPackage (
                package,
                { test::packageTextEntry ("manifest.json", "{\"package_format_version\": \"1\", \"package_type\": "
                                                           "\"plinova.package.bank_collection\"}"),
                  test::packageTextEntry ("bank-collection/collection-export.json",
                                          "{\"banks\": [{\"file\": \"" + bankFile + "\"}]}"),
                  test::packageTextEntry (bankFile, bankJson (n)) },
                true);
            std::vector<Bank> banks;
            // One inner vector per Bank: carts[0] holds the pads of banks[0].
            std::vector<std::vector<Cart>> carts;
            BankCollectionPackage::ImportResult result;
            juce::String error;
            ASSERT_TRUE (BankCollectionPackage::extractPayload (package, fresh ("store"), banks, carts, result, error,
                                                                nullptr, nullptr))
                << error;
            ASSERT_EQ (carts.size(), 1u);
            ASSERT_EQ (carts[0].size(), 1u);
            EXPECT_EQ (valueOf (n.key, banks[0], carts[0][0]), bySetReader) << "Bank collection";
        }

        // A Set package carries the Set file itself: its import gives the
        // Set file reader a copy of it.
        {
            const auto package = fresh ("odd-set.plinovapkg");
            juce::MemoryBlock setData;
            // Only the main database file is read here, which is why oddSetFile empties the
            // write-ahead log into it.
            ASSERT_TRUE (setFile.loadFileAsData (setData));
            test::writeTestPackage (package, { { "set-data/set.plinova", setData } }, true);
            const auto imported = fresh ("Imported.plinova");
            SetPackage::ImportResult result;
            juce::String error;
            ASSERT_TRUE (SetPackage::extractPayload (package, imported, fresh ("media"), nullptr, result, error,
                                                     nullptr, nullptr))
                << error;
            EXPECT_EQ (readBySetReader (imported, n), bySetReader) << "Set package";
        }

        // A RUR Stinger bank file gives a pad's trims as whole numbers.
        const juce::String key (n.key);
        // The digits-only check keeps out values such as 1e39 or quoted text, should a trim row
        // ever carry one.
        if (key.startsWith ("trim_") && juce::String (n.json).containsOnly ("-0123456789"))
        {
            const auto property = key == "trim_start_ms" ? "startposition" : "endposition";
            // The leading 0 is the button's number. For a trim end of -77 the text is [Buttons],
            // 0file=a.wav and 0endposition=-77, one to a line.
            const auto file = parseRurStingerBank (juce::String ("[Buttons]\n0file=a.wav\n0") + property + "="
                                                       + n.json + "\n",
                                                   "Odd");
            ASSERT_EQ (file.buttons.size(), 1u);
            const auto cart = makeCartFromRurButton (file.buttons[0], 0, "asset", "/a.wav", 0);
            // Trim keys read only the cart, so an empty Bank will do.
            EXPECT_EQ (valueOf (n.key, Bank(), cart), bySetReader) << "RUR Stinger bank file";
        }
    }
}

// A number that is no number at all is refused by the package readers,
// naming it, where the Set file reader (which cannot refuse a Set) reads 0.
TEST_F (PackageValueRanges, TextWhereAWholeNumberBelongsIsRefused)
{
    Bank bank;
    std::vector<Cart> carts;
    // Gain is treated differently: the table above has "NaN" as a gain accepted and kept as 0,
    // while a whole-number field refuses the same text. The refusal names the pad, the Bank, the
    // key and the text found.
    juce::String refusal;
    EXPECT_FALSE (decodeBankJson (parsed ("{\"name\": \"Hits\", \"carts\": [{\"slot\": 0, \"name\": \"A\", "
                                          "\"fade_in_ms\": \"NaN\"}]}"),
                                  bank, carts, &refusal));
    EXPECT_EQ (refusal, "Cue pad \"A\" of Bank \"Hits\" gives \"fade_in_ms\" as \"NaN\", which is not a whole number.");
}

// A cart path longer than any path here, as a Set may hold one and its Bank
// exports, is read back as it is by the Bank and Bank-collection readers (the
// pad is then missing), in the time a short path takes.
TEST_F (PackageValueRanges, ACartPathLongerThanAnyHereIsReadBackAsItIs)
{
    // 2^19 repeats of "./" make a path of 1048582 characters. Tidied up it would be just /a.wav,
    // so an exact match shows that the reader left it alone.
    const auto overlong = "/" + juce::String::repeatedString ("./", 1 << 19) + "a.wav";
    const auto json = "{\"name\": \"Hits\", \"carts\": [{\"slot\": 0, \"name\": \"A\", \"file_path\": \"" + overlong + "\"}]}";

    const auto bankPackage = fresh ("long.plinovabankpkg");
    test::writeTestPackage (bankPackage, { test::packageTextEntry ("bank-data/bank.json", json) }, true);
    {
        juce::String error;
        Bank bank;
        std::vector<Cart> carts;
        BankPackage::ImportResult result;
        ASSERT_TRUE (BankPackage::extractPayload (bankPackage, fresh ("store"), bank, carts, result, error, nullptr, nullptr))
            << error;
        ASSERT_EQ (carts.size(), 1u);
        // EXPECT_TRUE with == keeps a failure from printing two paths of a million characters
        // each, as EXPECT_EQ would.
        EXPECT_TRUE (carts[0].filePath == overlong);
    }

    const auto collection = fresh ("long.plinovapkg");
    const juce::String bankFile = "bank-collection/banks/bank-001.json";
    // The same Bank JSON goes through the collection reader, with the manifest and export entries
    // that lead to it.
    test::writeTestPackage (collection,
                            { test::packageTextEntry ("manifest.json", "{\"package_format_version\": \"1\", \"package_type\": "
                                                                       "\"plinova.package.bank_collection\"}"),
                              test::packageTextEntry ("bank-collection/collection-export.json",
                                                      "{\"banks\": [{\"file\": \"" + bankFile + "\"}]}"),
                              test::packageTextEntry (bankFile, json) },
                            true);
    {
        juce::String error;
        std::vector<Bank> banks;
        std::vector<std::vector<Cart>> carts;
        BankCollectionPackage::ImportResult result;
        ASSERT_TRUE (BankCollectionPackage::extractPayload (collection, fresh ("store"), banks, carts, result, error,
                                                            nullptr, nullptr))
            << error;
        ASSERT_EQ (carts.size(), 1u);
        ASSERT_EQ (carts[0].size(), 1u);
        EXPECT_TRUE (carts[0][0].filePath == overlong);
    }
}
