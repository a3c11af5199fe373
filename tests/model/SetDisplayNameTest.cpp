#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "model/SetDisplayName.h"
#include "model/SetModel.h"

#include "common/TestSupport.h"
#include "model/SetFileTestSupport.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

// One rule for a Set's name, wherever it comes from: line breaks and tabs
// become blanks, control characters and bidirectional formatting characters
// go, blanks at both ends go.
TEST (SetDisplayName, ControlAndBidiCharactersAndOuterBlanksAreRemoved)
{
    const struct
    {
        const char* what;
        juce::String name, kept;
    } cases[] = {
        { "a plain name", "Friday Show", "Friday Show" },
        { "leading and trailing blanks", "   Friday Show  ", "Friday Show" },
        { "line breaks and tabs", "Friday\r\nShow\tLate", "Friday  Show Late" },
        { "other control characters", utf8 ("Fri\x07" "day\x1b Show\x7f\xc2\x85"), "Friday Show" },
        { "a right-to-left override that would show the name reversed", utf8 ("\xe2\x80\xae" "woh" "S"), "wohS" },
        { "marks, embeddings and isolates",
          utf8 ("\xe2\x80\x8e" "A\xe2\x80\x8f" "B\xe2\x80\xaa" "C\xe2\x80\xac" "D\xe2\x81\xa6" "E\xe2\x81\xa9" "F\xd8\x9c"),
          "ABCDEF" },
        { "letters of any script stay", utf8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d Caf\xc3\xa9 \xf0\x9f\x8e\xb5"),
          utf8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d Caf\xc3\xa9 \xf0\x9f\x8e\xb5") },
        { "nothing but blanks and controls", utf8 (" \t\xe2\x80\xae\n "), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cleanSetDisplayName (c.name), c.kept) << c.what;
}

// A Set file that stores a name with such characters (made elsewhere, or
// brought by a restore or a package) shows the cleaned name.
TEST (SetDisplayName, ANameReadFromASetFileIsCleaned)
{
    test::TempFolder temp;
    const auto file = temp.file ("Show.plinova");
    {
        SetModel model;
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
    }
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (file));
        auto update = db.prepare ("UPDATE sets SET name = ?1;");
        update.bindText (1, utf8 ("\xe2\x80\xae  Late\x07 Show\n"));
        update.step();
        ASSERT_FALSE (update.failed()) << db.lastErrorMessage();
    }

    juce::String id, fingerprint, name;
    ASSERT_TRUE (SQLiteSetStore::readFileIdentity (file, id, fingerprint, name));
    EXPECT_EQ (name, "Late Show");

    SQLiteSetStore store;
    ASSERT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
    SetModel loaded;
    ASSERT_TRUE (store.loadInto (loaded)) << store.lastErrorMessage;
    EXPECT_EQ (loaded.displayName, "Late Show");
}
} // namespace plinova
