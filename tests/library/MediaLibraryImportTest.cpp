/*
 * Drives imports into an open media library, from staging, which copies a source, measures it and
 * builds its waveforms and cue data, through the commit to the rows, files and cached assets. Many
 * tests use importFile, which runs the whole path in one call; others stage first and then commit
 * or discard by hand, to look at the state in between. Rejected sources are followed into a dated
 * folder under "bad media" and to the records by which a retry finds its earlier copy. Test audio
 * is made on the spot, by ffmpeg where MP3 is needed, and rows are read back through the sqlite3
 * program or the library's own connection.
 */
#include <gtest/gtest.h>

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/MediaLibraryTestSupport.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"
#include "library/ImportStagingHelpers.h"
#include "library/MediaLibrary.h"
#include "library/RejectedMediaRecord.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathKey.h"
#include "platform/Utf8Text.h"

#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
class MediaLibraryImportTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so each body can rely
    // on an open database and a media root.
    void SetUp() override { ASSERT_TRUE (library.openAt (temp.file ("root"))) << library.lastError(); }

    juce::File wav (const juce::String& name, double seconds, float amplitude = 0.5f, int channels = 2)
    {
        // The name may contain folders, as "store/pkg.wav" does, which is why the parent is
        // created.
        const auto file = temp.file ("src").getChildFile (name);
        file.getParentDirectory().createDirectory();
        // An amplitude of 0 gives digital silence. The check is EXPECT because googletest's fatal
        // assertions only work in functions that return void.
        EXPECT_TRUE (test::writeWav (file, test::makeSine (channels, (int) (seconds * 48000), 48000.0, 440.0, amplitude), 48000.0, 16));
        return file;
    }

    // A separate process runs the statement, so it sees only what has been committed. The columns
    // of a row come back joined by "|".
    juce::String sql (const juce::String& statement)
    {
        return test::sqlite3Output (library.getDatabaseFile(), statement).trim();
    }

    // Asks over the library's own connection. Without a row the result is -1, so a query that
    // fails cannot pass for a count of 0.
    int count (const juce::String& statement)
    {
        auto select = library.getDatabase().prepare (statement);
        return select.step() ? select.columnInt (0) : -1;
    }

    // Every asset folder under the media root (year/month/media_*).
    juce::Array<juce::File> assetFolders()
    {
        juce::Array<juce::File> out;
        // The search covers the whole media root at every depth, so a folder left in the wrong
        // place would be found as well.
        for (const auto& e : juce::RangedDirectoryIterator (library.getMediaRoot(), true, "media_*", juce::File::findDirectories))
            out.add (e.getFile());
        return out;
    }

    juce::File badMediaToday()
    {
        const auto now = juce::Time::getCurrentTime();
        // Rejected copies are grouped by local date. JUCE counts months from 0, hence the 1 added:
        // 2 January 2025 gives "2025-01-02".
        return library.getMediaRoot().getChildFile ("bad media").getChildFile (
            juce::String::formatted ("%04d-%02d-%02d", now.getYear(), now.getMonth() + 1, now.getDayOfMonth()));
    }

    test::TempFolder temp;
    MediaLibrary library;
};

TEST_F (MediaLibraryImportTest, ImportedWavBecomesReadyAssetWithVariantsWaveformsAndCueMeta)
{
    const auto source = wav ("two seconds.wav", 2.0);
    int ready = 0;
    library.setReadinessListener ([&] (const juce::String&) { ++ready; });

    const auto id = library.importFile (source, {});
    ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
    // An import that is analysed in full reports readiness once, at the commit. The deferred MP3
    // further down reports none.
    EXPECT_EQ (ready, 1);

    // Loudness is only compared with a low bound, which shows that a measured value was stored
    // without tying the test to the exact result of the meter.
    EXPECT_EQ (sql ("SELECT codec, lufs_db > -199, duration_ms, sample_rate, channels FROM media_assets WHERE id='" + id + "'"),
               "WAV|1|2000|48000|2");
    // One variant refers to the source where it lies, the other to the managed copy.
    EXPECT_EQ (sql ("SELECT count(*) FROM media_variants WHERE media_asset_id='" + id + "'"), "2");
    // The inner query sorts the rows so that the joined text has a fixed order: detail, overview,
    // seeker.
    EXPECT_EQ (sql ("SELECT group_concat(resolution || ':' || format_version || ':' || (bin_count > 0), ',') FROM (SELECT * FROM media_waveforms WHERE media_asset_id='" + id + "' ORDER BY resolution)"),
               "detail:3:1,overview:3:1,seeker:3:1");
    // Status 1 marks finished cue data; a deferred import has 0 here. Two seconds at 48000 Hz make
    // 96000 frames, and the rate is stored as a real number, so it prints with a decimal point.
    EXPECT_EQ (sql ("SELECT status, meta_version, length(peaks_lo) > 0, length(peaks_hi) > 0, length(mini) > 0, src_frames, src_rate FROM cue_meta WHERE media_key='asset:" + id + "'"),
               "1|2|1|1|1|96000|48000.0");
    EXPECT_TRUE (library.isAssetCuePadReady (id));

    const auto copy = juce::File (library.getPlayableFilePath (id));
    const auto relative = copy.getRelativePathFrom (library.getMediaRoot());
    EXPECT_TRUE (copy.getFileName() == "original.wav");
    EXPECT_TRUE (copy.getParentDirectory().getFileName() == id);
    const auto now = juce::Time::getCurrentTime();
    EXPECT_EQ (relative, juce::String (now.getYear()) + "/" + juce::String (now.getMonth() + 1).paddedLeft ('0', 2) + "/" + id + "/original.wav");
    // Equal sizes, since the source is copied and not converted.
    EXPECT_EQ (copy.getSize(), source.getSize());

    ReadyCueMetaTrims trims;
    EXPECT_TRUE (library.readReadyCueMeta (id, trims));
    EXPECT_EQ (trims.durationMs, 2000);
}

TEST_F (MediaLibraryImportTest, SameSourceInAnotherSpellingReturnsTheFirstAssetAndWritesNothing)
{
    const auto source = wav ("a.wav", 0.5);
    const auto id = library.importFile (source, {});
    ASSERT_TRUE (id.isNotEmpty()) << library.lastError();

    // A doubled slash names the same file by another text. Without the normalised key, this would
    // become a second asset with a second copy.
    const auto doubled = source.getParentDirectory().getFullPathName() + "//" + source.getFileName();
    EXPECT_EQ (library.importFile (juce::File (doubled), "/folder"), id);
    EXPECT_EQ (count ("SELECT count(*) FROM media_assets"), 1);
    EXPECT_EQ (assetFolders().size(), 1);
    // The folder stamp: an asset without a folder takes the first one given, and keeps it.
    EXPECT_EQ (library.findAsset (id)->parent_folder_path, "/folder");
    EXPECT_EQ (library.importFile (source, "/other"), id);
    EXPECT_EQ (sql ("SELECT parent_folder_path FROM media_assets"), "/folder");

    // Registration by a source path in backslash form finds the same key.
    const auto registered = library.registerExistingFile (source, source.getFullPathName().replaceCharacter ('/', '\\'), {}, {}, {});
    // An empty result is accepted too; what the line rules out is a second asset with a new id.
    EXPECT_TRUE (registered.isEmpty() || registered == id);
}

TEST_F (MediaLibraryImportTest, ZeroByteFilesAreRejectedIntoBadMediaWithNothingLeft)
{
    const auto first = temp.file ("one/x.wav");
    const auto second = temp.file ("two/x.wav");
    first.create();
    second.create();

    // Both files are called x.wav and both are empty, yet each is set aside. The second gets a 2
    // before its extension so that it does not replace the first.
    for (const auto& f : { first, second })
    {
        EXPECT_TRUE (library.importFile (f, {}).isEmpty());
        EXPECT_EQ (library.lastError(), "analysis failed (import rejected)");
    }
    EXPECT_TRUE (badMediaToday().getChildFile ("x.wav").existsAsFile());
    EXPECT_TRUE (badMediaToday().getChildFile ("x2.wav").existsAsFile());
    // A rejection must leave no trace in the tables, on disk or in the cache, so each of them is
    // checked.
    EXPECT_EQ (count ("SELECT count(*) FROM media_assets"), 0);
    EXPECT_EQ (count ("SELECT count(*) FROM cue_meta"), 0);
    EXPECT_TRUE (assetFolders().isEmpty());
    EXPECT_TRUE (library.getAssets().empty());
    EXPECT_TRUE (first.existsAsFile()); // the user's file is never touched
}

// A rejected file whose name begins with "~" is kept in the quarantine under
// that name, not in a home folder or the working folder.
TEST_F (MediaLibraryImportTest, ARejectedFileNamedWithATildeIsQuarantinedUnderItsName)
{
    juce::Array<juce::File> rejected;
    for (const auto* name : { "tilde", "tilde again" })
    {
        const auto folder = temp.file (name);
        ASSERT_TRUE (folder.createDirectory());
        // JUCE takes a child name that starts with "~" for an absolute path, so plain getChildFile
        // would leave the folder.
        rejected.add (childFileWithin (folder, "~Intro.wav"));
        ASSERT_TRUE (rejected.getLast().create());
    }

    for (const auto& file : rejected)
        EXPECT_TRUE (library.importFile (file, {}).isEmpty());
    // The path is put together as text for the same reason: a "~" is special only at the very
    // start of a path.
    EXPECT_TRUE (juce::File (badMediaToday().getFullPathName() + "/~Intro.wav").existsAsFile());
    EXPECT_TRUE (juce::File (badMediaToday().getFullPathName() + "/~Intro2.wav").existsAsFile());
    // Counting the files shows that nothing else was written to the quarantine, such as a copy
    // under an altered name.
    EXPECT_EQ (badMediaToday().getNumberOfChildFiles (juce::File::findFiles), 2);
    EXPECT_TRUE (rejected[0].existsAsFile());
}

// Each rejected file gives one log line naming it and saying why.
TEST_F (MediaLibraryImportTest, ARejectedFileLogsItsReason)
{
    struct Case
    {
        const char* name;
        // Raw bytes and not text, because the WAVE headers among the cases contain zero bytes.
        juce::MemoryBlock content;
        const char* reason;
    };
    // The length comes from strlen, so this is only for content without a zero byte.
    const auto text = [] (const char* t) { return juce::MemoryBlock (t, std::strlen (t)); };
    // Blocks with zero bytes state their length: 4 bytes of "RIFF", 4 of size and 4 of "WAVE" make
    // 12, and a chunk of 8 header bytes with 4 of content makes 24. In "cut short.wav" the data
    // chunk claims 4096 bytes (00 10 00 00, lowest byte first) while only 4 follow.
    std::vector<Case> cases {
        { "empty.wav", {}, "empty file" },
        { "not riff.wav", text ("RIFX this is not a wave file at all"), "not a well-formed WAVE file: it is not a RIFF WAVE file" },
        { "header only.wav", juce::MemoryBlock ("RIFF\x04\0\0\0WAVE", 12), "not a well-formed WAVE file: it is too short for a WAVE file" },
        { "no data.wav", juce::MemoryBlock ("RIFF\x0c\0\0\0WAVEjunk\x04\0\0\0abcd", 24),
          "not a well-formed WAVE file: it has no \"data\" chunk" },
        { "cut short.wav", juce::MemoryBlock ("RIFF\x0c\0\0\0WAVEdata\x00\x10\0\0abcd", 24),
          "not a well-formed WAVE file: chunk \"data\" runs past the end of the file" },
        { "notes.flac", text ("just some text, no audio"), "unsupported or unreadable audio" },
        // A name that would add a line of its own to the log is escaped.
        { "cue\n[library.import] forged.wav", text ("RIFX this is not a wave file at all"),
          "not a well-formed WAVE file: it is not a RIFF WAVE file" },
    };
    // MP3 files whose frames do not account for the whole file.
    const auto mp3 = temp.file ("one second.mp3");
    juce::MemoryBlock frames;
    // The MP3 cases join the list only if ffmpeg is there and the encoding works; the others run
    // in either case.
    if (test::ffmpegAvailable()
        && test::runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100", "-c:a", "libmp3lame",
                              "-b:a", "128k", mp3.getFullPathName() })
        && mp3.loadFileAsData (frames))
    {
        // Twenty bytes that belong to no frame follow the last one here. The other file loses 100
        // bytes, less than the roughly 418 of a frame at 128 kbit/s and 44100 Hz, so its last
        // frame is left incomplete.
        auto trailing = frames;
        trailing.append ("no frame at all here", 20);
        cases.push_back ({ "trailing bytes.mp3", trailing, "its exact length cannot be established" });
        cases.push_back ({ "cut short.mp3", juce::MemoryBlock (frames.getData(), frames.getSize() - 100),
                           "the file is cut short (its last frame is not whole)" });
    }
    for (const auto& c : cases)
    {
        const auto source = temp.file ("bad").getChildFile (c.name);
        source.getParentDirectory().createDirectory();
        // The empty case needs create(), because JUCE's replaceWithData deletes the file when it
        // is given no bytes.
        ASSERT_TRUE (c.content.isEmpty() ? source.create().wasOk() : source.replaceWithData (c.content.getData(), c.content.getSize()));

        // A new capture for each case, so the single line expected below can only come from this
        // file.
        test::LogCapture log;
        EXPECT_TRUE (library.importFile (source, {}).isEmpty()) << c.name;
        EXPECT_EQ (library.lastError(), "analysis failed (import rejected)") << c.name;
        const auto lines = log.linesStartingWith ("[library.import] rejected ");
        ASSERT_EQ (lines.size(), 1) << c.name;
        // The line runs: source path, reason, path of the copy. Both paths are escaped, and so the
        // expected text has to be escaped in the same way.
        EXPECT_TRUE (lines[0].startsWith ("[library.import] rejected " + escapedText (source.getFullPathName()) + " - " + c.reason
                                          + " - copy kept in "))
            << lines[0];
        // Each case has a name of its own, so the copy keeps that name with no number added.
        EXPECT_TRUE (lines[0].endsWith (escapedText (badMediaToday().getChildFile (c.name).getFullPathName()))) << lines[0];
        EXPECT_FALSE (lines[0].containsAnyOf ("\r\n")) << lines[0];
    }
}

// An MP3 file whose reader guesses its length short of its frames (no Info
// frame, and a first frame of a high bit rate before frames of a low one)
// is imported with the length of the frames its reader plays, which its
// waveforms and cue meta carry too.
TEST_F (MediaLibraryImportTest, AnMp3IsImportedWithTheLengthOfItsFramesNotItsReadersGuess)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    const auto loud = temp.file ("loud.mp3");
    const auto quiet = temp.file ("quiet.mp3");
    // Only builds the command, so that the two encodings can run side by side afterwards.
    auto encode = [] (const juce::File& out, const char* seconds, const char* kbps) {
        juce::StringArray args { "-f", "lavfi", "-i", juce::String ("sine=frequency=440:sample_rate=44100:duration=") + seconds, "-ac", "2" };
        args.addArray (test::bareMp3Codec (kbps));
        args.add (out.getFullPathName());
        return test::ffmpegCommand (args);
    };
    ASSERT_TRUE (test::runToolsInParallel ({ encode (loud, "0.2", "320k"), encode (quiet, "3", "64k") }));
    juce::MemoryBlock bytes, rest;
    ASSERT_TRUE (loud.loadFileAsData (bytes));
    ASSERT_TRUE (quiet.loadFileAsData (rest));
    // MP3 frames stand on their own, so two streams joined end to end play as one. A length worked
    // out from the first frame's 320 kbit/s and the file size comes out short, because the 64
    // kbit/s frames that follow need a fifth of the bytes for the same time.
    bytes.append (rest.getData(), rest.getSize());
    const auto source = temp.file ("src").getChildFile ("Loud start.mp3");
    source.getParentDirectory().createDirectory();
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));

    // The frames the reader plays, read in order from its start to where it
    // says they end, and its guess.
    auto formats = makeProgramAudioFormatManager();
    auto reader = createReaderForAudioFile (*formats, source, nullptr, ReaderLengthCheck::forStream);
    ASSERT_NE (reader, nullptr);
    // Taken before the first read, because the reader corrects lengthInSamples when it reaches the
    // real end.
    const int64_t guess = reader->lengthInSamples;
    int64_t frames = 0;
    juce::AudioBuffer<float> block (2, 4096);
    // The bound only matters if the reader never reports an end. At 64 kbit/s and 44100 Hz a byte
    // stands for about 5.5 samples, so 64 for each byte is far beyond the real length.
    for (; frames < source.getSize() * 64; frames += 4096)
    {
        ASSERT_TRUE (reader->read (&block, 0, 4096, frames, true, true));
        // This block reached past the end, so the length is now the true one. With 150000 frames,
        // the block starting at 147456 would end at 151552 and stop the loop, and the count is set
        // back to 150000.
        if (reader->lengthInSamples < frames + 4096)
        {
            frames = reader->lengthInSamples;
            break;
        }
    }
    // If the guess were not too short, the checks below could not tell which of the two lengths
    // the import used.
    ASSERT_LT (guess, frames);

    const auto id = library.importFile (source, {});
    ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
    const auto ms = juce::String ((int64_t) std::llround ((double) frames * 1000.0 / 44100.0));
    EXPECT_EQ (sql ("SELECT src_frames FROM cue_meta WHERE media_key='asset:" + id + "'"), juce::String (frames));
    EXPECT_EQ (sql ("SELECT duration_ms FROM media_assets WHERE id='" + id + "'"), ms);
    // DISTINCT folds the waveforms' durations into one value; a waveform with another duration
    // would add a second after a comma.
    EXPECT_EQ (sql ("SELECT group_concat(DISTINCT duration_ms) FROM media_waveforms WHERE media_asset_id='" + id + "'"), ms);
}

// A file that fails again unchanged keeps the copy set aside the first time:
// retrying it does not fill the disk. A changed file is set aside anew.
TEST_F (MediaLibraryImportTest, ARetriedRejectedFileIsSetAsideOnce)
{
    const auto source = temp.file ("retry/Bed.wav");
    source.getParentDirectory().createDirectory();
    ASSERT_TRUE (source.replaceWithText ("RIFX not a wave file"));

    test::LogCapture log;
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_TRUE (library.importFile (source, {}).isEmpty());
    // Path, size and modification time are unchanged between the attempts, so the later ones find
    // the first copy again.
    EXPECT_EQ (badMediaToday().getNumberOfChildFiles (juce::File::findFiles), 1);
    EXPECT_TRUE (badMediaToday().getChildFile ("Bed.wav").existsAsFile());
    // Each attempt is logged, even when it makes no new copy.
    EXPECT_EQ (log.linesStartingWith ("[library.import] rejected " + source.getFullPathName()).size(), 3);
    EXPECT_TRUE (assetFolders().isEmpty());

    // Changed (a new size): a second copy.
    ASSERT_TRUE (source.replaceWithText ("RIFX still not a wave file"));
    EXPECT_TRUE (library.importFile (source, {}).isEmpty());
    EXPECT_EQ (badMediaToday().getNumberOfChildFiles (juce::File::findFiles), 2);
    // The name Bed.wav is taken by the copy of the earlier content, which stays, so the changed
    // file becomes Bed2.wav.
    EXPECT_TRUE (badMediaToday().getChildFile ("Bed2.wav").existsAsFile());

    // A copy the operator deleted is set aside again.
    ASSERT_TRUE (badMediaToday().getChildFile ("Bed2.wav").deleteFile());
    EXPECT_TRUE (library.importFile (source, {}).isEmpty());
    // Two again: Bed.wav from the first content and a new copy of the changed file. The record of
    // a copy that is gone does not count as a copy.
    EXPECT_EQ (badMediaToday().getNumberOfChildFiles (juce::File::findFiles), 2);
}

// A copy set aside on an earlier day joins today's folder, as the prompt
// after the import says, instead of being copied again.
TEST_F (MediaLibraryImportTest, ACopyFromAnEarlierDayJoinsTodaysFolder)
{
    const auto source = temp.file ("retry/Jingle.wav");
    source.getParentDirectory().createDirectory();
    ASSERT_TRUE (source.replaceWithText ("RIFX not a wave file"));
    // A record is found by the source's path key, size and modification time in milliseconds, so
    // these must be taken the way the import takes them. Writing to the source after this point
    // would break the match.
    const RejectedSource identity { canonicalisePathKey (source.getFullPathName()), source.getSize(),
                                    source.getLastModificationTime().toMilliseconds() };
    const auto badMedia = library.getMediaRoot().getChildFile ("bad media");
    const auto earlier = badMedia.getChildFile ("2020-01-02/Jingle.wav");
    earlier.getParentDirectory().createDirectory();
    ASSERT_TRUE (source.copyFileTo (earlier));
    // With the copy and its record in place, the library is in the state an import on 2 January
    // 2020 would have left.
    ASSERT_TRUE (recordRejectedCopy (badMedia, identity, earlier));

    EXPECT_TRUE (library.importFile (source, {}).isEmpty());
    // The old copy is gone, so it was moved and not copied a second time.
    EXPECT_FALSE (earlier.exists());
    EXPECT_TRUE (badMediaToday().getChildFile ("Jingle.wav").existsAsFile());
    EXPECT_EQ (badMediaToday().getNumberOfChildFiles (juce::File::findFiles), 1);
    // The record has followed the file to today's folder; otherwise the next retry would look in
    // the old place and make another copy.
    EXPECT_EQ (findRecordedRejectedCopy (badMedia, identity, source.getSize()), badMediaToday().getChildFile ("Jingle.wav"));
}

// A record is only a hint: one that names anything but a copy of the right
// size in a day folder of "bad media" is ignored, and nothing it names moves.
TEST_F (MediaLibraryImportTest, ARecordNamingAnythingButACopyIsIgnored)
{
    const auto source = temp.file ("retry/Sting.wav");
    source.getParentDirectory().createDirectory();
    ASSERT_TRUE (source.replaceWithText ("RIFX not a wave file"));
    const RejectedSource identity { canonicalisePathKey (source.getFullPathName()), source.getSize(),
                                    source.getLastModificationTime().toMilliseconds() };
    const auto badMedia = library.getMediaRoot().getChildFile ("bad media");
    const auto outside = temp.file ("outside.wav");
    // This copy has the right size and content, so when a record names its full path, only its
    // place can rule it out.
    ASSERT_TRUE (source.copyFileTo (outside));
    const auto wrongSize = badMedia.getChildFile ("2020-01-02/Other.wav");
    wrongSize.getParentDirectory().createDirectory();
    // These are 18 bytes where the source has 20, so the size alone shows that this is no copy of
    // it.
    ASSERT_TRUE (wrongSize.replaceWithText ("a different length"));

    ASSERT_TRUE (recordRejectedCopy (badMedia, identity, wrongSize));
    // One real record is made so that the library chooses its file name. It is the only file in
    // .sources, so the first hit is the one to overwrite below.
    const auto record = badMedia.getChildFile (".sources").findChildFiles (juce::File::findFiles, false)[0];

    struct Case
    {
        const char* name;
        // Bytes and not a string, so that a record can hold invalid UTF-8.
        juce::MemoryBlock bytes;
    };
    const auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    // In the overlong case, C0 AE spells a full stop in two bytes, which UTF-8 forbids; the record
    // is 11 bytes of folder and slash, those 2, and 9 of name, so 22. The last record is far
    // longer than any file name the test uses.
    const Case cases[] = {
        { "a copy of another size", text ("2020-01-02/Other.wav") },
        { "a path out of the folder", text ("2020-01-02/../../../../outside.wav") },
        { "an absolute path", text (outside.getFullPathName()) },
        { "no day folder", text ("Other.wav") },
        { "not a day folder", text ("notaday/Other.wav") },
        { "a home folder", text ("~/outside.wav") },
        { "overlong UTF-8", juce::MemoryBlock ("2020-01-02/\xc0\xaeOther.wav", 22) },
        { "too long", text ("2020-01-02/" + juce::String::repeatedString ("x", 5000)) },
    };
    for (const auto& c : cases)
    {
        // Written anew in each round, since the import below sets a copy aside and makes a record
        // of that in turn.
        ASSERT_TRUE (record.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (findRecordedRejectedCopy (badMedia, identity, source.getSize()), juce::File()) << c.name;
        EXPECT_TRUE (library.importFile (source, {}).isEmpty()) << c.name;
        EXPECT_EQ (badMediaToday().getNumberOfChildFiles (juce::File::findFiles), 1) << c.name;
        // Today's folder is removed so that the next round starts from no copies and its count of
        // 1 means one new copy.
        ASSERT_TRUE (badMediaToday().deleteRecursively());
    }
    // Both files that the records named are still where they were, so no record caused a move.
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_TRUE (wrongSize.existsAsFile());
}

// A file far longer than the detail peaks hold at 150 bins a second (2 hours;
// 8 kHz mono 8-bit keeps it to 57.6 MB) imports with its whole length.
TEST_F (MediaLibraryImportTest, ATwoHourFileImportsWithItsWholeLength)
{
    constexpr int rate = 8000;
    constexpr int64_t seconds = 2 * 3600;
    const auto source = temp.file ("src/Two hours.wav");
    source.getParentDirectory().createDirectory();
    {
        // The enclosing block ends the writer's life before the import, since the WAVE header gets
        // its final sizes only when the writer finishes.
        auto stream = std::make_unique<juce::FileOutputStream> (source);
        ASSERT_TRUE (stream->openedOk());
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 1, 8, {}, 0));
        ASSERT_NE (writer, nullptr);
        // On success the writer owns the stream. Releasing it only after the null check means that
        // a failed createWriterFor leaves the stream with its owner here, and it is not deleted
        // twice.
        stream.release();
        // 400 Hz: whole cycles in each second, so the seconds join seamlessly.
        const auto second = test::makeSine (1, rate, rate, 400.0, 0.25f);
        // One second of audio is written 7200 times, so the whole file never has to be in memory.
        for (int64_t s = 0; s < seconds; ++s)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (second, 0, rate));
    }

    const auto id = library.importFile (source, {});
    ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
    // A sine of amplitude 0.25 peaks near -12 dBFS and its mean level lies 3 dB lower, near -15,
    // so the range leaves room for the loudness weighting.
    EXPECT_EQ (sql ("SELECT duration_ms, sample_rate, channels, lufs_db BETWEEN -20 AND -10 FROM media_assets WHERE id='" + id + "'"),
               "7200000|8000|1|1");
    // At 150 bins a second two hours would need 1,080,000 detail bins, so the detail stops at its
    // maximum and each bin covers more time. The duration stored beside it must still be the full
    // 7,200,000 ms.
    EXPECT_EQ (sql ("SELECT group_concat(resolution || ':' || bin_count || ':' || duration_ms, ',') FROM (SELECT * FROM media_waveforms WHERE media_asset_id='" + id + "' ORDER BY resolution)"),
               "detail:" + juce::String (kMaxWaveformDetailBins) + ":7200000,overview:2048:7200000,seeker:512:7200000");
    EXPECT_EQ (sql ("SELECT status, src_frames FROM cue_meta WHERE media_key='asset:" + id + "'"), "1|57600000");
    EXPECT_TRUE (library.isAssetCuePadReady (id));
    EXPECT_EQ (library.findAsset (id)->duration_ms, 7200000);
}

TEST_F (MediaLibraryImportTest, DigitalSilenceIsMeasuredAtTheFloor)
{
    // Silence is measured (-120 LUFS and dBTP), not unmeasurable: it imports.
    const auto silent = wav ("silence.wav", 1.0, 0.0f);
    const auto id = library.importFile (silent, {});
    ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
    EXPECT_EQ (sql ("SELECT lufs_db, true_peak_db FROM media_assets WHERE id='" + id + "'"), "-120.0|-120.0");
    // The cue data is finished as for any audible file, not left pending.
    EXPECT_EQ (count ("SELECT count(*) FROM cue_meta WHERE status = 1"), 1);
}

TEST_F (MediaLibraryImportTest, OnlyRegularFilesAreStaged)
{
    const auto fifo = temp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Opening a pipe without a writer for reading would block, /dev/zero never ends, and the last
    // entry is a folder. The kind of file therefore has to be settled before anything is read.
    for (const auto& source : { juce::File ("/dev/zero"), fifo, temp.path() })
    {
        const auto staged = library.stageImport (source, {}, {});
        EXPECT_FALSE (staged.ok) << source.getFullPathName();
        // Staging gives its own reason in the result, while importFile, called on the same source
        // below, reports a different text through lastError.
        EXPECT_EQ (staged.rejectionReason, "not a regular file: " + source.getFullPathName());
        EXPECT_FALSE (copyFileCancellable (source, temp.file ("copy.bin"), {}));
        EXPECT_TRUE (library.importFile (source, {}).isEmpty());
        EXPECT_TRUE (library.lastError().startsWith ("Source file does not exist: "));
    }
    EXPECT_TRUE (assetFolders().isEmpty());
    EXPECT_FALSE (copyFileCancellable (juce::File ("/dev/zero"), temp.file ("zero.bin"), {}));
}

TEST_F (MediaLibraryImportTest, CopyStopsAtTheSizeTheFileHadWhenStagingBegan)
{
    const auto source = temp.file ("grow.bin");
    source.replaceWithText (juce::String::repeatedString ("x", 1000000));
    const auto target = temp.file ("copy.bin");
    // The last argument is the size noted at the start; the bytes beyond it stand for what was
    // added later. Of 1,000,000 bytes only the first 300,000 arrive, and that still counts as
    // success.
    EXPECT_TRUE (copyFileCancellable (source, target, {}, 300000));
    EXPECT_EQ (target.getSize(), 300000);
}

TEST_F (MediaLibraryImportTest, CancelDuringCopyLeavesNoAssetFolder)
{
    const auto source = temp.file ("big.wav");
    // Three chunks long, so that the copy has to ask the token more than once.
    source.replaceWithText (juce::String::repeatedString ("y", 3 * kImportCopyChunkBytes));
    int asked = 0;
    // The first three questions are answered with no and the fourth with yes, so the cancellation
    // falls after the work has begun.
    const CancelToken token ([&] { return ++asked > 3; });

    const auto staged = library.stageImport (source, {}, token);
    EXPECT_FALSE (staged.ok);
    // Shows that the token did say yes. The content is not audio, so staging would fail without a
    // cancellation as well.
    EXPECT_GT (asked, 3);
    EXPECT_FALSE (staged.assetFolder.exists());
    EXPECT_TRUE (assetFolders().isEmpty());
}

TEST_F (MediaLibraryImportTest, MissingMediaRootStagesNothing)
{
    const auto source = wav ("a.wav", 0.5);
    library.getMediaRoot().deleteRecursively();
    EXPECT_FALSE (library.stageImport (source, {}, {}).ok);
    // A missing media root is refused, not made anew by staging.
    EXPECT_FALSE (library.getMediaRoot().exists());
}

TEST_F (MediaLibraryImportTest, DiscardDeletesReadOnlyCopiesButNeverAnExistingFile)
{
    const auto source = wav ("a.wav", 0.5);
    auto staged = library.stageImport (source, {}, {});
    ASSERT_TRUE (staged.ok);
    // The file and, on the next line, its folder lose their write permission. POSIX systems need
    // write permission on the folder to delete what is in it, so the discard has to restore it
    // first.
    staged.stagedFile.setReadOnly (true);
    ::chmod (staged.assetFolder.getFullPathName().toRawUTF8(), 0500);
    EXPECT_TRUE (MediaLibrary::discardStagedImport (staged));
    EXPECT_FALSE (staged.assetFolder.exists());
    // The discard clears ok in the object it is given, so the caller cannot take it for a usable
    // import afterwards.
    EXPECT_FALSE (staged.ok);

    // Staging a file in place makes no copy, so the file still belongs to the caller. Discarding
    // it returns false and deletes nothing.
    auto existing = library.stageExistingFile (source, "/pkg/a.wav", {}, {}, {}, {});
    ASSERT_TRUE (existing.ok);
    EXPECT_FALSE (MediaLibrary::discardStagedImport (existing));
    EXPECT_TRUE (source.existsAsFile());
    // The original source path is required, because the asset's key is made from it.
    EXPECT_FALSE (library.stageExistingFile (source, {}, {}, {}, {}, {}).ok);
}

TEST_F (MediaLibraryImportTest, ShortFileIsReadyButNotPadAssignable)
{
    const auto staged = library.stageImport (wav ("short.wav", 0.2), {}, {});
    ASSERT_TRUE (staged.ok);
    // Class 2 is a complete analysis; the large MP3 test shows 1 for a deferred one and 0 for an
    // invalid one. Being admitted does not make a file fit for a pad: 0.2 seconds is too short and
    // 0.3 is enough.
    EXPECT_EQ (staged.admissionClass(), 2);
    EXPECT_FALSE (staged.isCuePadAssignable());
    const auto longer = library.stageImport (wav ("long.wav", 0.3), {}, {});
    EXPECT_TRUE (longer.isCuePadAssignable());
    // Neither import is committed, so the test has to remove the staged copies itself.
    MediaLibrary::discardStagedFiles (staged);
    MediaLibrary::discardStagedFiles (longer);
}

TEST_F (MediaLibraryImportTest, EarlierCommitOfTheSameSourceWins)
{
    const auto source = wav ("a.wav", 0.5);
    const auto first = library.stageImport (source, {}, {});
    // Staging does not reserve the source: nothing is in the database yet, so both attempts
    // succeed and each has its own folder. The conflict is settled at the commit.
    const auto second = library.stageImport (source, {}, {});
    ASSERT_TRUE (first.ok && second.ok);
    const auto id = library.commitStagedImport (first);
    // The losing commit returns the id of the asset that is already there, so its caller gets a
    // usable result, and it deletes its own folder but not the winner's.
    EXPECT_EQ (library.commitStagedImport (second), id);
    EXPECT_FALSE (second.assetFolder.exists());
    EXPECT_TRUE (first.stagedFile.existsAsFile());
}

// Each statement of the commit fails in turn (a trigger aborts it): nothing of
// the import may remain.
TEST_F (MediaLibraryImportTest, FailingAnyCommitStatementLeavesNothingBehind)
{
    struct Case
    {
        const char* trigger;
        const char* error;
    };
    // The WHEN clauses tell apart statements that write to the same table. The rows follow the
    // order of the commit, so each case has more earlier work to undo than the one before.
    const Case cases[] = {
        { "BEFORE INSERT ON media_assets", "media asset insert failed: " },
        { "BEFORE INSERT ON media_variants WHEN NEW.variant_type = 'source_reference'", "source variant insert failed: " },
        { "BEFORE INSERT ON media_variants WHEN NEW.variant_type = 'original_copy'", "original variant insert failed: " },
        { "BEFORE INSERT ON media_waveforms WHEN NEW.resolution = 'overview'", "waveform insert failed: " },
        { "BEFORE INSERT ON media_waveforms WHEN NEW.resolution = 'seeker'", "waveform insert failed: " },
        { "BEFORE INSERT ON media_waveforms WHEN NEW.resolution = 'detail'", "waveform insert failed: " },
        { "BEFORE INSERT ON cue_meta", "cue_meta publish failed: " },
    };
    const auto source = wav ("a.wav", 0.5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.trigger);
        // SQLite lets a connection switch triggers off, and one that did not fire would let the
        // commit succeed.
        ASSERT_TRUE (library.getDatabase().setTriggersEnabled (true));
        // ABORT undoes only the statement that failed and leaves the transaction open, so the rows
        // written before it vanish only if the commit rolls back itself.
        ASSERT_TRUE (library.getDatabase().exec (juce::String ("CREATE TRIGGER fail_it ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        const auto staged = library.stageImport (source, {}, {});
        ASSERT_TRUE (staged.ok);
        EXPECT_TRUE (library.commitStagedImport (staged).isEmpty());
        EXPECT_TRUE (library.lastError().startsWith (c.error)) << library.lastError();
        EXPECT_TRUE (library.lastError().contains ("refused"));
        for (const char* table : { "media_assets", "media_variants", "media_waveforms", "cue_meta" })
            EXPECT_EQ (count (juce::String ("SELECT count(*) FROM ") + table), 0) << table;
        EXPECT_TRUE (library.getAssets().empty());
        // The cache has its own index by source path. An entry left there would make the next
        // import of this file return an asset that does not exist.
        EXPECT_EQ (library.findAssetBySourcePathKey (staged.sourcePathKey), nullptr);
        EXPECT_FALSE (staged.assetFolder.exists());
        // The next case creates a trigger of the same name, and the import after the loop must run
        // without one.
        ASSERT_TRUE (library.getDatabase().exec ("DROP TRIGGER fail_it;"));
    }
    // And the same file then imports.
    EXPECT_TRUE (library.importFile (source, {}).isNotEmpty()) << library.lastError();
}

TEST_F (MediaLibraryImportTest, FolderImportTakesSupportedDirectChildren)
{
    const auto folder = temp.file ("drop");
    folder.createDirectory();
    ASSERT_TRUE (test::writeWav (folder.getChildFile ("a.wav"), test::makeSine (1, 24000, 48000.0, 440.0, 0.5f), 48000.0, 16));
    // Only the last extension counts, so this name is taken as a WAVE file.
    ASSERT_TRUE (test::writeWav (folder.getChildFile ("b.AIFF.wav"), test::makeSine (1, 24000, 48000.0, 660.0, 0.5f), 48000.0, 16));
    folder.getChildFile ("notes.txt").replaceWithText ("n");
    folder.getChildFile ("sub").createDirectory();
    // A supported file one level down, which must not be counted: the import does not go into
    // subfolders.
    ASSERT_TRUE (test::writeWav (folder.getChildFile ("sub/c.wav"), test::makeSine (1, 24000, 48000.0, 440.0, 0.5f), 48000.0, 16));

    auto counts = library.importFolder (folder);
    EXPECT_EQ (counts.imported, 2);
    EXPECT_EQ (counts.alreadyPresent, 0);
    EXPECT_EQ (counts.failed, 0);
    // Each imported asset is stamped with the folder it came from.
    EXPECT_EQ (library.findAsset (library.getAssets().front().id)->parent_folder_path, folder.getFullPathName());
    counts = library.importFolder (folder);
    EXPECT_EQ (counts.imported, 0);
    // Files already in the library are counted apart, so a second run over the same folder reports
    // neither new imports nor failures.
    EXPECT_EQ (counts.alreadyPresent, 2);

    counts = library.importFolder (folder.getChildFile ("a.wav"));
    // A plain file in place of a folder gives counts of zero, the same as an empty folder would,
    // so lastError is what tells them apart.
    EXPECT_EQ (counts.imported + counts.alreadyPresent + counts.failed, 0);
    EXPECT_EQ (library.lastError(), "Not a directory: " + folder.getChildFile ("a.wav").getFullPathName());
}

TEST_F (MediaLibraryImportTest, RegisteredFileStaysInPlaceAndIsReferencedTwice)
{
    const auto local = wav ("store/pkg.wav", 1.0);
    // The first path is where the audio lies now and the second is where it came from; the second
    // makes the key for finding duplicates. The title is the given name without its extension.
    const auto id = library.registerExistingFile (local, "/orig/Song.wav", "", "Song.wav", "");
    ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
    EXPECT_EQ (library.findAsset (id)->title, "Song");
    // The local file itself is recorded as the copy, at its path outside the media root, so
    // nothing was copied.
    EXPECT_EQ (sql ("SELECT group_concat(variant_type || '=' || file_path, ',') FROM media_variants"),
               "source_reference=/orig/Song.wav,original_copy=" + local.getFullPathName());
    EXPECT_EQ (sql ("SELECT count(*) FROM media_waveforms"), "3");
    EXPECT_TRUE (library.isAssetCuePadReady (id));
    // A different local file with the same original path gives the first asset's id, since the key
    // comes from the original path and not from the audio.
    EXPECT_EQ (library.registerExistingFile (wav ("store/other.wav", 1.0), "/orig/Song.wav", {}, {}, {}), id);

    // The empty id and the unknown one are passed over without stopping the run, and only the
    // asset really removed is counted.
    EXPECT_EQ (library.removeAssetsDeletingFiles ({ "", "media_000000000000", id }), 1);
    EXPECT_TRUE (library.getAssets().empty());

    EXPECT_TRUE (library.registerExistingFile (local, {}, {}, {}, {}).isEmpty());
    EXPECT_EQ (library.lastError(), "originalSourcePath is required for registerExistingFile");
}

// A sparse MP3 of 300,000,000 bytes: a real first frame, then holes.
TEST_F (MediaLibraryImportTest, LargeMp3IsAdmittedDeferredWithPendingMeta)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    const auto mp3 = temp.file ("large.mp3");
    ASSERT_TRUE (test::runFfmpeg ({ "-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100", "-c:a", "libmp3lame", "-b:a", "128k", mp3.getFullPathName() }));
    // Truncating to a larger size extends the file with a hole that reads as zeros, so it takes up
    // little disk space where the file system supports sparse files.
    ASSERT_EQ (::truncate (mp3.getFullPathName().toRawUTF8(), 300000000), 0);

    int ready = 0;
    library.setReadinessListener ([&] (const juce::String&) { ++ready; });
    const auto staged = library.stageImport (mp3, {}, {});
    ASSERT_TRUE (staged.ok);
    EXPECT_TRUE (staged.deferredAnalysis);
    // Analysis is put off for a file of this size, so the length is not known yet. The class is 1,
    // and the asset cannot go on a pad.
    EXPECT_EQ (staged.durationMs, 0);
    EXPECT_EQ (staged.admissionClass(), 1);
    EXPECT_FALSE (staged.isCuePadAssignable());

    const auto id = library.commitStagedImport (staged);
    ASSERT_TRUE (id.isNotEmpty()) << library.lastError();
    // The commit succeeds, but the listener stays silent because the asset is not ready: its cue
    // data has status 0 and there are no waveforms.
    EXPECT_EQ (ready, 0);
    EXPECT_EQ (sql ("SELECT status FROM cue_meta WHERE media_key='asset:" + id + "'"), "0");
    EXPECT_EQ (count ("SELECT count(*) FROM media_waveforms"), 0);

    // A re-probe that disagrees with the reader's rate rejects it.
    auto other = library.stageExistingFile (mp3, "/x/large2.mp3", {}, {}, {}, {});
    // The file was encoded at 44100 Hz, so this rate contradicts it. The class falls from 1 to 0
    // and the commit refuses the import.
    other.sampleRate = 48000;
    EXPECT_EQ (other.admissionClass(), 0);
    EXPECT_TRUE (library.commitStagedImport (other).isEmpty());
    EXPECT_EQ (library.lastError(), "invalid deferred analysis import");
    // The refused import was staged in place, so its clean-up must leave the file alone.
    EXPECT_TRUE (mp3.existsAsFile());
}
} // namespace
} // namespace plinova
