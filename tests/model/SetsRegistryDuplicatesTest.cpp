/*
 * Checks how a Sets registry decides that an incoming file is one it already knows, and how it
 * records an adopted copy. The fixture opens a registry in a temporary folder, and addRow writes
 * rows straight into its database, so a test can set deletion marks and leave files missing at
 * will. findDuplicate is then asked with a path, an id, a fingerprint and a name, and the match
 * kind and the row behind it are compared.
 */
#include "common/TestSupport.h"
#include "model/SetDuplicateMatch.h"
#include "model/SetsRegistry.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
class SetsRegistryDuplicatesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (registry.open (temp.path())); }

    // A registry row whose file exists unless `fileExists` is false.
    juce::File addRow (const juce::String& id, const juce::String& name, const juce::String& fingerprint,
                       bool deleted = false, bool fileExists = true)
    {
        const auto file = temp.file ("sets/" + id + ".plinova");
        if (fileExists)
            file.create();
        // Plain SQL lets a row start out deleted or point at a file that does not exist. The id is
        // also pasted into the path and into the UPDATE below, so it must hold no quote or slash.
        auto s = registry.database().prepare (
            "INSERT INTO sets (stable_set_id, file_path, display_name, content_fingerprint, deleted_at, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'now', 'now');");
        s.bindText (1, id);
        s.bindText (2, file.getFullPathName());
        s.bindText (3, name);
        s.bindText (4, fingerprint);
        s.bindText (5, deleted ? juce::String ("2026-01-01 00:00:00") : juce::String());
        s.step();
        EXPECT_FALSE (s.failed());
        // A live row must have NULL here, but the bind above passed an empty string for it, so a
        // second statement resets the mark.
        if (! deleted)
            registry.database().exec ("UPDATE sets SET deleted_at = NULL WHERE stable_set_id = '" + id + "';");
        return file;
    }

    test::TempFolder temp;
    SetsRegistry registry;
};

TEST_F (SetsRegistryDuplicatesTest, RulesApplyInOrderAndTheFirstHitWins)
{
    using K = SetDuplicateMatch::Kind;
    const auto show = addRow ("id-show", "My Show", "fp2:show");
    addRow ("id-gone", "Gone Show", "fp2:gone", false, false);
    addRow ("id-old", "Old Show", "fp2:old", true);
    addRow ("id-deleted-name", "Deleted Name", "fp2:dn", true);
    const auto outside = temp.file ("elsewhere/copy.plinova");

    struct Case { const char* what; juce::File file; juce::String id, fingerprint, name; K kind; juce::String rowId; };
    // No row has the fingerprint fp2:x, so it rules out a content match. With id-gone the identity
    // rule meets a row whose file is missing, so the search goes on to fp2:show and ends at
    // id-show. A deleted row still counts for identity and content, but not for name.
    const Case cases[] = {
        { "same path wins over everything", show, "other", "fp2:x", "x", K::SamePath, "id-show" },
        { "same path with a doubled slash", juce::File (show.getParentDirectory().getFullPathName() + "//id-show.plinova"),
          "", "", "", K::SamePath, "id-show" },
        { "same id, live row", outside, "id-show", "fp2:x", "x", K::ExactIdentity, "id-show" },
        { "same id, deleted row", outside, "id-old", "", "", K::DeletedIdentity, "id-old" },
        { "same id but its file is gone, then content", outside, "id-gone", "fp2:show", "", K::ExactContent, "id-show" },
        { "same content, other id", outside, "new-id", "fp2:show", "", K::ExactContent, "id-show" },
        { "same content of a deleted row", outside, "new-id", "fp2:old", "", K::DeletedContent, "id-old" },
        { "name differing in case and punctuation", outside, "new-id", "fp2:x", "my-show (  )", K::LikelyName, "id-show" },
        { "name of a deleted row does not count", outside, "new-id", "fp2:x", "Deleted_Name", K::None, "" },
        { "name whose file is gone does not count", outside, "new-id", "fp2:x", "gone show", K::None, "" },
        { "nothing known", outside, "new-id", "fp2:x", "Another", K::None, "" },
        { "empty inputs skip their rules", outside, "", "", "", K::None, "" },
    };
    for (const auto& c : cases)
    {
        const auto match = registry.findDuplicate (c.file, c.id, c.fingerprint, c.name);
        EXPECT_EQ (match.kind, c.kind) << c.what;
        EXPECT_EQ (match.entry.stableSetId, c.rowId) << c.what;
    }
}

TEST_F (SetsRegistryDuplicatesTest, PathTestKeepsCaseAndAClosedRegistryMatchesNothing)
{
    const auto show = addRow ("id-show", "My Show", "fp2:show");
    // With id, fingerprint and name empty, only the path could match, and it differs from the
    // row's path in case alone.
    const juce::File upper (show.getParentDirectory().getChildFile ("ID-SHOW.plinova"));
    EXPECT_EQ (registry.findDuplicate (upper, {}, {}, {}).kind, SetDuplicateMatch::Kind::None);

    registry.close();
    // These arguments fit the row by path, id, content and name, so only the closed registry
    // accounts for the empty answer.
    EXPECT_EQ (registry.findDuplicate (show, "id-show", "fp2:show", "My Show").kind, SetDuplicateMatch::Kind::None);
}

TEST_F (SetsRegistryDuplicatesTest, AdoptedCopyRowRecordsItsSource)
{
    const auto target = temp.file ("sets/set_abc.plinova");
    const auto source = temp.file ("outside/show.plinova");
    ASSERT_TRUE (registry.recordAdoptedCopy ("id-a", target, "Show", "fp2:a", source));
    ASSERT_TRUE (registry.recordAdoptedCopy ("id-a", target, "Show 2", "fp2:b", source)); // updates in place

    auto s = registry.database().prepare ("SELECT file_path, display_name, source_kind, original_source_path, adopted_at "
                                          "FROM sets WHERE stable_set_id = 'id-a';");
    ASSERT_TRUE (s.step());
    EXPECT_EQ (s.columnText (0), target.getFullPathName());
    EXPECT_EQ (s.columnText (1), "Show 2");
    EXPECT_EQ (s.columnText (2), "adopted_copy");
    EXPECT_EQ (s.columnText (3), source.getFullPathName());
    EXPECT_TRUE (s.columnText (4).isNotEmpty());
    // There is no second row: the repeated call with id-a changed the first one.
    EXPECT_FALSE (s.step());
    EXPECT_FALSE (registry.recordAdoptedCopy ({}, target, "x", "fp", source));
}
} // namespace
} // namespace plinova
