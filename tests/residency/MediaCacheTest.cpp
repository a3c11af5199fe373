/*
 * Exercises the disk side of SampleCache end to end, on real temporary files. A test writes a
 * tone, decodes it through the cache, installs the buffer and waits for the background writer; it
 * then inspects the files byte by byte, or damages them and loads again. A counter inside the
 * injected decoder tells a restored buffer from a decoded one, so the checks on that count depend
 * on the loads that came before them. The later tests hold the writer inside the free-space
 * callback, which lets them look at buffer ownership, shutdown and the drive reserve while a job
 * is still unfinished.
 */
#include "residency/CacheTestAudio.h"

#include "common/LogCapture.h"
#include "common/ScopedWholeDecodeLimit.h"
#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"
#include "platform/DriveSpace.h"
#include "residency/CueDecoder.h"
#include "residency/MediaCache.h"
#include "residency/PreloadWorker.h"
#include "residency/SampleCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/stat.h>

namespace plinova
{
namespace
{
constexpr double kRate = 48000.0;
// With two channels of 4-byte floats this makes 24000 * 2 * 4 = 192000 bytes of samples, the
// figure behind the file sizes and decode limits below.
constexpr int kFrames = 24000; // 0.5 s

// The result of the load is ignored: a file that can't be read yields an empty block, which the
// size assertions of the callers then report.
juce::MemoryBlock readAllBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Does no bounds check, so callers assert the size of the block before they read fields from it.
int32_t int32At (const juce::MemoryBlock& block, size_t offset)
{
    return (int32_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}

int64_t int64At (const juce::MemoryBlock& block, size_t offset)
{
    return (int64_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (block.getData()) + offset);
}

// Goes through an integer so that the byte order is settled first, then copies the bits, since
// reading the integer through a float pointer would break the aliasing rules.
float floatAt (const juce::MemoryBlock& block, size_t offset)
{
    const auto bits = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// Rewrites the whole file with a few bytes replaced, so its length stays the same and only the
// patched field differs.
void patchBytes (const juce::File& file, size_t offset, const void* data, size_t size)
{
    auto block = readAllBytes (file);
    // MemoryBlock::copyFrom clips a range that runs past the end without reporting it; this stops
    // a wrong offset from passing as a patch.
    ASSERT_LE (offset + size, block.getSize());
    block.copyFrom (data, (int) offset, size);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// Stores the value little-endian, the order int32At reads back, whatever the host's own order is.
void patchInt32 (const juce::File& file, size_t offset, int32_t value)
{
    const auto le = juce::ByteOrder::swapIfBigEndian ((uint32_t) value);
    patchBytes (file, offset, &le, sizeof le);
}

void patchInt64 (const juce::File& file, size_t offset, int64_t value)
{
    const auto le = juce::ByteOrder::swapIfBigEndian ((uint64_t) value);
    patchBytes (file, offset, &le, sizeof le);
}

// The delta is relative to the present size: -4 drops the last sample, and 1 turns 192024 bytes
// into 192025 with a zero byte at the end. A negative delta must not exceed the file's size,
// because the sum is cast to an unsigned type.
void resizeFile (const juce::File& file, int64_t delta)
{
    auto block = readAllBytes (file);
    block.setSize ((size_t) ((int64_t) block.getSize() + delta), true);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// A cache with a disk root and a decoder that counts its calls.
class MediaCacheTest : public ::testing::Test
{
protected:
    // The decoder and the folder are set before a test loads anything, so the first decode is
    // already counted and already has a place to be written to. The cache's sample rate is not set
    // here: tests that compare with kRate rely on the cache starting out at that rate.
    void SetUp() override
    {
        source = temp.file ("tone.wav");
        ASSERT_TRUE (test::writeToneWav (source, 2, kRate, kFrames));
        root = temp.file ("cache");
        cache.setFullDecoder (countingDecoder());
        cache.setDiskCacheFolder (root);
        registerProgramAudioFormats (formats);
    }

    FullDecodeFunction countingDecoder()
    {
        return [this] (juce::AudioFormatManager& f, const juce::File& file, double rate) {
            // Counts before decoding, so a decode that is refused and returns null still counts.
            // The limit tests depend on this to see that a decode was tried.
            ++decodes;
            return decodeFullBuffer (f, file, rate);
        };
    }

    // Decodes through the cache, installs the result and waits for the writer.
    SampleBuffer* preloadAndWrite (int cartId, const juce::File& file)
    {
        // Installing is what queues the write, while loading alone leaves the disk untouched. Once
        // the pending count is back to 0 the entry's files can be read or damaged without racing
        // the writer.
        auto* installed = cache.installFull (cartId, cache.loadOrDecodeFull (file, cache.getSampleRate(), formats));
        EXPECT_TRUE (test::runMessageLoopUntil ([this] { return cache.pendingDiskWrites() == 0; }));
        return installed;
    }

    // Hashes the source anew on each call, so it follows the file's content at that moment.
    juce::String key() const { return mediaCacheKey (source); }

    // Declared first and therefore destroyed last: the cache and its writer are gone before the
    // folder they write into.
    test::TempFolder temp;
    juce::File source;
    juce::File root;
    SampleCache cache;
    juce::AudioFormatManager formats;
    std::atomic<int> decodes { 0 };
};

TEST (MediaCacheKey, MatchesFnv1aOverContentThenSize)
{
    // With no content the hash is just the FNV offset basis, xored with the size 0 and multiplied
    // once by the prime, which gives this value. The size thus goes in as a single step, not as
    // eight separate bytes.
    EXPECT_EQ (mediaCacheKeyOfBytes ("", 0), "af63bd4c8601b7df");
    // The leading zero shows that keys are padded to a fixed width, which the length check of 16
    // below also relies on.
    EXPECT_EQ (mediaCacheKeyOfBytes ("a", 1), "089be307b544f397");
    EXPECT_EQ (mediaCacheKeyOfBytes ("Plinova", 7), "2fedcfdddf3731ab");

    test::TempFolder temp;
    // More than one 64 KiB block, and not a multiple of it.
    juce::MemoryBlock data (200000);
    // 200000 bytes are three blocks of 65536 and a rest of 3392, so a reader that loses its state
    // between blocks or drops the short last one gets another key.
    for (size_t i = 0; i < data.getSize(); ++i)
        static_cast<char*> (data.getData())[i] = (char) (i * 31 + 7);
    const auto a = temp.file ("a.bin");
    const auto b = temp.file ("sub/other-name.wav");
    b.getParentDirectory().createDirectory();
    ASSERT_TRUE (a.replaceWithData (data.getData(), data.getSize()));
    ASSERT_TRUE (b.replaceWithData (data.getData(), data.getSize()));

    // The in-memory hash is the reference for the file-reading one: both must agree for the same
    // bytes.
    const auto expected = mediaCacheKeyOfBytes (data.getData(), data.getSize());
    EXPECT_EQ (mediaCacheKey (a), expected);
    EXPECT_EQ (mediaCacheKey (b), expected) << "the key does not depend on the path";
    EXPECT_EQ (expected.length(), 16);
}

TEST (MediaCacheKey, EmptyForMissingFoldersAndSpecialFiles)
{
    test::TempFolder temp;
    EXPECT_TRUE (mediaCacheKey (temp.file ("missing.wav")).isEmpty());
    EXPECT_TRUE (mediaCacheKey (temp.path()).isEmpty());

    // Opening a FIFO for reading waits for a writer, and none comes here. A key function that
    // opened it would hang the test instead of failing an expectation, so the file's kind has to
    // be checked before it is opened.
    const auto fifo = temp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_TRUE (mediaCacheKey (fifo).isEmpty()) << "a FIFO must not be read (it would block)";
    EXPECT_TRUE (mediaCacheKey (juce::File ("/dev/zero")).isEmpty()) << "a device never ends";
}

TEST (MediaCacheFolders, DefaultRootIsUnderAppData)
{
    EXPECT_EQ (defaultCacheFolder(), appDataFolder().getChildFile ("cache"));
    // Blank text, spaces included, means the default folder; an absolute path is taken as it
    // stands; a relative one is resolved under the app data folder, not the working directory.
    EXPECT_EQ (cacheFolderForSetting (""), defaultCacheFolder());
    EXPECT_EQ (cacheFolderForSetting ("  "), defaultCacheFolder());
    EXPECT_EQ (cacheFolderForSetting ("/srv/plinova-cache"), juce::File ("/srv/plinova-cache"));
    EXPECT_EQ (cacheFolderForSetting ("media-cache"), appDataFolder().getChildFile ("media-cache"));

    juce::ApplicationProperties properties;
    configureAppSettingsProperties (properties);
    AppSettingsStore settings (properties);
    // Expects the default, so nothing may be stored under kMediaCachePathKey before this point.
    // The same function must then follow the stored path.
    EXPECT_EQ (diskCacheFolderFromSettings (settings), defaultCacheFolder());
    test::TempFolder temp;
    ASSERT_TRUE (settings.setString (kMediaCachePathKey, temp.file ("elsewhere").getFullPathName()));
    EXPECT_EQ (diskCacheFolderFromSettings (settings), temp.file ("elsewhere"));
}

TEST_F (MediaCacheTest, SetFolderCreatesSubfoldersAndEmptyRootTurnsCacheOff)
{
    // SetUp has only set the root and nothing has been written yet, so the subfolders come from
    // setting the folder, not from the first write.
    EXPECT_TRUE (root.getChildFile ("audio").isDirectory());
    EXPECT_TRUE (root.getChildFile ("waveforms").isDirectory());
    EXPECT_TRUE (root.getChildFile ("meta").isDirectory());

    // An empty File is the value for "no disk cache". Loading still works afterwards, but by
    // decoding, and the buffer carries no key.
    cache.setDiskCacheFolder (juce::File());
    EXPECT_EQ (cache.getDiskCacheFolder(), juce::File());
    auto buffer = cache.loadOrDecodeFull (source, kRate, formats);
    ASSERT_NE (buffer, nullptr);
    EXPECT_TRUE (buffer->cacheKey.isEmpty()) << "without a root the cache is not consulted";
    EXPECT_EQ (decodes.load(), 1);
}

TEST_F (MediaCacheTest, FullPreloadWritesThreeFilesInTheirLayouts)
{
    // Being local, the worker is destroyed before the fixture's cache, whose pointer it holds.
    PreloadWorker worker (&cache, 1);
    worker.setFullCallback ([this] (PreloadWorker::Result&& r) { cache.installFull (r.cartId, std::move (r.buffer)); });
    worker.enqueueFull (7, source);
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return cache.findFull (7) != nullptr; }));
    // Finding the buffer in memory is not enough: it is installed first and its files are written
    // afterwards, so the files need a wait of their own.
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return cache.pendingDiskWrites() == 0; }));

    const auto* held = cache.findFull (7);
    const auto k = key();
    ASSERT_EQ (held->cacheKey, k);

    // audio/<key>.pcm
    const auto pcm = readAllBytes (pcmCachePath (root, k));
    // A 24-byte header and then the samples: 24 + 2 * 24000 * 4 = 192024 bytes.
    ASSERT_EQ (pcm.getSize(), 24u + 2u * kFrames * 4u);
    EXPECT_EQ (std::memcmp (pcm.getData(), "PLPC", 4), 0);
    // The header is the magic at 0, the version at 4, the channels at 8, the rate at 12 and a
    // 64-bit frame count at 16. The two equal values here are the version and then the channel
    // count.
    EXPECT_EQ (int32At (pcm, 4), 2);
    EXPECT_EQ (int32At (pcm, 8), 2);
    EXPECT_EQ (int32At (pcm, 12), 48000);
    EXPECT_EQ (int64At (pcm, 16), kFrames);
    // Samples lie frame by frame. Frame 1234 of channel 1 is sample 1234 * 2 + 1 = 2469, found at
    // byte 24 + 2469 * 4 = 9900.
    for (int frame : { 0, 1, 1234, kFrames - 1 })
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (floatAt (pcm, 24 + ((size_t) frame * 2 + (size_t) ch) * 4), held->audio.getSample (ch, frame))
                << "frame " << frame << " channel " << ch << " (interleaved)";

    // waveforms/<key>.wf
    const auto wf = readAllBytes (waveformCachePath (root, k));
    const auto count = held->peakMin.size();
    ASSERT_GT (count, 0u);
    // The peaks are not interleaved: after the 16-byte header come count minima and then count
    // maxima. The first maximum is therefore at 16 + count * 4, and the last one fills the file's
    // final four bytes.
    ASSERT_EQ (wf.getSize(), 16u + count * 8u);
    EXPECT_EQ (std::memcmp (wf.getData(), "PLWF", 4), 0);
    EXPECT_EQ (int32At (wf, 4), 2);
    EXPECT_EQ (int32At (wf, 8), (int32_t) count);
    EXPECT_EQ (int32At (wf, 12), 0);
    EXPECT_EQ (floatAt (wf, 16), held->peakMin[0]);
    EXPECT_EQ (floatAt (wf, 16 + count * 4), held->peakMax[0]);
    EXPECT_EQ (floatAt (wf, 16 + count * 8 - 4), held->peakMax[count - 1]);

    // meta/<key>.json
    const auto metaText = metaCachePath (root, k).loadFileAsString();
    EXPECT_TRUE (metaText.contains ("\r\n"));
    const auto meta = juce::JSON::parse (metaText);
    auto* object = meta.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const juce::StringArray expectedKeys { "version", "sampleRate", "channels", "frames", "lengthSeconds", "peakDb",
                                           "rmsDb", "lufsDb", "truePeakDb", "sourcePath", "sha" };
    // A property set keeps the order in which the parser met the names, so comparing by index
    // checks the order in the text. The size is asserted first because the loop indexes both
    // lists.
    const auto& props = object->getProperties();
    ASSERT_EQ (props.size(), expectedKeys.size());
    for (int i = 0; i < props.size(); ++i)
        EXPECT_EQ (props.getName (i).toString(), expectedKeys[i]) << "key order";
    EXPECT_EQ ((int) meta["version"], 2);
    EXPECT_EQ ((double) meta["sampleRate"], kRate);
    EXPECT_EQ ((int) meta["channels"], 2);
    EXPECT_EQ ((juce::int64) meta["frames"], kFrames);
    // 24000 frames at 48000 per second.
    EXPECT_NEAR ((double) meta["lengthSeconds"], 0.5, 1e-12);
    EXPECT_NEAR ((double) meta["lufsDb"], held->lufsDb, 1e-4);
    EXPECT_EQ (meta["sourcePath"].toString(), source.getFullPathName());
    EXPECT_EQ (meta["sha"].toString(), k);

    // More than the audio file alone, since the waveform and meta files count too.
    EXPECT_GT (cache.diskCacheBytes(), (uint64_t) pcm.getSize());
    // Clearing empties the folders but leaves them in place, ready for later writes.
    cache.clearDiskCache();
    EXPECT_EQ (cache.diskCacheBytes(), 0u);
    EXPECT_TRUE (root.getChildFile ("audio").isDirectory());
}

TEST_F (MediaCacheTest, SecondLoadAtSameRateReadsCacheWithoutDecoding)
{
    const auto* first = preloadAndWrite (1, source);
    ASSERT_NE (first, nullptr);
    ASSERT_EQ (decodes.load(), 1);

    // A copy of the same audio elsewhere shares the entry.
    const auto copy = temp.file ("elsewhere/copy.wav");
    copy.getParentDirectory().createDirectory();
    ASSERT_TRUE (source.copyFileTo (copy));

    for (const auto& file : { source, copy })
    {
        // Half a hertz off must still hit. The header holds the rate as a whole number, and the
        // restored buffer reports that stored 48000, not the 48000.5 asked for.
        auto restored = cache.loadOrDecodeFull (file, kRate + 0.5, formats);
        ASSERT_NE (restored, nullptr);
        EXPECT_EQ (decodes.load(), 1) << "served from the disk cache";
        // The buffer names the file that was asked for, although the entry's meta file records the
        // path of the one first decoded.
        EXPECT_EQ (restored->sourceFile, file);
        EXPECT_EQ (restored->cacheKey, key());
        // A restored buffer has 0 here where a decoded one has a positive length; the
        // damaged-entry tests use this to tell them apart.
        EXPECT_EQ (restored->sourceLengthSeconds, 0.0);
        EXPECT_FALSE (restored->isHead);
        EXPECT_EQ (restored->sampleRate, kRate);
        EXPECT_EQ (restored->audio.getNumChannels(), 2);
        ASSERT_EQ (restored->audio.getNumSamples(), kFrames);
        EXPECT_EQ (restored->audio.getSample (1, 777), first->audio.getSample (1, 777));
        EXPECT_EQ (restored->peakMax, first->peakMax);
        EXPECT_EQ (restored->lufsDb, first->lufsDb);
        EXPECT_EQ (restored->truePeakDb, first->truePeakDb);
    }
}

TEST_F (MediaCacheTest, OtherRateMissesAndDoesNotRewriteTheEntry)
{
    ASSERT_NE (preloadAndWrite (1, source), nullptr);
    const auto before = readAllBytes (pcmCachePath (root, key()));

    // The key comes from the content alone, so both rates point at the same three files. The entry
    // written first stays, and a load at the other rate decodes without replacing it.
    cache.setSampleRate (44100.0);
    auto decoded = cache.loadOrDecodeFull (source, 44100.0, formats);
    ASSERT_NE (decoded, nullptr);
    EXPECT_EQ (decodes.load(), 2);
    EXPECT_EQ (decoded->cacheKey, key());
    ASSERT_NE (cache.installFull (1, std::move (decoded)), nullptr);
    EXPECT_EQ (cache.pendingDiskWrites(), 0) << "the audio file exists: nothing is queued";
    EXPECT_EQ (readAllBytes (pcmCachePath (root, key())), before);
}

// An entry written under a higher whole-decode limit than the one in force
// now is not read back: a cue is never held whole past the limit, nor past
// the total of all whole decodes, neither from the disk cache nor from a
// decode.
TEST_F (MediaCacheTest, AnEntryPastTheWholeDecodeLimitIsNotRestored)
{
    ASSERT_NE (preloadAndWrite (1, source), nullptr);
    ASSERT_EQ (decodes.load(), 1);

    // One byte under what the entry needs: 192000 - 1 = 191999. The disk cache and the decoder
    // must both refuse.
    test::ScopedWholeDecodeLimit limit ((uint64_t) kFrames * 2 * sizeof (float) - 1);
    EXPECT_EQ (cache.loadOrDecodeFull (source, kRate, formats), nullptr);
    EXPECT_EQ (decodes.load(), 2) << "the entry was passed over for a decode, which the limit refused as well";

    // Exactly 192000 bytes are allowed, so the limit is inclusive. This scope is nested in the one
    // above and ends before it, as locals are destroyed in reverse order.
    test::ScopedWholeDecodeLimit roomy ((uint64_t) kFrames * 2 * sizeof (float));
    auto restored = cache.loadOrDecodeFull (source, kRate, formats);
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (decodes.load(), 2) << "served from the disk cache";
    EXPECT_EQ (restored->audio.getNumSamples(), kFrames);

    // Nor past what the whole decodes may hold together: the restored copy
    // holds its bytes until it is freed, and a second one does not fit.
    const auto entryBytes = (uint64_t) kFrames * 2 * sizeof (float);
    EXPECT_EQ (restored->reservation.bytes(), entryBytes);
    // The held bytes already include the restored copy, so the total leaves room for 191999 more,
    // one short of another entry.
    test::ScopedWholeDecodeTotal total (WholeDecodeLimit::heldBytes() + entryBytes - 1);
    EXPECT_EQ (cache.loadOrDecodeFull (source, kRate, formats), nullptr);
    EXPECT_EQ (decodes.load(), 3) << "the entry was passed over for a decode, which the total refused as well";
    // Freeing the copy gives back its 192000 bytes. The room grows to 383999, and the same load
    // now succeeds from disk.
    restored.reset();
    auto again = cache.loadOrDecodeFull (source, kRate, formats);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (decodes.load(), 3) << "served from the disk cache";
}

// Every damaged or crafted entry is a cache miss that decodes the source.
struct Damage
{
    // Printed on failure and also used for the test's name once the other characters are stripped,
    // so two names must still differ in their letters and digits.
    const char* name;
    // Runs after the writer has finished and changes the files on disk directly; the cache is not
    // told.
    std::function<void (const juce::File& root, const juce::String& key)> apply;
};

// MediaCacheTest already derives from ::testing::Test, so only the parameter interface is added,
// not TestWithParam, which would bring in a second Test base.
class DamagedEntryTest : public MediaCacheTest, public ::testing::WithParamInterface<Damage>
{
};

TEST_P (DamagedEntryTest, IsIgnoredAndSourceDecoded)
{
    ASSERT_NE (preloadAndWrite (1, source), nullptr);
    ASSERT_EQ (decodes.load(), 1);
    // Must follow preloadAndWrite, which waits for the writer: before that the files may be
    // missing or half done.
    GetParam().apply (root, key());

    auto buffer = cache.loadOrDecodeFull (source, kRate, formats);
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (decodes.load(), 2) << GetParam().name;
    EXPECT_EQ (buffer->audio.getNumSamples(), kFrames);
    EXPECT_EQ (buffer->cacheKey, key());
    EXPECT_GT (buffer->sourceLengthSeconds, 0.0) << "a decoded buffer, not a restored one";
}

// The cases cover file lengths, header fields, sample values, and missing or wrong files. Header
// patches keep the length, so some are caught only by comparing the two: one channel would need 24
// + 96000 bytes, while the file has 192024. Sample patches pass a length of 4 explicitly, because
// their literals contain zero bytes that would end a C string early.
INSTANTIATE_TEST_SUITE_P (
    Entries,
    DamagedEntryTest,
    ::testing::Values (
        Damage { "pcm truncated by one sample", [] (auto& r, auto& k) { resizeFile (pcmCachePath (r, k), -4); } },
        Damage { "pcm one byte too long", [] (auto& r, auto& k) { resizeFile (pcmCachePath (r, k), 1); } },
        Damage { "pcm header only", [] (auto& r, auto& k) { resizeFile (pcmCachePath (r, k), -(int64_t) kFrames * 8); } },
        Damage { "pcm wrong magic", [] (auto& r, auto& k) { patchBytes (pcmCachePath (r, k), 0, "PLPX", 4); } },
        Damage { "pcm version 1", [] (auto& r, auto& k) { patchInt32 (pcmCachePath (r, k), 4, 1); } },
        Damage { "pcm zero channels", [] (auto& r, auto& k) { patchInt32 (pcmCachePath (r, k), 8, 0); } },
        Damage { "pcm huge channel count", [] (auto& r, auto& k) { patchInt32 (pcmCachePath (r, k), 8, 0x40000000); } },
        Damage { "pcm one channel (size mismatch)", [] (auto& r, auto& k) { patchInt32 (pcmCachePath (r, k), 8, 1); } },
        Damage { "pcm rate 44100", [] (auto& r, auto& k) { patchInt32 (pcmCachePath (r, k), 12, 44100); } },
        Damage { "pcm zero frames", [] (auto& r, auto& k) { patchInt64 (pcmCachePath (r, k), 16, 0); } },
        Damage { "pcm crafted 2^40 frames", [] (auto& r, auto& k) { patchInt64 (pcmCachePath (r, k), 16, (int64_t) 1 << 40); } },
        Damage { "pcm frames x channels overflowing 64 bits",
                 [] (auto& r, auto& k) {
                     // 64 channels times 2^60 frames is 2^66, which wraps to 0 in 64 bits. A size
                     // worked out by plain multiplication would look tiny, not huge, so the fields
                     // have to be rejected on other grounds.
                     patchInt32 (pcmCachePath (r, k), 8, 64);
                     patchInt64 (pcmCachePath (r, k), 16, (int64_t) 1 << 60);
                 } },
        Damage { "pcm sample NaN", [] (auto& r, auto& k) { patchBytes (pcmCachePath (r, k), 24 + 4 * 101, "\x00\x00\xc0\x7f", 4); } },
        Damage { "pcm sample infinite", [] (auto& r, auto& k) { patchBytes (pcmCachePath (r, k), 24 + 4 * 7, "\x00\x00\x80\xff", 4); } },
        Damage { "pcm sample 1e30", [] (auto& r, auto& k) { patchBytes (pcmCachePath (r, k), 24 + 4 * 2000, "\xca\xf2\x49\x71", 4); } },
        Damage { "pcm missing", [] (auto& r, auto& k) { pcmCachePath (r, k).deleteFile(); } },
        Damage { "pcm is a folder",
                 [] (auto& r, auto& k) {
                     // The file has to go first, as a folder can't be created under a name that is
                     // taken. The path then exists but can't be read as a file.
                     pcmCachePath (r, k).deleteFile();
                     pcmCachePath (r, k).createDirectory();
                 } },
        Damage { "waveform count past the end", [] (auto& r, auto& k) { patchInt32 (waveformCachePath (r, k), 8, 0x7fffffff); } },
        Damage { "waveform truncated", [] (auto& r, auto& k) { resizeFile (waveformCachePath (r, k), -4); } },
        Damage { "waveform zero count", [] (auto& r, auto& k) { patchInt32 (waveformCachePath (r, k), 8, 0); } },
        Damage { "waveform wrong magic", [] (auto& r, auto& k) { patchBytes (waveformCachePath (r, k), 0, "PLPC", 4); } },
        Damage { "waveform missing", [] (auto& r, auto& k) { waveformCachePath (r, k).deleteFile(); } },
        Damage { "meta version 1",
                 [] (auto& r, auto& k) {
                     auto f = metaCachePath (r, k);
                     // Depends on the exact spacing of the written JSON. If that changed, nothing
                     // would be replaced, the entry would stay valid and the decode count would
                     // show it.
                     f.replaceWithText (f.loadFileAsString().replace ("\"version\": 2", "\"version\": 1"));
                 } },
        Damage { "meta rate 44100",
                 [] (auto& r, auto& k) {
                     auto f = metaCachePath (r, k);
                     // Only the meta file's rate changes while the audio header still says 48000,
                     // so both files have to be checked against the rate asked for.
                     f.replaceWithText (f.loadFileAsString().replace ("\"sampleRate\": 48000", "\"sampleRate\": 44100"));
                 } },
        Damage { "meta over 1 MiB though valid",
                 [] (auto& r, auto& k) {
                     auto f = metaCachePath (r, k);
                     // Trailing spaces leave the JSON valid, so only the size can reject it.
                     // Adding the full maximum to text that is not empty is sure to go past it.
                     f.replaceWithText (f.loadFileAsString() + juce::String::repeatedString (" ", (int) kMediaCacheMaxMetaBytes));
                 } },
        Damage { "meta an array", [] (auto& r, auto& k) { metaCachePath (r, k).replaceWithText ("[1, 2]"); } },
        Damage { "meta not JSON", [] (auto& r, auto& k) { metaCachePath (r, k).replaceWithText ("{ broken"); } },
        Damage { "meta missing", [] (auto& r, auto& k) { metaCachePath (r, k).deleteFile(); } }),
    [] (const auto& info) {
        // Test names may not contain spaces or punctuation: "pcm one byte too long" becomes
        // "pcmonebytetoolong".
        return juce::String (info.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
            .toStdString();
    });

// The writer writes from the buffer the cache installed, never a copy: the
// job holds that very buffer until its files are written, and a retired
// buffer waits for the write before it is freed.
TEST_F (MediaCacheTest, TheWriterWritesTheInstalledBufferItselfAndHoldsItUntilWritten)
{
    uint32_t now = 1000;
    cache.setMillisecondClock ([&now] { return now; });
    std::atomic<bool> asked { false }, goOn { false };
    // The writer asks for the free space before it writes, so blocking here parks it with the job
    // in hand. The loop also ends when the thread is told to exit, or a test that fails early
    // would keep the cache's shutdown waiting.
    cache.setDriveFreeBytesSource ([&] (const juce::File&) -> juce::int64 {
        asked = true;
        while (! goOn && ! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
        return -1; // unknown: written
    });

    auto decoded = cache.loadOrDecodeFull (source, kRate, formats);
    ASSERT_NE (decoded, nullptr);
    auto* const buffer = decoded.get();
    // Equal pointers show that installing takes over the decoded object and makes no copy.
    ASSERT_EQ (cache.installFull (1, std::move (decoded)), buffer);
    ASSERT_TRUE (test::pollUntil ([&] { return asked.load(); }));
    EXPECT_EQ (buffer->writerHolds.load(), 1) << "the queued write holds the installed buffer itself";

    // Retired and past its grace time, the buffer still waits for its write.
    cache.evict (1);
    // Moves the fake clock well past the grace time, so the writer's hold is the only thing left
    // to keep the buffer from being reaped.
    now += 10000;
    cache.reapRetired();
    EXPECT_EQ (cache.stats().retiredCount, 1);
    EXPECT_EQ (cache.buffersFreed(), 0u);

    goOn = true;
    ASSERT_TRUE (test::pollUntil ([this] { return cache.pendingDiskWrites() == 0; }));
    EXPECT_EQ (buffer->writerHolds.load(), 0);
    // The buffer may still be read here although it is evicted: retired buffers are let go by
    // reapRetired, which is not called again until after the comparison.
    const auto pcm = readAllBytes (pcmCachePath (root, key()));
    ASSERT_EQ (pcm.getSize(), 24u + 2u * kFrames * 4u);
    for (int frame : { 0, 4321, kFrames - 1 })
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (floatAt (pcm, 24 + ((size_t) frame * 2 + (size_t) ch) * 4), buffer->audio.getSample (ch, frame));

    cache.reapRetired();
    EXPECT_EQ (cache.stats().retiredCount, 0);
    // Leaving the retired list and being freed are checked separately; the second is polled, as it
    // need not have happened by the time reapRetired returns.
    EXPECT_TRUE (test::pollUntil ([this] { return cache.buffersFreed() == 1; }));
}

// A cache that goes (or turns its disk cache off) while a write runs stops
// the writer at once: the write is abandoned between slices, queued writes
// are dropped, no buffer is held past the cache's end and no file is left.
TEST_F (MediaCacheTest, EndingTheCacheAbandonsItsWritesAndLetsGoOfTheirBuffers)
{
    const auto second = temp.file ("second.wav");
    // Another level gives other bytes and so another key. With equal content both cues would share
    // one entry, and there would be no second write to queue.
    ASSERT_TRUE (test::writeToneWav (second, 2, kRate, kFrames, 0.25f));
    const auto heldBefore = WholeDecodeLimit::heldBytes();

    for (const bool turnOff : { false, true })
    {
        SCOPED_TRACE (turnOff ? "disk cache turned off" : "cache destroyed");
        const auto folder = temp.file (turnOff ? "off" : "gone");
        auto ending = std::make_unique<SampleCache>();
        ending->setDiskCacheFolder (folder);
        std::atomic<bool> asked { false };
        // Unlike the gate in the test before, this one opens only when the thread is asked to
        // exit. The first write can't finish by itself and the second stays in the queue behind
        // it.
        ending->setDriveFreeBytesSource ([&asked] (const juce::File&) -> juce::int64 {
            asked = true;
            while (! juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep (1);
            return -1;
        });
        auto* first = ending->installFull (1, ending->loadOrDecodeFull (source, kRate, formats));
        auto* queued = ending->installFull (2, ending->loadOrDecodeFull (second, kRate, formats));
        ASSERT_NE (first, nullptr);
        ASSERT_NE (queued, nullptr);
        ASSERT_TRUE (test::pollUntil ([&] { return asked.load(); }));

        if (turnOff)
        {
            ending->setDiskCacheFolder ({});
            // Checked without polling: once the folder has been cleared, the writer must have let
            // go of both the running and the queued job. The cache still owns the buffers, so the
            // pointers remain valid.
            EXPECT_EQ (first->writerHolds.load(), 0);
            EXPECT_EQ (queued->writerHolds.load(), 0);
        }
        ending.reset();

        EXPECT_EQ (WholeDecodeLimit::heldBytes(), heldBefore) << "both buffers were freed with the cache";
        // The folders were made when the root was set, so three entries and no files mean the
        // abandoned write got no further.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 3)
            << "only the three folders";
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*").size(), 0) << "no file, finished or temporary";
    }
}

// A write stuck on its drive (one that no longer answers) holds the cache's
// end only its bound: the writer is left running with its job, and when the
// call returns after the cache has gone it touches nothing freed and lets go
// of the buffer, which the cache never freed.
TEST_F (MediaCacheTest, AWriteStuckOnItsDriveHoldsTheEndOnlyItsBound)
{
    test::StuckReads stuck;
    auto ending = std::make_unique<SampleCache>();
    const auto folder = temp.file ("stuck");
    ending->setDiskCacheFolder (folder);
    // This callback ignores a request to exit and returns only when released, as a call into a
    // dead drive would.
    ending->setDriveFreeBytesSource ([hold = stuck.holdEveryFile()] (const juce::File& drive) -> juce::int64 {
        hold (drive);
        return -1;
    });
    // The test keeps the buffer and queues it directly without installing it, so the hold count
    // can still be read after the cache is destroyed.
    auto owned = ending->loadOrDecodeFull (source, kRate, formats);
    ASSERT_NE (owned, nullptr);
    ending->queueDiskWrite (*owned);
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1; }));

    // False means the writer did not stop within the bound. The cache then gives it up, which is
    // why nothing is pending even though the job still runs and holds the buffer.
    EXPECT_FALSE (ending->stopDiskWriterWithin (50));
    EXPECT_EQ (ending->pendingDiskWrites(), 0) << "the cache has no writer left";
    ending.reset();
    EXPECT_EQ (owned->writerHolds.load(), 1);

    // The callback now returns -1, which would normally let the write go ahead. The abandoned job
    // must drop its hold without writing, and the buffer has to stay alive until then.
    stuck.release();
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    EXPECT_EQ (owned->writerHolds.load(), 0);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true, "*").size(), 0) << "the abandoned write left no file";
}

// A write never takes the drive's last room: an entry that would leave less
// than kDriveKeepFreeBytes free is skipped with one log line; a drive whose
// free space is not known, or that has the room, gets it.
TEST_F (MediaCacheTest, AWriteThatWouldLeaveTheDriveLessThanItsReserveIsSkipped)
{
    // The entry: the samples and a 24-byte header, the peaks and the meta
    // file, as whole blocks of the drive.
    juce::int64 entryBytes = 0;
    std::atomic<juce::int64> freeBytes { 0 };
    cache.setDriveFreeBytesSource ([&freeBytes] (const juce::File&) { return freeBytes.load(); });

    struct Case
    {
        const char* name;
        // Takes the entry's size as an argument because that is known only after the decode inside
        // the loop.
        std::function<juce::int64 (juce::int64 entry)> freeFor;
        bool written;
    };
    // The two middle cases pin the boundary: free space equal to the entry plus
    // kDriveKeepFreeBytes is enough, and one byte less is not.
    const Case cases[] = {
        { "a drive with room to spare (100 GiB)", [] (juce::int64) { return juce::int64 (100) << 30; }, true },
        { "free space not known", [] (juce::int64) { return juce::int64 (-1); }, true },
        { "exactly the entry and the reserve", [] (juce::int64 entry) { return entry + kDriveKeepFreeBytes; }, true },
        { "a byte short of the reserve", [] (juce::int64 entry) { return entry + kDriveKeepFreeBytes - 1; }, false },
        { "a full drive", [] (juce::int64) { return juce::int64 (0); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Needed for each case: an audio file left by the previous one would keep the write from
        // being queued, and the result would say nothing about free space.
        cache.clearDiskCache();
        cache.evict (1);
        auto decoded = cache.loadOrDecodeFull (source, kRate, formats);
        ASSERT_NE (decoded, nullptr);
        entryBytes = mediaCacheEntryBytes (*decoded, blockBytesOnDrive (root));
        // The samples alone take 192000 bytes, so the figure must also include the header, the
        // other two files and the rounding to blocks.
        ASSERT_GT (entryBytes, 2 * kFrames * 4);
        // Set before installing, since the writer may ask for the free space as soon as the job is
        // queued.
        freeBytes = c.freeFor (entryBytes);

        test::LogCapture log;
        ASSERT_NE (cache.installFull (1, std::move (decoded)), nullptr);
        ASSERT_TRUE (test::pollUntil ([this] { return cache.pendingDiskWrites() == 0; }));
        // Audio and meta are checked together because a skip must leave out the whole entry, not
        // just its largest file.
        EXPECT_EQ (pcmCachePath (root, key()).existsAsFile(), c.written);
        EXPECT_EQ (metaCachePath (root, key()).existsAsFile(), c.written);
        EXPECT_EQ (log.linesStartingWith ("[cache] disk write skipped: " + source.getFullPathName()).size(), c.written ? 0 : 1);
    }
    EXPECT_EQ (cache.findFull (1)->cacheKey, key()) << "a skipped write leaves the cue in memory as it is";
}

TEST_F (MediaCacheTest, SpecialFilesAreNeverRead)
{
    const auto fifo = temp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (cache.loadOrDecodeFull (fifo, kRate, formats), nullptr);
    EXPECT_EQ (cache.getOrLoadFull (3, fifo), nullptr);
    // The special file is turned down before the decoder is called, on both ways in. The count is
    // read before the missing file is tried, so it speaks only for the FIFO.
    EXPECT_EQ (decodes.load(), 0);
    EXPECT_EQ (cache.loadOrDecodeFull (temp.file ("missing.wav"), kRate, formats), nullptr);
}
} // namespace
} // namespace plinova
