/*
 * Builds a small valid package archive, damages copies of it in repeatable pseudo-random ways and
 * runs each copy through the package reading exercise. One seed archive is made per compression
 * mode, and 300 rounds each start from it. Each round writes its mutated bytes to disk, gives the
 * exercise a fresh folder, then counts directory children to catch files left elsewhere in the
 * temporary folder.
 */
#include "PackageArchiveExercise.h"
#include "common/TestSupport.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageIntegrity.h"

#include <gtest/gtest.h>

#include <random>

using namespace plinova;

namespace
{
// A small honest package: JSON entries, a media file and the checksum manifest.
juce::MemoryBlock seedArchive (const test::TempFolder& temp, PackageArchiveWriter::Compression compression)
{
    const auto media = temp.file ("seed.wav");
    juce::MemoryBlock pcm (6000);
    // The low byte moves on by 8 every 256 bytes (i = 0 gives 0, i = 256 gives 1800, which is 8),
    // so the blocks differ but are the same in every run.
    for (size_t i = 0; i < pcm.getSize(); ++i)
        pcm[i] = (char) (i * 7 + (i >> 5));
    media.replaceWithData (pcm.getData(), pcm.getSize());

    PackageArchiveWriter writer;
    writer.addText ("manifest.json", "{\"package_type\": \"plinova.package.set\", \"package_format_version\": \"1\"}");
    writer.addText ("media/media-manifest.json", "{\"media_format_version\": 1, \"items\": []}");
    writer.addFile ("media/assets/0000abcd/seed.wav", media, compression);
    // This entry goes in last because it covers the others: dataOf (0) and dataOf (1) follow the
    // order of the addText calls above.
    writer.addText (packageIntegrity::checksumManifestPath,
                    packageIntegrity::buildChecksumManifest ({ { "manifest.json", {}, writer.dataOf (0) },
                                                               { "media/media-manifest.json", {}, writer.dataOf (1) },
                                                               { "media/assets/0000abcd/seed.wav", media, nullptr } }, {}));
    const auto file = temp.file ("seed.zip");
    juce::String error;
    // ASSERT_TRUE needs a void function, so a failed write is recorded here and the function still
    // returns.
    EXPECT_TRUE (writer.writeTo (file, nullptr, {}, error)) << error;
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

// Mutated copies of seed archives (fixed seeds) go through the reader's whole
// path: no crash, no hang (one shows as the test's time-out), nothing written
// outside the scratch folder.
TEST (PackageArchiveMutationTest, MutatedArchivesAreHandledSafely)
{
    test::TempFolder temp;
    const auto scratchParent = temp.file ("scratch");

    for (const auto compression : { PackageArchiveWriter::Compression::deflate6, PackageArchiveWriter::Compression::stored })
    {
        const auto seed = seedArchive (temp, compression);
        for (unsigned seedNumber = 1; seedNumber <= 300; ++seedNumber)
        {
            // The stored runs add 1, so no generator seed is shared between the two modes.
            std::mt19937 random (seedNumber * 7919u + (compression == PackageArchiveWriter::Compression::stored ? 1u : 0u));
            auto bytes = seed;
            const int mutations = 1 + (int) (random() % 8);
            for (int m = 0; m < mutations; ++m)
            {
                // Truncation keeps at least one byte, so this modulo never divides by zero; later
                // mutations land within the shortened block.
                const auto at = random() % bytes.getSize();
                switch (random() % 4)
                {
                    case 0: bytes[at] = (char) random(); break;                          // one byte
                    case 1: bytes[at] = (char) (bytes[at] ^ (1 << (random() % 8))); break; // one bit
                    case 2: bytes[at] = (char) 0xff; break;                               // size and offset fields
                    default: bytes.setSize (std::max<size_t> (1, at)); break;            // truncation
                }
            }

            const auto archive = temp.file ("mutated.zip");
            archive.replaceWithData (bytes.getData(), bytes.getSize());
            scratchParent.deleteRecursively();
            const auto scratch = scratchParent.getChildFile ("inside");
            scratch.createDirectory();

            fuzzing::exercisePackageArchive (archive, scratch);

            // The one child is "inside"; a second would have escaped the folder given to the
            // exercise.
            EXPECT_EQ (scratchParent.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "seed " << seedNumber;
            // The four are seed.wav, seed.zip, mutated.zip and scratch, whose names are reused
            // every round.
            EXPECT_EQ (temp.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 4) << "seed " << seedNumber;
        }
    }
}
