// The stream of a cue's rest: the stream decoder gives what the whole decode
// gives, and a head followed by its stream is the cue without a seam.

#include "CacheTestAudio.h"

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/FlacTestFiles.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/SampleBuffer.h"
#include "residency/CueDecoder.h"
#include "residency/CueStreamDecoder.h"
#include "residency/HotStartHead.h"
#include "residency/TailStreamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace plinova::test
{
namespace
{
// frames is counted at fileRate, not at the 48000 Hz these tests decode to: 44100 * 3 frames in
// the file come out as 144000.
struct StreamCase
{
    const char* name;
    int channels;
    double fileRate;
    int frames;
};

// These cover a file that needs no resampling, two resampling ratios, one channel given out as
// two, and six channels read as two.
const StreamCase streamCases[] = {
    { "same rate", 2, 48000.0, 48000 * 3 },
    { "resampled", 2, 44100.0, 44100 * 3 },
    { "mono resampled", 1, 22050.0, 22050 * 3 },
    { "six channels", 6, 48000.0, 48000 * 2 },
};

// Frames [from, to) of channel `ch` of a stream read in uneven steps.
std::vector<float> readAll (CueStreamDecoder& decoder, int channel)
{
    std::vector<float> out;
    std::vector<float> l (1200), r (1200);
    // The step goes 1, 132, 263 and so on up to 1049, then 1049 % 997 + 131 = 183, so reads keep
    // ending at new places. It can be at most 996 + 131 = 1127, which fits the buffers of 1200.
    for (int step = 1;; step = step % 997 + 131)
    {
        const int got = decoder.read (l.data(), r.data(), step);
        // Right only for a decoder that is read directly, where nothing read means the end. A
        // TailStream can give 0 because its filling thread is behind, which is why drain asks
        // isOver.
        if (got <= 0)
            break;
        const auto& source = channel == 0 ? l : r;
        out.insert (out.end(), source.begin(), source.begin() + got);
    }
    return out;
}

// Counts the samples that differ by more than the tolerance, so the default of 0 asks for equal
// values. Both arrays are read up to count, so callers check the lengths first.
int mismatches (const float* a, const float* b, int count, float tolerance = 0.0f)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += std::abs (a[i] - b[i]) > tolerance ? 1 : 0;
    return n;
}

// Reads what the stream has until it is over; the frames read. The left and
// right channels go to `left` and `right` when given.
int64_t drain (TailStream& stream, std::vector<float>* left = nullptr, std::vector<float>* right = nullptr)
{
    int64_t frames = 0;
    std::vector<float> l (4096), r (4096);
    // The stream is filled on another thread, so a read of 0 frames may only mean that nothing is
    // ready yet. Each round takes what is there and then asks isOver. This is an EXPECT because an
    // ASSERT cannot return from a function that gives a value; after a timeout the frames read so
    // far are returned.
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        for (int got; (got = stream.read (l.data(), r.data(), 4096)) > 0;)
        {
            frames += got;
            if (left != nullptr)
                left->insert (left->end(), l.begin(), l.begin() + got);
            if (right != nullptr)
                right->insert (right->end(), r.begin(), r.begin() + got);
        }
        return stream.isOver();
    }));
    return frames;
}
} // namespace

TEST (CueStreamDecoder, GivesWhatTheWholeDecodeGivesInAnySteps)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    for (const auto& tc : streamCases)
    {
        const auto file = folder.file (juce::String (tc.name).replaceCharacter (' ', '-') + ".wav");
        ASSERT_TRUE (writeToneWav (file, tc.channels, tc.fileRate, tc.frames)) << tc.name;
        const auto whole = decodeFullBuffer (*formats, file, 48000.0);
        ASSERT_NE (whole, nullptr) << tc.name;

        for (const int channel : { 0, 1 })
        {
            // readAll runs a decoder to its end, so each channel needs a new one. The range from 0
            // to tc.frames is in the file's own frames, while the output is counted at 48000 Hz.
            CueStreamDecoder decoder (createReaderForAudioFile (*formats, file), 48000.0, 0, tc.frames);
            const auto streamed = readAll (decoder, channel);
            ASSERT_EQ ((int) streamed.size(), whole->audio.getNumSamples()) << tc.name;
            EXPECT_EQ (mismatches (streamed.data(), whole->audio.getReadPointer (channel), (int) streamed.size()), 0)
                << tc.name << " channel " << channel;
        }
    }
}

TEST (TailStreamer, AHeadFollowedByItsStreamIsTheWholeCue)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    // One streamer serves all the cases, so the count at the end also shows whether a stream of an
    // earlier case was left behind.
    TailStreamer streamer;
    for (const auto& tc : streamCases)
    {
        const auto file = folder.file (juce::String (tc.name).replaceCharacter (' ', '-') + ".wav");
        ASSERT_TRUE (writeToneWav (file, tc.channels, tc.fileRate, tc.frames)) << tc.name;
        const auto whole = decodeFullBuffer (*formats, file, 48000.0);
        // At most 24000 frames, half a second. The shortest case lasts 2 s, so there is a rest for
        // the stream to give.
        auto head = decodeHeadBuffer (*formats, file, 48000.0, 48000 / 2, 0, -1, 0.0);
        ASSERT_NE (head, nullptr) << tc.name;
        const int headFrames = head->audio.getNumSamples();

        // The stream begins where the given head ends, so the trim values have to be those the
        // head was decoded with, or the two would not join.
        auto* stream = streamer.open (file, *head, 0, -1);
        ASSERT_NE (stream, nullptr);
        std::vector<float> cue (head->audio.getReadPointer (0), head->audio.getReadPointer (0) + headFrames);
        std::vector<float> l (4096), r (4096);
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            for (int got; (got = stream->read (l.data(), r.data(), 4096)) > 0;)
                cue.insert (cue.end(), l.begin(), l.begin() + got);
            return stream->isOver();
        })) << tc.name;
        // Asked before the release, since after that the streamer may free the stream at any time.
        EXPECT_FALSE (stream->hasFailed()) << tc.name;
        TailStream::release (stream);

        ASSERT_EQ ((int) cue.size(), whole->audio.getNumSamples()) << tc.name;
        // The head is resampled on its own, so its last few frames may differ
        // from the whole decode's by a hair; from there on they are the same.
        EXPECT_EQ (mismatches (cue.data(), whole->audio.getReadPointer (0), (int) cue.size(), 1.0e-4f), 0) << tc.name;
        // Past the head no tolerance is given. The stream must hold the very values the whole
        // decode has at the same place, as if it had been resampled from the start of the file.
        EXPECT_EQ (mismatches (cue.data() + headFrames, whole->audio.getReadPointer (0, headFrames), (int) cue.size() - headFrames),
                   0)
            << tc.name;
    }
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streamer.openCount() == 0; })) << "streams nobody holds are freed";
}

// A FLAC cue's stream opens without a walk of the file: its length is the
// header's, or where the header gives none not known (no more than the
// file's bytes could hold). Whatever the file claims, the head and the
// stream together end exactly where the frames end (files made to claim
// more than their frames hold, files whose frames' numbers jump on or back
// or start far on), and a real file whose STREAMINFO gives no total plays
// to its very end.
TEST (TailStreamer, AFlacCuesStreamEndsWhereItsFramesEnd)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    TailStreamer streamer;
    struct Case
    {
        const char* name;
        Bytes bytes;
        int64_t frames; // what libFLAC's decode takes
    };
    std::vector<Case> cases;
    // The expected count comes from libFLAC's decode of the same bytes and not from the header,
    // which in these files may claim something else.
    for (const auto& forged : forgedFlacFiles())
        cases.push_back ({ forged.name, forged.bytes, decodeWithLibFlac (forged.bytes).frames });
    // Checked before the real file is added: afterwards the list could not be empty, and a missing
    // forged set would go unnoticed.
    ASSERT_FALSE (cases.empty());
    // Five seconds and 123 frames, so a stream that stops at a whole second comes out short.
    constexpr int64_t realFrames = kForgedFlacRate * 5 + 123;
    const auto real = streamedFlacFile (Signal::music, realFrames);
    ASSERT_FALSE (real.bytes.empty());
    cases.push_back ({ "streamed.flac", real.bytes, realFrames });
    // Made from the real file, so each must give the real file's count whatever its frame numbers
    // say.
    for (const auto& jumped : makeJumpedFlacFiles (real, kForgedFlacBlock))
        cases.push_back ({ jumped.name, jumped.bytes, realFrames });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        // Decoded at the rate that realFrames is counted in. Frame counts are compared one to one
        // below, which resampling would upset.
        auto head = decodeHeadBuffer (*formats, file, kForgedFlacRate, kForgedFlacRate / 2, 0, -1, 0.0, nullptr,
                                      HeadLengthWalk::headOnly);
        ASSERT_NE (head, nullptr);
        auto* stream = streamer.open (file, *head, 0, -1);
        ASSERT_NE (stream, nullptr);
        // Head and rest have to add up, so a frame lost at the join, or given twice, shows in the
        // sum.
        const int64_t frames = head->audio.getNumSamples() + drain (*stream);
        EXPECT_FALSE (stream->hasFailed());
        TailStream::release (stream);
        EXPECT_EQ (frames, c.frames);
    }
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streamer.openCount() == 0; }));
}

TEST (TailStreamer, TheStreamEndsAtTheTrimEndAndAnUnreadableFileEndsItAsFailed)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeToneWav (file, 2, 48000.0, 48000 * 4));
    auto head = decodeHeadBuffer (*formats, file, 48000.0, 24000, 1000, 3000, 0.0);
    ASSERT_NE (head, nullptr);

    TailStreamer streamer;
    auto* trimmed = streamer.open (file, *head, 1000, 3000);
    // open gives a stream even when the file is not there, and the failure shows later through
    // hasFailed. The head comes from the other file and only tells the stream where to begin.
    auto* gone = streamer.open (folder.file ("gone.wav"), *head, 1000, 3000);
    std::vector<float> l (4096), r (4096);
    int64_t frames = 0;
    // trimmed has to be read before it can get to its end, while gone is over without a single
    // read. Both are waited for together, so a missing file must not keep the other stream from
    // playing.
    ASSERT_TRUE (runMessageLoopUntil ([&] {
        for (int got; (got = trimmed->read (l.data(), r.data(), 4096)) > 0;)
            frames += got;
        return trimmed->isOver() && gone->isOver();
    }));
    // From 1.5 s (the head's end) to the trim end at 3 s.
    EXPECT_EQ (frames, 48000 + 24000);
    EXPECT_FALSE (trimmed->hasFailed());
    EXPECT_TRUE (gone->hasFailed());
    TailStream::release (trimmed);
    TailStream::release (gone);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streamer.openCount() == 0; }));
}

TEST (TailStreamer, ALoopedCuesStreamGivesTheRestAfterItsHeadAgainForEachLap)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    TailStreamer streamer;
    struct Case
    {
        const char* name;
        double fileRate;
        int trimStartMs;
        int trimEndMs;
    };
    // After the half-second head the first case has 2.5 s left, 120000 frames. The second has 2.5
    // - 0.25 - 0.5 = 1.75 s, 84000 frames, and shows that a lap starts again at the head's end
    // rather than at the start of the file or the trim.
    for (const auto& tc : { Case { "same rate", 48000.0, 0, -1 }, Case { "resampled and trimmed", 44100.0, 250, 2500 } })
    {
        const auto file = folder.file (juce::String (tc.name).replaceCharacter (' ', '-') + ".wav");
        ASSERT_TRUE (writeToneWav (file, 2, tc.fileRate, (int) tc.fileRate * 3)) << tc.name;
        auto head = decodeHeadBuffer (*formats, file, 48000.0, 24000, tc.trimStartMs, tc.trimEndMs, 0.0);
        ASSERT_NE (head, nullptr) << tc.name;

        // What the stream of the cue gives once, without a loop.
        auto* once = streamer.open (file, *head, tc.trimStartMs, tc.trimEndMs);
        std::vector<float> rest;
        std::vector<float> l (4096), r (4096);
        ASSERT_TRUE (runMessageLoopUntil ([&] {
            for (int got; (got = once->read (l.data(), r.data(), 4096)) > 0;)
                rest.insert (rest.end(), l.begin(), l.begin() + got);
            return once->isOver();
        })) << tc.name;
        TailStream::release (once);
        // An empty rest would equal empty laps, and the comparison below would prove nothing.
        ASSERT_GT (rest.size(), 0u) << tc.name;

        // Looped: the same, lap after lap, each ending at a mark the reader
        // stops at until it goes past.
        auto* looped = streamer.open (file, *head, tc.trimStartMs, tc.trimEndMs, true);
        for (int lap = 0; lap < 3; ++lap)
        {
            std::vector<float> heard;
            ASSERT_TRUE (runMessageLoopUntil ([&] {
                // At a lap's end reads give 0 until passLapEnd is called, so heard cannot run on
                // into the next lap. atLapEnd tells this stop from a filling thread that is merely
                // behind.
                for (int got; (got = looped->read (l.data(), r.data(), 4096)) > 0;)
                    heard.insert (heard.end(), l.begin(), l.begin() + got);
                return looped->atLapEnd();
            })) << tc.name << " lap " << lap;
            // The end of a lap is not the end of the stream. A reader that waits for isOver, as
            // drain does, would not get past a looped stream.
            EXPECT_FALSE (looped->isOver()) << tc.name;
            ASSERT_EQ (heard.size(), rest.size()) << tc.name << " lap " << lap;
            EXPECT_EQ (mismatches (heard.data(), rest.data(), (int) rest.size()), 0) << tc.name << " lap " << lap;
            looped->passLapEnd();
        }
        // Let go in the middle of its loop: the stream is freed because nobody holds it, not
        // because it has run out.
        TailStream::release (looped);
    }
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streamer.openCount() == 0; })) << "streams nobody holds are freed";
}

TEST (TailStreamer, AClosedGateKeepsTheStreamEmptyUntilItOpens)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeToneWav (file, 2, 48000.0, 48000 * 2));
    auto head = decodeHeadBuffer (*formats, file, 48000.0, 24000, 0, -1, 0.0);
    ASSERT_NE (head, nullptr);

    TailStreamer streamer;
    std::atomic<bool> open { false };
    std::atomic<int> turns { 0 };
    // Set before open, so that the first fill already asks it. The filling thread calls the gate
    // while the test waits, hence the atomics.
    streamer.setFillGate ([&] { ++turns; return open.load(); });
    auto* stream = streamer.open (file, *head, 0, -1);
    // The gate has refused more than three times by then, so the zero below means that it held the
    // filling back and not that the thread had yet to start.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return turns.load() > 3; }));
    EXPECT_EQ (stream->framesWritten(), 0);
    open = true;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return stream->framesWritten() > 0; }));
    TailStream::release (stream);
}
} // namespace plinova::test

namespace plinova::test
{
namespace
{
enum class FileChange
{
    cut,      // cut short in place
    deleted,  // the path names no file any more
    replaced, // another, shorter file is moved in under the name
};

// extension is used twice: writeToneAs picks the encoder by it, and the test adds it to the file
// name after a dot, so it is given without one.
struct ChangedFileCase
{
    const char* name;
    const char* extension;
    FileChange change;
};

// The tone as a file of the case's format; false when it cannot be made here
// (MP3 and AAC need ffmpeg).
bool writeToneAs (const juce::File& file, const juce::File& wav, const ChangedFileCase& tc)
{
    const juce::String extension (tc.extension);
    if (extension == "wav")
        return wav.copyFileTo (file);
    if (extension == "aiff")
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        juce::AiffAudioFormat aiff;
        return writeAudioFile (aiff, file, audio, reader->sampleRate, 16);
    }
    // The && keeps ffmpeg from being started where there is none. The caller turns the false into
    // a failure with a message.
    if (extension == "mp3")
        return ffmpegAvailable() && runFfmpeg ({ "-i", wav.getFullPathName(), "-c:a", "libmp3lame", "-b:a", "192k", file.getFullPathName() });
    // +faststart puts the MP4 index at the front of the file. Cutting off the end then removes
    // audio but leaves the index; with the index at the end, the cut file could not be opened at
    // all.
    if (extension == "m4a")
        return ffmpegAvailable()
            && runFfmpeg ({ "-i", wav.getFullPathName(), "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", file.getFullPathName() });
    // ADTS is a bare run of AAC frames, each with its own small header and no index for the file,
    // so a cut here meets a different reader situation from the m4a case.
    if (extension == "aac")
        return ffmpegAvailable() && runFfmpeg ({ "-i", wav.getFullPathName(), "-c:a", "aac", "-b:a", "192k", "-f", "adts", file.getFullPathName() });
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    // flac and ogg are what is left. An extension not handled above would also be written as Ogg
    // Vorbis.
    return extension == "flac" ? writeFlac (file, audio, reader->sampleRate) : writeOggVorbis (file, audio, reader->sampleRate);
}
} // namespace

TEST (TailStreamer, AFileCutWhileItStreamsEndsTheStreamWhereTheFileNowEndsWithOneLine)
{
    const ChangedFileCase cases[] = {
        { "cut wav", "wav", FileChange::cut },
        { "cut aiff", "aiff", FileChange::cut },
        { "cut flac", "flac", FileChange::cut },
        { "cut ogg", "ogg", FileChange::cut },
        { "cut mp3", "mp3", FileChange::cut },
        { "cut m4a", "m4a", FileChange::cut },
        { "cut aac", "aac", FileChange::cut },
        // The open file is as it was: the stream plays it to its end.
        { "deleted wav", "wav", FileChange::deleted },
        { "replaced wav", "wav", FileChange::replaced },
        { "deleted aiff", "aiff", FileChange::deleted },
        { "replaced aiff", "aiff", FileChange::replaced },
        { "deleted flac", "flac", FileChange::deleted },
        { "replaced flac", "flac", FileChange::replaced },
        { "deleted ogg", "ogg", FileChange::deleted },
        { "replaced ogg", "ogg", FileChange::replaced },
        { "deleted mp3", "mp3", FileChange::deleted },
        { "replaced mp3", "mp3", FileChange::replaced },
        { "deleted m4a", "m4a", FileChange::deleted },
        { "replaced m4a", "m4a", FileChange::replaced },
        { "deleted aac", "aac", FileChange::deleted },
        { "replaced aac", "aac", FileChange::replaced },
    };
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    constexpr double rate = 48000.0;
    constexpr int seconds = 12;
    const auto wav = folder.file ("tone.wav");
    // At 44100 Hz, so the stream is resampled and its end has to be right after resampling too.
    // Twelve seconds leave room for a cut that lies beyond what the full ring has already taken.
    ASSERT_TRUE (writeToneWav (wav, 2, 44100.0, 44100 * seconds, 0.3f));
    // Shorter than what the stream has read when this is moved in, so a stream that turned to the
    // new file could not reach the old length.
    const auto shortWav = folder.file ("short.wav");
    ASSERT_TRUE (writeToneWav (shortWav, 2, 44100.0, 44100 * 2));

    for (const auto& tc : cases)
    {
        const auto file = folder.file (juce::String (tc.name).replaceCharacter (' ', '-') + "." + tc.extension);
        if (! writeToneAs (file, wav, tc))
        {
            // Recorded without leaving the test, so one format that cannot be made does not keep
            // the others from running.
            ADD_FAILURE() << tc.name << ": the file could not be made" << (ffmpegAvailable() ? "" : " (no ffmpeg here)");
            continue;
        }
        // Decoded before the file changes. After a delete or a replace the path no longer leads to
        // this audio.
        const auto uncut = decodeFullBuffer (*formats, file, rate);
        ASSERT_NE (uncut, nullptr) << tc.name;
        auto head = decodeHeadBuffer (*formats, file, rate, 24000, 0, -1, 0.0);
        ASSERT_NE (head, nullptr) << tc.name;

        // New for each case, so the lines counted below belong to this case alone.
        LogCapture logs;
        TailStreamer streamer;
        auto* stream = streamer.open (file, *head, 0, -1);
        ASSERT_NE (stream, nullptr) << tc.name;
        // The ring full, the file read to about 3.2 s of its 12: then it changes.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return stream->freeFrames() < TailStreamer::fillFrames; })) << tc.name;
        const auto path = std::filesystem::path (file.getFullPathName().toStdString());
        // Taken while the file is whole. At an even byte rate six tenths of 12 s is about 7.2 s:
        // past the 3.2 s already read, so the stream does meet the cut, and about 4.8 s short of
        // the old end, which leaves room for the 4 s asked for below.
        const auto cutSize = (std::uintmax_t) (file.getSize() * 6 / 10);
        // resize_file shortens the very file the stream has open. Deleting or renaming only
        // changes what the name leads to, and on POSIX systems an open file keeps its content. The
        // two kinds of change therefore expect different ends.
        if (tc.change == FileChange::cut)
            std::filesystem::resize_file (path, cutSize);
        else if (tc.change == FileChange::deleted)
            ASSERT_TRUE (file.deleteFile()) << tc.name;
        else
        {
            // A new file of the same kind moved in under the name, as a copy
            // or a sync tool puts one in place.
            const auto other = folder.file ("other-" + file.getFileName());
            ASSERT_TRUE (writeToneAs (other, shortWav, tc)) << tc.name;
            // The rename swaps the name over to the new file without writing into the old one,
            // which the stream still has open.
            std::filesystem::rename (std::filesystem::path (other.getFullPathName().toStdString()), path);
        }

        std::vector<float> left, right;
        const int headFrames = head->audio.getNumSamples();
        const auto heard = headFrames + drain (*stream, &left, &right);
        EXPECT_FALSE (stream->hasFailed()) << tc.name;
        TailStream::release (stream);
        const auto cutLines = logs.linesStartingWith ("[hotstart] stream ended reason=file-cut path=" + file.getFileName());
        if (tc.change != FileChange::cut)
        {
            // Every frame of the file as it was opened.
            ASSERT_EQ (heard, uncut->audio.getNumSamples()) << tc.name;
            // left and right hold only what came after the head, so they are compared from
            // headFrames on.
            EXPECT_EQ (mismatches (left.data(), uncut->audio.getReadPointer (0, headFrames), (int) left.size()), 0) << tc.name;
            EXPECT_EQ (mismatches (right.data(), uncut->audio.getReadPointer (1, headFrames), (int) right.size()), 0) << tc.name;
            EXPECT_EQ (cutLines.size(), 0) << tc.name;
            continue;
        }
        // Where the whole decode of the file as it is now ends, to the
        // frame, and well before the length its header gives.
        const auto cut = decodeFullBuffer (*formats, file, rate);
        ASSERT_NE (cut, nullptr) << tc.name;
        // heard includes the head, so it is measured from the cue's start, as the whole decode is.
        EXPECT_EQ (heard, cut->audio.getNumSamples()) << tc.name;
        EXPECT_LT (heard, uncut->audio.getNumSamples() - (int64_t) rate * 4) << tc.name;
        // One line however many reads meet the cut. The captured log is added to the message
        // because the count alone would not show what was logged instead.
        ASSERT_EQ (cutLines.size(), 1) << tc.name << "\n" << logs.lines().joinIntoString ("\n");
        // The cue's length where it ended, its head counted once.
        EXPECT_TRUE (cutLines[0].endsWith (" seconds=" + juce::String ((double) heard / rate, 1))) << tc.name << ": " << cutLines[0];
    }
}

TEST (TailStreamer, AStreamWhoseReadsStallHoldsUpNoOtherStream)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto stalling = folder.file ("share.wav");
    const auto local = folder.file ("local.wav");
    ASSERT_TRUE (writeToneWav (stalling, 2, 48000.0, 48000 * 3));
    ASSERT_TRUE (writeToneWav (local, 2, 48000.0, 48000 * 3));
    // One head serves both streams, since the two files are written with the same arguments and
    // differ only in name.
    auto head = decodeHeadBuffer (*formats, local, 48000.0, 24000, 0, -1, 0.0);
    ASSERT_NE (head, nullptr);

    // Every read of the share's file hangs until the share comes back.
    std::atomic<bool> shareHangs { true };
    std::atomic<int> hung { 0 };
    TailStreamer streamer;
    // The hook is called on the thread that fills a stream, ahead of its read, and lets files
    // other than the share's through. The share's first read already hangs, so held has nothing
    // written.
    streamer.setReadHook ([&] (const juce::File& file) {
        if (file != stalling)
            return;
        ++hung;
        while (shareHangs.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    auto* held = streamer.open (stalling, *head, 0, -1);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return hung.load() > 0; }));
    auto* other = streamer.open (local, *head, 0, -1);

    // Runs while the share still hangs, so it could not pass if one thread filled the streams in
    // turn. After the head 144000 - 24000 = 120000 frames are left.
    EXPECT_EQ (drain (*other), 48000 * 3 - 24000) << "the other stream plays to its end";
    EXPECT_EQ (held->framesWritten(), 0);
    // Has to come before held is drained, since until then its thread cannot leave the hook and
    // nothing would arrive.
    shareHangs = false;
    EXPECT_EQ (drain (*held), 48000 * 3 - 24000) << "the stalled one goes on once its reads do";
    TailStream::release (held);
    TailStream::release (other);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return streamer.openCount() == 0; }));
}

TEST (TailStreamer, ItsEndLeavesAThreadWhoseReadStallsToEndOnItsOwn)
{
    TempFolder folder;
    auto formats = makeProgramAudioFormatManager();
    const auto file = folder.file ("share.wav");
    ASSERT_TRUE (writeToneWav (file, 2, 48000.0, 48000 * 3));
    auto head = decodeHeadBuffer (*formats, file, 48000.0, 24000, 0, -1, 0.0);
    ASSERT_NE (head, nullptr);

    // Outlive the streamer: its stalled thread still looks at them.
    static std::atomic<bool> shareHangs;
    static std::atomic<int> hung;
    static std::atomic<bool> returned;
    // Statics keep their values when the test is run again in the same process, as with
    // --gtest_repeat, so each run sets them afresh.
    shareHangs = true;
    hung = 0;
    returned = false;
    // Declared outside the block so that it is still capturing while the streamer's destructor
    // runs.
    LogCapture logs;
    {
        TailStreamer streamer;
        // Captures nothing: the statics need no capture, and a reference to a local of this block
        // would dangle once the thread outlives it.
        streamer.setReadHook ([] (const juce::File&) {
            ++hung;
            while (shareHangs.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            returned = true;
        });
        auto* stream = streamer.open (file, *head, 0, -1);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return hung.load() > 0; }));
        TailStream::release (stream);
        // The thread sits in the hook until shareHangs is cleared, so no limit would be long
        // enough here. The call has to give up and answer false instead of waiting for the read.
        EXPECT_FALSE (streamer.stopWithin (50)) << "the stalled thread is named as still running";
    } // returns although the read still hangs
    // A single line, although the streamer is told to end twice, by stopWithin and by its
    // destructor.
    EXPECT_EQ (logs.linesStartingWith ("[hotstart] stream thread left stalled path=share.wav").size(), 1);
    shareHangs = false;
    // Waits until the thread has come out of the hook, so it is not left hanging there while later
    // tests run.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return returned.load(); }));
}
} // namespace plinova::test
