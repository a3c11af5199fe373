/*
 * Tests that PackageEntryHasher gives the same digest as the plain stream function, and that
 * verification built on such digests finds a changed entry. Seeded random blocks are served
 * through a stream that can hide its length or fail part way. One hasher runs through a table of
 * sizes, failures and cancels, so state left by one row would spoil the next. Further tests cover
 * the provider being unavailable and real archives of multi-block files.
 */
#include "common/TestSupport.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageEntryHasher.h"
#include "packages/PackageIntegrity.h"

#include <gtest/gtest.h>

using namespace plinova;
using namespace plinova::packageIntegrity;

namespace
{
// The same size and seed give the same bytes on every run, while different seeds give contents
// that differ at equal size.
juce::MemoryBlock hasherFixtureBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (juce::uint8) random.nextInt (256);
    return block;
}

juce::String referenceSha (const juce::MemoryBlock& block)
{
    // The stream reads the block in place without copying it, so the block has to outlive the
    // stream.
    juce::MemoryInputStream in (block, false);
    juce::String hex;
    EXPECT_TRUE (sha256HexOfStream (in, hex, {}));
    return hex;
}

// A memory stream that may hide its length (as an inflating stream of unknown
// size would) and may fail once a given number of bytes has been read.
class HasherFixtureStream final : public juce::InputStream
{
public:
    // The block is not copied, so the caller keeps it alive while the stream is in use. The
    // default failAfter of -1 means that reads are passed on without an added failure.
    HasherFixtureStream (const juce::MemoryBlock& block, bool hideLength, juce::int64 failAfter = -1)
        : in_ (block, false), hideLength_ (hideLength), failAfter_ (failAfter) {}

    juce::int64 getTotalLength() override { return hideLength_ ? -1 : in_.getTotalLength(); }
    bool isExhausted() override { return in_.isExhausted(); }
    juce::int64 getPosition() override { return in_.getPosition(); }
    bool setPosition (juce::int64 p) override { return in_.setPosition (p); }
    int read (void* dest, int bytes) override
    {
        // The limit is tested before a read and not within it. With a limit of 2 * block + 5, a
        // read starting at 2 * block still goes through, and the failure comes on the next read
        // that starts at or past the limit.
        if (failAfter_ >= 0 && in_.getPosition() >= failAfter_)
            return -1;
        return in_.read (dest, bytes);
    }

private:
    juce::MemoryInputStream in_;
    bool hideLength_;
    juce::int64 failAfter_;
};
} // namespace

TEST (PackageEntryHasher, OneHasherGivesEveryEntryItsOwnDigestAcrossFailuresAndCancels)
{
    constexpr auto block = (size_t) PackageEntryHasher::blockBytes;
    PackageEntryHasher hasher;

    struct Case
    {
        const char* name;
        size_t size;
        bool hideLength;
        juce::int64 failAfter;
        int cancelAfterPolls; // < 0: never
        CngHashResult expected;
    };
    // Sizes around one block, and more blocks than the hand-off ring holds.
    const Case cases[] = {
        { "empty", 0, false, -1, -1, CngHashResult::ok },
        { "one byte", 1, true, -1, -1, CngHashResult::ok },
        { "one block", block, false, -1, -1, CngHashResult::ok },
        { "one block and a byte", block + 1, false, -1, -1, CngHashResult::ok },
        { "unknown length", 3 * block + 17, true, -1, -1, CngHashResult::ok },
        { "fails in the third block", 5 * block, false, (juce::int64) (2 * block + 5), -1, CngHashResult::readFailed },
        { "after a failure", 2 * block + 3, false, -1, -1, CngHashResult::ok },
        { "canceled after two blocks", 9 * block, false, -1, 3, CngHashResult::canceled },
        { "canceled at the final digest", 2 * block + 1, false, -1, 4, CngHashResult::canceled },
        { "after a cancel", 11 * block + 999, false, -1, -1, CngHashResult::ok },
    };

    int seed = 1;
    for (const auto& c : cases)
    {
        // A new seed per row gives each its own content, so a digest left over from an earlier row
        // cannot pass by chance.
        const auto bytes = hasherFixtureBytes (c.size, seed++);
        HasherFixtureStream stream (bytes, c.hideLength, c.failAfter);
        int polls = 0;
        // The count goes up before the comparison: with cancelAfterPolls at 3, polls one to three
        // return false and the fourth returns true. A negative value short-circuits, so nothing is
        // counted.
        const std::function<bool()> cancel = [&polls, &c] { return c.cancelAfterPolls >= 0 && ++polls > c.cancelAfterPolls; };
        // A marker value shows that a failed or canceled run leaves the caller's string as it was.
        juce::String hex = "untouched";
        EXPECT_EQ (hasher.hashStream (stream, hex, cancel), c.expected) << c.name;
        EXPECT_EQ (hex, c.expected == CngHashResult::ok ? referenceSha (bytes) : juce::String ("untouched")) << c.name;
        // A cancel stops the reading at once: no block is read after the predicate says stop.
        if (c.expected == CngHashResult::canceled)
        {
            // For the 9-block row with 3 permitted polls this allows at most 3 blocks to have been
            // read.
            EXPECT_LE (stream.getPosition(), (juce::int64) (block * (size_t) c.cancelAfterPolls)) << c.name;
        }
    }
}

TEST (PackageEntryHasher, WithoutTheProviderNothingIsRead)
{
    PackageEntryHasher hasher;
    const auto bytes = hasherFixtureBytes (3 * (size_t) PackageEntryHasher::blockBytes, 7);
    // The switch is static and so outlives this test. It is put back right after the call, or
    // later tests would run without the provider.
    CngSha256Provider::setForcedUnavailable (true);
    HasherFixtureStream stream (bytes, false);
    juce::String hex;
    const auto result = hasher.hashStream (stream, hex, {});
    CngSha256Provider::setForcedUnavailable (false);
    EXPECT_EQ (result, CngHashResult::unavailable);
    EXPECT_EQ (stream.getPosition(), 0);
    EXPECT_TRUE (hex.isEmpty());
}

TEST (PackageEntryHasher, VerifyingLargeEntriesFindsTheChangedOne)
{
    test::TempFolder temp;
    // Three full blocks and a tail of 123 bytes, so that the entries span several blocks and end
    // in a partial one.
    const auto size = (size_t) PackageEntryHasher::blockBytes * 3 + 123;
    const auto a = hasherFixtureBytes (size, 11), b = hasherFixtureBytes (size, 12);
    temp.file ("a.wav").replaceWithData (a.getData(), a.getSize());
    temp.file ("b.wav").replaceWithData (b.getData(), b.getSize());

    for (const bool tampered : { false, true })
    {
        PackageArchiveWriter writer;
        writer.addFile ("media/assets/a.wav", temp.file ("a.wav"));
        // One entry uses the writer's default compression and the other is stored, so verification
        // reads both kinds.
        writer.addFile ("media/assets/b.wav", temp.file ("b.wav"), PackageArchiveWriter::Compression::stored);
        // The archived media are the same in both runs. The tampered run lists the digest of a for
        // b.wav, so only that entry mismatches.
        writer.addText (checksumManifestPath, referenceSha (a) + "  media/assets/a.wav\n"
                                                  + referenceSha (tampered ? a : b) + "  media/assets/b.wav\n");
        const auto file = temp.file (tampered ? "tampered.zip" : "good.zip");
        juce::String error;
        ASSERT_TRUE (writer.writeTo (file, nullptr, {}, error)) << error;

        const auto result = verifyPackageFile (file, nullptr, {});
        // A mismatched entry still counts as checked, so the count is 2 in both runs.
        EXPECT_EQ (result.checkedCount, 2);
        EXPECT_EQ (result.status, tampered ? VerifyStatus::failed : VerifyStatus::verified);
        EXPECT_EQ (result.mismatchedPaths, tampered ? juce::StringArray ("media/assets/b.wav") : juce::StringArray());
        EXPECT_EQ (result.message, tampered ? "1 file(s) failed checksum" : "");
    }
}
