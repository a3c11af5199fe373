/*
 * Checks how media is copied out of a package into a local cache folder laid out by the paths
 * inside the package. The fixture builds a small zip, opens it and extracts with the checksum map
 * read from that zip, so a test decides the stored bytes, the checksums claimed for them and what
 * the cache already holds. Outcomes are compared with the files on disk, since refused or canceled
 * media must leave none. The last two tests call the publishing and lookup functions directly.
 */
#include "packages/PackageArchiveReader.h"
#include "packages/PackageMediaExtraction.h"
#include "platform/CngSha256Provider.h"
#include "platform/PathKey.h"

#include "../common/TestSupport.h"
#include "RawZip.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Hashes the UTF-8 bytes of the text. getNumBytesAsUTF8 leaves out the ending zero, which is not
// part of a file's content and would change the digest.
juce::String sha256Hex (const juce::String& text)
{
    packageIntegrity::Sha256Accumulator hash;
    hash.update (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return hash.finishHex();
}

// The order of the members matters: root is initialised from temp, and destruction runs backwards,
// so the archive object goes before the folder holding its file.
struct MediaCacheFixture
{
    test::TempFolder temp;
    juce::File root = temp.file ("by-key");
    PackageArchiveReader archive;

    // Opens an archive holding `media` (path -> bytes) and, when `withChecksums`,
    // the checksum manifest listing `listed` (path -> bytes the manifest claims).
    void openArchive (const std::map<juce::String, juce::String>& media,
                      const std::map<juce::String, juce::String>& listed, bool withChecksums)
    {
        test::RawZip zip;
        for (const auto& [path, bytes] : media)
            zip.addStored (path, bytes);
        if (withChecksums)
        {
            juce::String manifest;
            // Each line is 64 hex digits, two spaces and the path. The digest is taken from the
            // listed bytes, not the stored ones, so a test can make the two disagree.
            for (const auto& [path, bytes] : listed)
                manifest << sha256Hex (bytes) << "  " << path << "\n";
            zip.addStored ("checksums/files.sha256", manifest);
        }
        const auto block = zip.build();
        const auto file = temp.file ("p.zip");
        file.replaceWithData (block.getData(), block.getSize());
        juce::String reason;
        // ASSERT_EQ returns from this function only, which is why it must be void; a calling test
        // carries on after a failure here.
        ASSERT_EQ (archive.open (file, reason), PackageArchiveReader::OpenResult::ok) << reason;
    }

    PackageMediaOutcome extract (const juce::String& path, juce::File& local)
    {
        // The result of reading the map is not checked, as an archive built without checksums is a
        // valid case.
        std::map<juce::String, juce::String> checksums;
        readPackageChecksumMap (archive, checksums);
        juce::String error;
        return extractPackageMediaItem (archive, path, root, checksums, local, error, nullptr, "stop");
    }
};
} // namespace

// The cache is checked by content: a file cached under the same name by
// another package (another machine's file at the same path, or an edited one)
// is never taken for this package's media.
TEST (PackageMediaExtraction, CacheReusesOnlyMatchingContent)
{
    // A package without a checksum file must reach the same outcomes, so the comparison cannot
    // depend on having one.
    for (const bool withChecksums : { true, false })
    {
        SCOPED_TRACE (withChecksums ? "checksums" : "legacy");
        MediaCacheFixture f;
        const juce::String path = "media/assets/0000abcd/kick.wav";
        f.openArchive ({ { path, "NEW AUDIO" } }, { { path, "NEW AUDIO" } }, withChecksums);

        const auto cached = f.root.getChildFile ("0000abcd/kick.wav");
        cached.getParentDirectory().createDirectory();
        // "OLD AUDIO" and "NEW AUDIO" are both nine bytes, so comparing sizes alone would take
        // this file for a match.
        cached.replaceWithText ("OLD AUDIO");

        juce::File local;
        EXPECT_EQ (f.extract (path, local), PackageMediaOutcome::copied);
        // The new bytes go under another name in the same folder, and the other package's file
        // keeps its content.
        EXPECT_NE (local, cached);
        EXPECT_EQ (local.getParentDirectory(), cached.getParentDirectory());
        EXPECT_EQ (local.loadFileAsString(), "NEW AUDIO");
        EXPECT_EQ (cached.loadFileAsString(), "OLD AUDIO");

        // The next import of the same bytes finds the fresh file again.
        juce::File again;
        EXPECT_EQ (f.extract (path, again), PackageMediaOutcome::reused);
        EXPECT_EQ (again, local);

        // And an identical cached file is reused as it is.
        juce::File same;
        // Both files now hold the right bytes, and the one with the plain name must win over the
        // one made above.
        cached.replaceWithText ("NEW AUDIO");
        EXPECT_EQ (f.extract (path, same), PackageMediaOutcome::reused);
        EXPECT_EQ (same, cached);

        // The whole cache is searched, so a half-written file left by any of the three extractions
        // would be counted.
        int partials = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (f.root, true, "*.partial"))
            partials += entry.getFile().existsAsFile() ? 1 : 0;
        EXPECT_EQ (partials, 0);
    }
}

TEST (PackageMediaExtraction, EntryNotMatchingItsChecksumIsNotPublished)
{
    MediaCacheFixture f;
    const juce::String path = "media/assets/1/a.wav";
    // Both texts are eight bytes long, so only the digest tells the stored entry from the listed
    // one.
    f.openArchive ({ { path, "TAMPERED" } }, { { path, "ORIGINAL" } }, true);

    juce::File local;
    EXPECT_EQ (f.extract (path, local), PackageMediaOutcome::invalid);
    EXPECT_FALSE (f.root.getChildFile ("1/a.wav").exists());
    // The count is 0 for a missing folder too: the folder may have been created, but no file may
    // stay in it.
    EXPECT_EQ (f.root.getChildFile ("1").getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST (PackageMediaExtraction, UnsafeOrMisplacedPathsAreInvalidAndWriteNothing)
{
    MediaCacheFixture f;
    const juce::StringArray paths { "media/assets/../../escape.wav", "media/assets/a/../../../escape.wav",
                                    "media/other/x.wav", "media/assets/", "/abs/x.wav",
                                    "media/assets/missing-entry.wav" };
    std::map<juce::String, juce::String> media;
    // Only the last path has no entry in the zip. The others do have one, so a missing entry is
    // not why they are refused.
    for (const auto& p : paths)
        if (p != "media/assets/missing-entry.wav")
            media[p] = "X";
    f.openArchive (media, {}, false);

    for (const auto& p : paths)
    {
        juce::File local;
        EXPECT_EQ (f.extract (p, local), PackageMediaOutcome::invalid) << p;
    }
    EXPECT_FALSE (f.temp.file ("escape.wav").exists());
    // Without the media/assets/ prefix, both climbing paths end two levels above the cache root,
    // which is beside the temporary folder.
    EXPECT_FALSE (f.temp.path().getParentDirectory().getChildFile ("escape.wav").exists());
    // A valid path loses the media/assets/ prefix and the rest is placed under the root.
    EXPECT_EQ (mediaCacheFileForPackagePath (f.root, "media/assets/ab/c.wav"), f.root.getChildFile ("ab/c.wav"));
}

TEST (PackageMediaExtraction, CanceledCopyLeavesNoFiles)
{
    test::TempFolder temp;
    juce::MemoryBlock data (300000, true);
    // With false the stream reads from data without copying it, so data must outlive the stream.
    juce::MemoryInputStream in (data, false);
    auto token = CancelToken::makeNew();
    token.cancel();
    juce::String error;
    juce::File published;
    const auto target = temp.file ("cache/x.wav");
    EXPECT_FALSE (publishExtractedMediaFile (in, target, error, &token, "Package import canceled", {}, &published));
    EXPECT_EQ (error, "Package import canceled");
    EXPECT_FALSE (target.exists());
    // The search is recursive and counts files only, so an empty cache folder may remain but no
    // partial copy.
    EXPECT_EQ (temp.path().findChildFiles (juce::File::findFiles, true).size(), 0);
}

TEST (PackageMediaExtraction, LookupUsesCanonicalKey)
{
    // The map holds the canonical key while the lookups pass the raw path, so they find it only by
    // converting it the same way. An unknown path gives an empty string, not an error.
    const std::map<juce::String, juce::String> map { { canonicalisePathKey ("C:\\Audio\\x.wav"), "/local/x.wav" } };
    EXPECT_EQ (lookupLocalMediaPath (map, juce::String ("C:\\Audio\\x.wav")), "/local/x.wav");
    EXPECT_EQ (lookupLocalMediaPath (map, juce::String ("C:\\Audio\\y.wav")), "");
    PackageMediaRegistration r;
    r.originalPath = "C:\\Audio\\x.wav";
    EXPECT_EQ (lookupLocalMediaPath (map, r), "/local/x.wav");
}
