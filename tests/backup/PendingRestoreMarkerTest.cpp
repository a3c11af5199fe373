/*
 * Rewrites a single marker file with one text after another and compares the validator's verdict
 * with the expected one. The folders are created first, because the verdict depends on the disk as
 * well as on the JSON. The last check covers a marker that is absent.
 */
#include "backup/PendingRestoreMarker.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (PendingRestoreMarker, OnlyAWellFormedMarkerBelowStagingCounts)
{
    test::TempFolder temp;
    const auto staging = temp.file ("staging");
    const auto restore = staging.getChildFile ("backup-import-42");
    restore.createDirectory();
    // Has the accepted name prefix but sits beside staging, so its location alone must get it
    // rejected.
    const auto elsewhere = temp.file ("backup-import-outside");
    elsewhere.createDirectory();
    const auto wrongName = staging.getChildFile ("other-42");
    wrongName.createDirectory();
    const auto marker = temp.file ("backup-restore-pending.json");
    const auto hash = juce::String::repeatedString ("0", 64);

    // The version and entry go in unquoted: "1" becomes a JSON number, and entry may hold several
    // array elements. The path is not escaped, so it must contain no quotes or backslashes.
    const auto make = [&] (const juce::String& kind, const juce::String& version, const juce::File& dir,
                           const juce::String& entry)
    {
        return "{\"kind\": \"" + kind + "\", \"format_version\": " + version + ", \"staging_dir\": \""
             + dir.getFullPathName() + "\", \"stage_manifest\": [" + entry + "]}";
    };
    const auto good = "{\"path\": \"backup/backup.json\", \"size_bytes\": 0, \"sha256\": \"" + hash + "\"}";
    const juce::String kind = "plinova.backup.pending_restore";

    // In the second case a stray string precedes the good entry and the marker still counts. The
    // backup-import-missing case fails only because that folder was never created.
    const std::pair<juce::String, bool> cases[] = {
        { make (kind, "1", restore, good), true },
        { make (kind, "1", restore, "\"x\", " + good), true },
        { make ("other", "1", restore, good), false },
        { make (kind, "2", restore, good), false },
        { make (kind, "1", elsewhere, good), false },
        { make (kind, "1", wrongName, good), false },
        { make (kind, "1", staging.getChildFile ("backup-import-missing"), good), false },
        { make (kind, "1", restore, "{\"path\": \"backup/backup.json\", \"sha256\": \"" + hash + "\"}"), false },
        { make (kind, "1", restore, "{\"path\": \"backup/backup.json\", \"size_bytes\": 1, \"sha256\": \"abc\"}"), false },
        { make (kind, "1", restore, "{\"path\": \"backup/other.json\", \"size_bytes\": 1, \"sha256\": \"" + hash + "\"}"), false },
        { "[]", false },
        { "not json", false },
    };
    for (const auto& [text, valid] : cases)
    {
        marker.replaceWithText (text);
        EXPECT_EQ (isPendingRestoreMarkerValid (marker, staging), valid) << text;
    }
    marker.deleteFile();
    EXPECT_FALSE (isPendingRestoreMarkerValid (marker, staging));
}
