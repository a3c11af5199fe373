#pragma once

#include "model/SQLiteDatabase.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace plinova::test
{
// A file named as a Set that the program cannot open, and the words its
// load refuses it with.
struct UnopenableSet
{
    const char* what;
    juce::File file;
    juce::String reason;
};

// `set` (a Set file the test made) loses its table of Banks; beside it comes
// a text file named as a Set.
inline std::vector<UnopenableSet> makeUnopenableSets (const juce::File& set)
{
    const auto notASet = set.getSiblingFile ("Notes.plinova");
    EXPECT_TRUE (notASet.replaceWithText ("Set list for Friday\n"));
    {
        SQLiteDatabase db;
        EXPECT_TRUE (db.open (set) && db.exec ("PRAGMA foreign_keys = OFF; DROP TABLE banks;"));
    }
    return { { "not a Set", notASet,
               "Could not open the set file: Notes.plinova is damaged or is not a Set file (file is not a database)" },
             { "a damaged Set", set, "Could not open the set file: " + set.getFileName() + " is damaged: its Banks table is missing" } };
}
} // namespace plinova::test
