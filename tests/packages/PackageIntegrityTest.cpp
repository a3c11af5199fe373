/*
 * Tests the checksum manifest from both sides: building it from a list of entries, and verifying a
 * package file against it. Small archives are written with a manifest composed by hand, then
 * verifyPackageFile is held to an exact status, message and count. The path rule, manifest line
 * splitting, cancelling and hashing without the system provider are covered as well. The provider
 * switch is static state, so the test that turns it off must turn it on again.
 */
#include "common/TestSupport.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageValidationReport.h"
#include "platform/CngSha256Provider.h"

#include <gtest/gtest.h>

using namespace plinova;
using namespace plinova::packageIntegrity;

namespace
{
// Expected manifest lines are put together from this digest of the text's UTF-8 bytes, without a
// terminating zero.
juce::String sha (const juce::String& text)
{
    juce::MemoryInputStream in (text.toRawUTF8(), text.getNumBytesAsUTF8(), false);
    juce::String hex;
    sha256HexOfStream (in, hex, {});
    return hex;
}

// An archive of the given text entries plus the given manifest text.
juce::File makeArchive (const test::TempFolder& temp, std::vector<std::pair<juce::String, juce::String>> entries,
                        const juce::String& manifest)
{
    PackageArchiveWriter writer;
    for (const auto& [path, text] : entries)
        writer.addText (path, text);
    // Empty manifest text means that no manifest entry is written at all, which is how a package
    // without checksums is made.
    if (manifest.isNotEmpty())
        writer.addText (checksumManifestPath, manifest);
    // A random name lets one test write many archives into the same folder without overwriting an
    // earlier one.
    const auto file = temp.file ("p-" + juce::String (juce::Random::getSystemRandom().nextInt64()) + ".zip");
    juce::String error;
    EXPECT_TRUE (writer.writeTo (file, nullptr, {}, error)) << error;
    return file;
}
} // namespace

TEST (PackageIntegrity, SafeRelativePathRule)
{
    // The rule works on whole segments: an empty, "." or ".." segment is refused, while "..." and
    // "a..b" are ordinary names. A backslash or colon is refused in these rows, as is a leading
    // slash.
    const std::pair<const char*, bool> cases[] = {
        { "", false }, { "/a", false }, { "//a", false }, { "a\\b", false }, { "C:/a", false }, { "a:b", false },
        { "a//b", false }, { "a/", false }, { "./a", false }, { "a/../b", false }, { ".", false }, { "..", false },
        { "a/./b", false }, { "a/b.wav", true }, { "...", true }, { "a..b", true }, { "with space/x y.wav", true },
        { "Media/X", true }, { "a/..", false }, { "../a", false }, { "a/...", true }, { "a/.b/c", true },
        // juce::File reads a leading "~" as the home folder; elsewhere it is a character.
        { "~", false }, { "~/.profile", false }, { "~user/x", false }, { "a/~/b", true }, { "a/~b.wav", true },
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ (isSafeRelativePath (path), safe) << path;
}

TEST (PackageIntegrity, ManifestIsSortedByCodePointAndSkipsItself)
{
    std::vector<ChecksumEntry> entries;
    // strlen leaves out the terminating zero, so the digest equals that of sha() for the same
    // text.
    const auto block = [] (const char* text) { return std::make_shared<juce::MemoryBlock> (text, std::strlen (text)); };
    entries.push_back ({ "media/assets/b.wav", {}, block ("b") });
    entries.push_back ({ "manifest.json", {}, block ("{}") });
    entries.push_back ({ "Media/x", {}, block ("x") });
    // The manifest cannot hold its own digest, so this entry must vanish: four entries go in and
    // three lines come out.
    entries.push_back ({ checksumManifestPath, {}, block ("ignored") });

    // Capital "M" (0x4D) sorts before small "m" (0x6D), so Media/x comes first. Then
    // "manifest.json" precedes "media/" because "a" is below "e" in the second place.
    const auto manifest = buildChecksumManifest (entries, {});
    EXPECT_EQ (manifest, sha ("x") + "  Media/x\n" + sha ("{}") + "  manifest.json\n" + sha ("b")
                             + "  media/assets/b.wav\n");
}

// A refusal names the entry and the cause; a cancel names nothing.
TEST (PackageIntegrity, ManifestRefusesMissingFilesUnsafePathsEmptyListsAndCancel)
{
    test::TempFolder temp;
    const auto data = std::make_shared<juce::MemoryBlock> ("x", 1);
    // A folder with the name of a sound file exists but cannot be hashed, so its refusal has to
    // read differently from that of a missing file.
    ASSERT_TRUE (temp.file ("folder.wav").createDirectory().wasOk());
    const auto missing = temp.file ("missing.wav").getFullPathName();
    const auto folder = temp.file ("folder.wav").getFullPathName();
    struct Case
    {
        std::vector<ChecksumEntry> entries;
        std::function<bool()> cancel;
        juce::String failure;
    };
    // An empty entry list and a cancel leave the failure text empty, and the other rows give a
    // full sentence. The unsafe path and cancel rows carry valid data, so nothing else can cause
    // their refusal.
    const Case cases[] = {
        { {}, {}, {} },
        { { { "a.wav", juce::File (missing), nullptr } }, {},
          "could not read " + missing + " for a.wav: file not found: " + missing },
        { { { "a.wav", juce::File (folder), nullptr } }, {}, "could not read " + folder + " for a.wav: not a regular file: " + folder },
        { { { "../a.wav", {}, data } }, {}, "unsafe entry path: ../a.wav" },
        { { { "a.wav", {}, data } }, [] { return true; }, {} },
    };
    for (const auto& c : cases)
    {
        // Starting from a filled string shows that it is overwritten in each row, even where the
        // expected cause is empty.
        juce::String failure = "before";
        EXPECT_TRUE (buildChecksumManifest (c.entries, c.cancel, &failure).isEmpty()) << c.failure;
        EXPECT_EQ (failure, c.failure);
    }
    EXPECT_EQ (describeChecksumManifestFailure ("unsafe entry path: ../a.wav"),
               "Package integrity manifest could not be computed: unsafe entry path: ../a.wav");

    temp.file ("real.wav").replaceWithText ("abc");
    // With a null data pointer the bytes come from the file, so the line carries the digest of
    // "abc" under the entry's name and not the file's own.
    EXPECT_EQ (buildChecksumManifest ({ { "a.wav", temp.file ("real.wav"), nullptr } }, {}), sha ("abc") + "  a.wav\n");
}

TEST (PackageIntegrity, VerifyFixtures)
{
    test::TempFolder temp;
    // These are the right digests for the two entries that every archive below contains: "alpha"
    // in a.txt and "beta" in media/assets/b.wav.
    const auto a = sha ("alpha"), b = sha ("beta");
    // Lead bytes that promise three more bytes, up to the end of the text.
    const std::string fd (41, '\xfd');
    const auto notUtf8 = juce::String::fromUTF8 (fd.data(), (int) fd.size());

    struct Case
    {
        const char* name;
        juce::String manifest;
        std::vector<std::pair<juce::String, juce::String>> extra;
        VerifyStatus status;
        juce::String message;
        // Counts the listed entries that were hashed. A rejected line, a path absent from the
        // archive or a repeated path adds nothing, while a mismatch does.
        int checked;
    };
    // Several findings are joined with "; ", checksum failures before missing files. In the row
    // with two changed and one missing, the digests a and b are swapped, which gives 2 failures,
    // and gone.txt is not in the archive, which gives 1 missing. Rejecting the a.txt line leaves
    // that entry unlisted, yet the message names only the bad line, since an unlisted entry
    // outside the media folder is accepted.
    const Case cases[] = {
        { "canonical", a + "  a.txt\n" + b + "  media/assets/b.wav\n", {}, VerifyStatus::verified, "", 2 },
        { "single space, upper case, CRLF, padding, blank and comment lines",
          "# header\r\n\r\n  " + a.toUpperCase() + " a.txt  \r\n" + b + "  media/assets/b.wav\r", {},
          VerifyStatus::verified, "", 2 },
        { "no space", a + "a.txt\n" + b + "  media/assets/b.wav\n", {}, VerifyStatus::failed,
          "1 unsafe / unparseable manifest entries", 1 },
        { "short hash", a.dropLastCharacters (1) + "  a.txt\n" + b + "  media/assets/b.wav\n", {},
          VerifyStatus::failed, "1 unsafe / unparseable manifest entries", 1 },
        { "long hash", a + "0  a.txt\n" + b + "  media/assets/b.wav\n", {}, VerifyStatus::failed,
          "1 unsafe / unparseable manifest entries", 1 },
        { "unsafe path", a + "  ../a.txt\n" + b + "  media/assets/b.wav\n", {}, VerifyStatus::failed,
          "1 unsafe / unparseable manifest entries", 1 },
        { "missing", a + "  a.txt\n" + b + "  media/assets/b.wav\n" + a + "  gone.txt\n", {}, VerifyStatus::failed,
          "1 file(s) missing from package", 2 },
        { "changed", b + "  a.txt\n" + b + "  media/assets/b.wav\n", {}, VerifyStatus::failed,
          "1 file(s) failed checksum", 2 },
        { "unlisted media", a + "  a.txt\n" + b + "  media/assets/b.wav\n", { { "media/assets/extra.wav", "x" } },
          VerifyStatus::failed, "1 unlisted media file(s) in package", 2 },
        { "unlisted elsewhere", a + "  a.txt\n" + b + "  media/assets/b.wav\n", { { "notes/extra.txt", "x" } },
          VerifyStatus::verified, "", 2 },
        { "two changed and one missing", b + "  a.txt\n" + a + "  media/assets/b.wav\n" + a + "  gone.txt\n", {},
          VerifyStatus::failed, "2 file(s) failed checksum; 1 file(s) missing from package", 2 },
        { "a line of 0xFD bytes", a + "  a.txt\n" + b + "  media/assets/b.wav\n" + notUtf8, {}, VerifyStatus::failed,
          "1 unsafe / unparseable manifest entries", 2 },
        { "a path listed twice", a + "  a.txt\n" + b + "  media/assets/b.wav\n" + a + " a.txt\n", {}, VerifyStatus::failed,
          "1 path(s) listed twice in the checksum manifest", 2 },
    };

    for (const auto& c : cases)
    {
        // The two standard entries come first in each archive, and a row's extra entries are added
        // without being listed in its manifest.
        std::vector<std::pair<juce::String, juce::String>> entries { { "a.txt", "alpha" }, { "media/assets/b.wav", "beta" } };
        entries.insert (entries.end(), c.extra.begin(), c.extra.end());
        const auto file = makeArchive (temp, entries, c.manifest);
        // Starting below zero shows that progress is really written. It ends at 0.95 and not at 1,
        // for failed packages as well as verified ones.
        double progress = -1;
        const auto result = verifyPackageFile (file, &progress, {});
        EXPECT_EQ (result.status, c.status) << c.name;
        EXPECT_EQ (result.message, c.message) << c.name;
        EXPECT_EQ (result.checkedCount, c.checked) << c.name;
        EXPECT_FALSE (result.canceled) << c.name;
        EXPECT_NEAR (progress, 0.95, 1e-9) << c.name;
    }
}

TEST (PackageIntegrity, EachListedEntryIsHashedOnce)
{
    test::TempFolder temp;
    const auto a = sha ("alpha");
    std::string manifest;
    // The first of the 20000 lines is the valid listing and the other 19999 are duplicates. A
    // checked count of 1 shows that repeating a line does not repeat the hashing.
    for (int i = 0; i < 20000; ++i)
        manifest += a.toStdString() + "  a.txt\n";
    const auto result = verifyPackageFile (makeArchive (temp, { { "a.txt", "alpha" } }, manifest), nullptr, {});
    EXPECT_EQ (result.status, VerifyStatus::failed);
    EXPECT_EQ (result.checkedCount, 1);
    EXPECT_EQ (result.duplicatePaths.size(), 19999);
    EXPECT_EQ (result.message, "19999 path(s) listed twice in the checksum manifest");

    // A line that is not UTF-8 is named by its number, never walked.
    const std::string bad = "\xfd\xfd\xfd\n" + a.toStdString() + "  a.txt\n\xe2\x82";
    // The text splits into three lines: three 0xFD bytes, a good entry, and an unfinished
    // character without a newline. 0xE2 announces two more bytes but only 0x82 follows, so the
    // last line is invalid too.
    const auto lines = splitManifestLines (bad.data(), bad.size());
    ASSERT_EQ (lines.size(), 3u);
    EXPECT_TRUE (lines[0].notUtf8);
    EXPECT_EQ (lines[1].text, a + "  a.txt");
    EXPECT_TRUE (lines[2].notUtf8);
    // The manifest's bytes as they are (a String would hold them as U+FFFD).
    PackageArchiveWriter writer;
    writer.addText ("a.txt", "alpha");
    writer.addMemory (checksumManifestPath, std::make_shared<const juce::MemoryBlock> (bad.data(), bad.size()));
    const auto badFile = temp.file ("not-utf8-manifest.zip");
    juce::String error;
    ASSERT_TRUE (writer.writeTo (badFile, nullptr, {}, error)) << error;
    // Line numbers start at 1, so the bad lines at index 0 and 2 are reported as 1 and 3. The good
    // line between them is not among the invalid entries.
    EXPECT_EQ (verifyPackageFile (badFile, nullptr, {}).invalidEntries,
               juce::StringArray (notUtf8LineText (1), notUtf8LineText (3)));
    EXPECT_EQ (notUtf8LineText (3), "line 3 is not UTF-8 text");
}

TEST (PackageIntegrity, VerifyWithoutManifestCancelAndFallback)
{
    test::TempFolder temp;
    // With no manifest the result is a status of its own with an empty message, so such a package
    // can be told from a failed one.
    const auto legacy = makeArchive (temp, { { "a.txt", "alpha" } }, {});
    const auto legacyResult = verifyPackageFile (legacy, nullptr, {});
    EXPECT_EQ (legacyResult.status, VerifyStatus::noChecksums);
    EXPECT_TRUE (legacyResult.noChecksumManifest);
    EXPECT_TRUE (legacyResult.message.isEmpty());

    const auto good = makeArchive (temp, { { "a.txt", "alpha" } }, sha ("alpha") + "  a.txt\n");
    int calls = 0;
    double progress = 0.5;
    // The predicate returns false three times and true from the fourth poll on. That comes before
    // the only entry is finished, so the checked count stays 0, and progress drops from 0.5 back
    // to 0.
    const auto canceled = verifyPackageFile (good, &progress, [&calls] { return ++calls > 3; });
    EXPECT_TRUE (canceled.canceled);
    // A cancel also has the status failed, so callers must look at the canceled flag to tell it
    // from a damaged package.
    EXPECT_EQ (canceled.status, VerifyStatus::failed);
    EXPECT_EQ (canceled.message, "Package verification canceled");
    EXPECT_EQ (canceled.checkedCount, 0);
    EXPECT_EQ (progress, 0.0);

    // The cancel message has to pass through the conversion to a report unchanged.
    const auto report = packageValidation::reportFromIntegrity (canceled);
    EXPECT_EQ (report.category, 14);
    EXPECT_EQ (report.technicalMessage, "Package verification canceled");

    // Without the system provider the general implementation gives the same answer.
    CngSha256Provider::setForcedUnavailable (true);
    juce::MemoryInputStream in ("alpha", 5, false);
    juce::String hex;
    EXPECT_EQ (sha256HexWithCng (in, hex, {}), CngHashResult::unavailable);
    EXPECT_TRUE (hex.isEmpty());
    // The direct provider call above reports unavailable and gives no digest, while verification
    // of the same content still succeeds by falling back.
    EXPECT_EQ (verifyPackageFile (good, nullptr, {}).status, VerifyStatus::verified);
    // Must come before the next provider call, which expects ok, and before any later test that
    // needs the provider.
    CngSha256Provider::setForcedUnavailable (false);

    juce::MemoryInputStream again ("alpha", 5, false);
    EXPECT_EQ (sha256HexWithCng (again, hex, {}), CngHashResult::ok);
    EXPECT_EQ (hex, sha ("alpha"));
    // sha() is computed by the code under test, so a literal digest of "alpha" ties the result to
    // a fixed value.
    EXPECT_EQ (hex, "8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8");

    // No file of this name was created, so opening fails and the message says so rather than
    // reporting missing checksums.
    EXPECT_EQ (verifyPackageFile (temp.file ("absent.zip"), nullptr, {}).message, "Could not open package file");
}
