// The preview player: its sample cache, the service's loads and transport, and
// the playlist, with the preview mixer rendered on the test's thread.

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/LogWait.h"
#include "common/ScopedWholeDecodeLimit.h"
#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "engine/FlacTestFiles.h"
#include "engine/PreviewMixer.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/PreviewPlayerService.h"
#include "engine/PreviewPlaylistController.h"
#include "engine/SampleBuffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace plinova::test
{
namespace
{
    struct PreviewFiles
    {
        juce::File wav (const juce::String& name, int frames, double rate, int channels = 2)
        {
            auto file = folder.file (name);
            EXPECT_TRUE (writeWav (file, makeSine (channels, frames, rate, 440.0, 0.5f), rate));
            return file;
        }
        TempFolder folder;
    };

    // Mono silence, for long files that cost little on the disk at 8 kHz.
    juce::AudioBuffer<float> silence (int frames)
    {
        juce::AudioBuffer<float> audio (1, frames);
        audio.clear();
        return audio;
    }

    struct ServiceRig
    {
        ServiceRig() : work (2, 4096)
        {
            mixer.prepare (48000.0);
            service = std::make_unique<PreviewPlayerService> (mixer);
        }
        // As at shutdown: the engine (here, the test) stops the preview voice
        // before the service and its cache go.
        ~ServiceRig()
        {
            mixer.voice.stopNow();
            service.reset();
        }

        // One block of the audio thread.
        void render (int blocks = 1)
        {
            for (int i = 0; i < blocks; ++i)
            {
                work.clear();
                mixer.render (work, 0, 1, 480);
            }
        }

        bool waitForState (PreviewState state)
        {
            return runMessageLoopUntil ([&] { render(); return service->getState() == state; });
        }

        LogCapture log;
        PreviewFiles files;
        PreviewMixer mixer;
        juce::AudioBuffer<float> work;
        std::unique_ptr<PreviewPlayerService> service;
    };
} // namespace

TEST (PreviewSampleCache, DecodesAtTheDeviceRateWithWaveforms)
{
    PreviewFiles files;
    PreviewSampleCache cache;
    int32_t outcome = -1;
    double seconds = 0.0;

    const auto resampled = files.wav ("a.wav", 44100, 44100.0, 1);
    auto* buffer = cache.preload (resampled, &outcome, &seconds);
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::internal);
    EXPECT_DOUBLE_EQ (seconds, 1.0);
    EXPECT_EQ (buffer->sampleRate, 48000.0);
    EXPECT_EQ (buffer->audio.getNumChannels(), 2);
    EXPECT_EQ (buffer->audio.getNumSamples(), 48000);
    EXPECT_GT (buffer->audio.getMagnitude (1, 0, 48000), 0.4f); // a mono file fills both channels
    EXPECT_EQ (buffer->peakMin.size(), 517u); // 48000 / 512 = 93-frame bins
    EXPECT_EQ (buffer->detailMin.size(), 750u);
    EXPECT_EQ (cache.bytesUsed(), 2 * 48000 * 4);

    const auto tiny = files.wav ("tiny.wav", 300, 48000.0);
    buffer = cache.preload (tiny);
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (buffer->peakMax.size(), 300u);
    EXPECT_EQ (buffer->detailMax.size(), 5u);
    EXPECT_EQ (buffer->detailBinFrames, 64);
    EXPECT_LE (buffer->peakMin[10], 0.0f);
    EXPECT_GE (buffer->peakMax[10], 0.0f);

    EXPECT_EQ (cache.find (files.folder.file ("none.wav"), &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::notResident);
    EXPECT_EQ (cache.acquire (files.folder.file ("none.wav"), true, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::missing);
    const auto garbage = files.folder.file ("garbage.wav");
    garbage.replaceWithText ("not audio");
    EXPECT_EQ (cache.acquire (garbage, true, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::decodeFailed);
    EXPECT_EQ (loadOutcomeName (outcome), "decode-failed");
    EXPECT_EQ (loadOutcomeName (99), "internal");
}

// A file whose last frame libFLAC refuses when it decodes it (its samples
// run past the sample size, its CRCs sound) is held as it decoded, at the
// file's rate and resampled: the frames, the seconds shown, the waveform
// and the bytes reserved are those of the audio, with no silence made up
// for the refused frame.
TEST (PreviewSampleCache, HoldsWhatTheReaderDecodedWhereItsAudioEndsEarly)
{
    PreviewFiles files;
    const auto s = test::streamedFlacFile (test::Signal::noise, 48000);
    ASSERT_FALSE (s.bytes.empty());
    auto bytes = s.bytes;
    test::append (bytes, test::overflowingFlacFrame (s.frames.size()));
    const auto file = files.folder.file ("ends-early.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    {
        juce::AudioFormatManager formats;
        registerProgramAudioFormats (formats);
        const auto reader = createReaderForAudioFile (formats, file);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, 48000) << "the walk refuses the last frame as the decode does";
    }

    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        PreviewSampleCache cache;
        cache.setDeviceRate (rate);
        double seconds = 0.0;
        auto* buffer = cache.preload (file, nullptr, &seconds);
        ASSERT_NE (buffer, nullptr);
        const auto frames = (int) rate;
        EXPECT_EQ (buffer->audio.getNumSamples(), frames);
        EXPECT_DOUBLE_EQ (seconds, 1.0);
        EXPECT_DOUBLE_EQ (buffer->lengthSeconds, 1.0);
        EXPECT_EQ (buffer->reservation.bytes(), (uint64_t) frames * 2 * sizeof (float));
        EXPECT_EQ (cache.bytesUsed(), (int64_t) frames * 2 * (int64_t) sizeof (float));
        EXPECT_EQ (buffer->peakMin.size(), (size_t) ((frames + frames / 512 - 1) / (frames / 512)));
        EXPECT_GT (buffer->audio.getMagnitude (0, frames - 100, 100), 0.1f);
    }
}

TEST (PreviewSampleCache, RateChangeDropsWhatIsNotPinned)
{
    PreviewFiles files;
    PreviewSampleCache cache;
    cache.setDeviceRate (44100.0);
    const auto pinned = files.wav ("pinned.wav", 4410, 44100.0);
    const auto loose = files.wav ("loose.wav", 4410, 44100.0);
    const auto never = files.wav ("never.wav", 4410, 44100.0);
    ASSERT_NE (cache.acquire (pinned, true), nullptr);
    ASSERT_NE (cache.preload (loose), nullptr);

    cache.setDeviceRate (48000.0);
    int32_t outcome = -1;
    EXPECT_EQ (cache.acquire (pinned, false, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::rateStale);
    EXPECT_EQ (cache.acquire (never, false, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::notResident);
    EXPECT_EQ (cache.acquire (loose, false, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::notResident);

    // The old buffer of the pinned file blocks a new one.
    EXPECT_EQ (cache.acquire (pinned, true, &outcome), nullptr);
    EXPECT_EQ (outcome, PreviewSampleCache::rateStale);
}

TEST (PreviewSampleCache, EvictionSparesPinnedAndInUseBuffers)
{
    PreviewFiles files;
    PreviewSampleCache cache;
    const int64_t each = 2 * 4800 * 4;
    cache.setBudgetBytes (3 * each);
    std::vector<juce::File> f;
    for (int i = 0; i < 5; ++i)
        f.push_back (files.wav ("f" + juce::String (i) + ".wav", 4800, 48000.0));

    auto* held = cache.preload (f[0]);
    cache.setInUseTest ([held] (const SampleBuffer* b) { return b == held; });
    ASSERT_NE (cache.acquire (f[1], true), nullptr); // pinned
    ASSERT_NE (cache.preload (f[2]), nullptr);
    ASSERT_NE (cache.preload (f[3]), nullptr); // evicts f2, the least recent that is free
    EXPECT_TRUE (cache.holds (f[0]));
    EXPECT_TRUE (cache.holds (f[1]));
    EXPECT_FALSE (cache.holds (f[2]));
    EXPECT_TRUE (cache.holds (f[3]));

    // A buffer a voice plays is kept as well.
    cache.find (f[3])->activeVoices.store (1);
    ASSERT_NE (cache.preload (f[4]), nullptr); // nothing free: grows past the budget
    EXPECT_TRUE (cache.holds (f[3]));
    EXPECT_EQ (cache.bytesUsed(), 4 * each);
    cache.find (f[3])->activeVoices.store (0);
}

TEST (PreviewSampleCache, RefusesAFileTheBudgetCannotHoldBeforeDecodingIt)
{
    PreviewFiles files;
    const auto second = files.wav ("second.wav", 48000, 48000.0); // 2 x 48000 x 4 bytes at 48 kHz

    // A WAV of about 149 hours (a data chunk of 0xFFFFFFF0 one-byte frames at
    // 8 kHz, the file sparse so that it costs no disk space): more frames at
    // 48 kHz than a buffer can count.
    const auto claimed = files.folder.file ("claimed.wav");
    ASSERT_TRUE (writeWav (claimed, makeSine (1, 8000, 8000.0, 440.0, 0.5f), 8000.0, 8));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (claimed.loadFileAsData (bytes));
    const char tag[] = "data";
    const auto* at = std::search (bytes.begin(), bytes.end(), tag, tag + 4);
    ASSERT_NE (at, bytes.end());
    const auto dataTag = at - bytes.begin();
    const uint32_t hugeData = 0xFFFFFFF0u;
    std::memcpy (bytes.begin() + dataTag + 4, &hugeData, sizeof (hugeData)); // the chunk's size, little-endian
    ASSERT_TRUE (claimed.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_EQ (::truncate (claimed.getFullPathName().toRawUTF8(), (off_t) (dataTag + 8 + (int64_t) hugeData)), 0);

    struct Case
    {
        juce::File file;
        int64_t budget;
        bool held;
    };
    const int64_t secondBytes = 2 * 48000 * 4;
    for (const auto& c : { Case { second, secondBytes, true }, Case { second, secondBytes - 1, false },
                           Case { claimed, PreviewSampleCache::defaultBudgetBytes, false } })
    {
        SCOPED_TRACE (c.file.getFileName() + " budget=" + juce::String (c.budget));
        LogCapture log;
        PreviewSampleCache cache;
        cache.setBudgetBytes (c.budget);
        int32_t outcome = -1;
        auto* buffer = cache.preload (c.file, &outcome);
        EXPECT_EQ (buffer != nullptr, c.held);
        EXPECT_EQ (cache.holds (c.file), c.held);
        EXPECT_EQ (outcome, c.held ? PreviewSampleCache::internal : PreviewSampleCache::tooLong);
        EXPECT_EQ (cache.bytesUsed(), c.held ? secondBytes : 0);
        EXPECT_EQ (log.linesStartingWith ("[preview-load] too long for the preview cache path=" + c.file.getFileName()).size(),
                   c.held ? 0u : 1u);
    }
}

TEST (PreviewPlayer, SynchronousLoadPlayPauseSeekAndStop)
{
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    const auto file = rig.files.wav ("song.wav", 48000, 48000.0);

    rig.service->play(); // nothing in Idle
    EXPECT_EQ (rig.service->getState(), PreviewState::Idle);
    rig.service->stop();
    EXPECT_EQ (rig.service->getState(), PreviewState::Idle);

    rig.service->load (file, false);
    EXPECT_EQ (rig.service->getState(), PreviewState::Ready);
    EXPECT_EQ (rig.log.linesStartingWith ("[preview-load] ready path=song.wav cacheHit=false decodeMs=").size(), 1);
    EXPECT_TRUE (rig.log.lines().joinIntoString ("\n").contains (" seconds=1.0 mode=sync"));
    rig.render();
    EXPECT_DOUBLE_EQ (rig.service->getDurationSeconds(), 1.0);

    rig.service->pause(); // only while playing
    EXPECT_EQ (rig.service->getState(), PreviewState::Ready);
    rig.service->play();
    EXPECT_EQ (rig.service->getState(), PreviewState::Playing);
    rig.render (10);
    EXPECT_TRUE (rig.service->isPlayingOrPaused());
    EXPECT_NEAR (rig.service->getPositionSeconds(), 0.1, 0.011);
    rig.service->pause();
    EXPECT_EQ (rig.service->getState(), PreviewState::Paused);
    EXPECT_TRUE (rig.service->isPlayingOrPaused());

    // Seeking to the very end lands on the last frame; playing from there ends at once.
    rig.service->commitSeek (1.0);
    EXPECT_EQ (rig.log.count ("[seek] commit gen=1 frame=47999 durSec=1.00"), 1);
    rig.service->commitSeek (-0.5);
    EXPECT_EQ (rig.log.count ("[seek] commit gen=2 frame=0 durSec=1.00"), 1);
    rig.render();
    rig.service->commitSeek (1.0);
    rig.render();
    rig.service->play();
    ASSERT_TRUE (rig.waitForState (PreviewState::Stopped));

    // A second load of the same file is a cache hit.
    rig.service->load (file, true);
    EXPECT_EQ (rig.service->getState(), PreviewState::Playing);
    EXPECT_EQ (rig.log.linesStartingWith ("[preview-load] ready path=song.wav cacheHit=true decodeMs=0.0 totalMs=").size(), 1);
    rig.service->stop();
    EXPECT_EQ (rig.service->getState(), PreviewState::Stopped);

    rig.service->setVolume (5.0f);
    EXPECT_EQ (rig.mixer.volume.load(), 2.0f);
}

TEST (PreviewPlayer, MissingFileGivesErrorAndItsLine)
{
    ServiceRig rig;
    rig.service->load (rig.files.folder.file ("gone.wav"), true);
    EXPECT_EQ (rig.service->getState(), PreviewState::Error);
    EXPECT_EQ (rig.log.count ("[preview-load] error=missing path=gone.wav"), 1);
    rig.service->play();
    EXPECT_EQ (rig.service->getState(), PreviewState::Error);
}

// A file the preview cannot hold is not previewed: the load ends in an
// error, and the operator is told why, whether it loads at once or in the
// background. The preview is bound by its own budget (500 MiB, about 22
// minutes) and by what the whole decodes may hold together, not by the
// limit of one cue's decode.
TEST (PreviewPlayer, AFileTooLongToHoldIsRefusedWithTheReason)
{
    PreviewFiles files;
    const auto past = files.folder.file ("long.wav"); // 24:00: 527 MB at 48 kHz, past the budget
    ASSERT_TRUE (writeWav (past, silence (24 * 60 * 8000), 8000.0, 16));
    const auto some = files.wav ("some.wav", 6 * 48000, 48000.0); // 2.2 MB

    struct Case
    {
        const char* name;
        juce::File file;
        uint64_t heldBesides; // total = what is held now + this; 0: the machine's
        const char* outcome;
        juce::String reason;
    };
    const auto held = WholeDecodeLimit::heldBytes();
    const Case cases[] = {
        { "past the preview's budget", past, 0, "too-long-to-hold",
          "\"long.wav\" cannot be previewed: it is too long to hold in memory (the preview holds at most 500 MB of decoded audio)." },
        { "past what the whole decodes may hold now", some, 1u << 20, "too-long-to-hold-now",
          "\"some.wav\" cannot be previewed: it is too long to hold in memory now (whole decodes hold "
              + WholeDecodeLimit::megabytesText (held) + " of the " + WholeDecodeLimit::megabytesText (held + (1u << 20)) + " limit)." },
    };
    // A cue's whole-decode limit below the file does not bound the preview.
    ScopedWholeDecodeLimit limit (ScopedWholeDecodeLimit::stereoSeconds (1.0, 48000.0));
    for (const auto& c : cases)
    {
        std::optional<ScopedWholeDecodeTotal> total;
        if (c.heldBesides > 0)
            total.emplace (held + c.heldBesides);
        for (const bool async : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (async ? ", in the background" : ", at once"));
            ServiceRig rig;
            rig.service->setUseAsyncLoad (async);
            juce::StringArray refusals;
            rig.service->onLoadRefused = [&] (const juce::File& refused, const juce::String& reason) {
                EXPECT_EQ (refused, c.file);
                refusals.add (reason);
            };
            rig.service->load (c.file, true);
            ASSERT_TRUE (rig.waitForState (PreviewState::Error));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return refusals.size() == 1; }));
            EXPECT_EQ (refusals[0], c.reason);
            const auto name = c.file.getFileName();
            EXPECT_EQ (rig.log.linesStartingWith (async ? "[preview-load] async-error=" + juce::String (c.outcome) + " path=" + name
                                                        : "[preview-load] error=" + juce::String (c.outcome) + " path=" + name + " decodeMs=")
                           .size(),
                       1);
            EXPECT_EQ (rig.service->cache().bytesUsed(), 0);
        }
    }
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);

    // With the memory there, the same file previews under the same limit.
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    rig.service->load (some, false);
    EXPECT_EQ (rig.service->getState(), PreviewState::Ready);
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + (uint64_t) rig.service->cache().bytesUsed());
}

// A 20-minute file, a 439 MB decode, is held by the preview's 500 MiB and
// counted in the whole decodes' total until it goes.
TEST (PreviewSampleCache, HoldsATwentyMinuteFile)
{
    PreviewFiles files;
    const auto file = files.folder.file ("twenty.wav"); // mono, 8 kHz, 16 bits: 19 MB on the disk
    ASSERT_TRUE (writeWav (file, silence (20 * 60 * 8000), 8000.0, 16));
    const auto held = WholeDecodeLimit::heldBytes();
    {
        PreviewSampleCache cache;
        int32_t outcome = -1;
        double seconds = 0.0;
        const auto* buffer = cache.preload (file, &outcome, &seconds);
        ASSERT_NE (buffer, nullptr) << loadOutcomeName (outcome);
        EXPECT_EQ (outcome, PreviewSampleCache::internal);
        EXPECT_DOUBLE_EQ (seconds, 1200.0);
        EXPECT_EQ (buffer->audio.getNumSamples(), 1200 * 48000);
        EXPECT_EQ (cache.bytesUsed(), 2 * 1200 * 48000 * 4);
        EXPECT_EQ (WholeDecodeLimit::heldBytes(), held + (uint64_t) cache.bytesUsed());
    }
    EXPECT_EQ (WholeDecodeLimit::heldBytes(), held);
}

TEST (PreviewPlayer, LaterAsynchronousLoadWins)
{
    ServiceRig rig;
    const auto a = rig.files.wav ("a.wav", 96000, 44100.0);
    const auto b = rig.files.wav ("b.wav", 4800, 48000.0);

    rig.service->load (a, true);
    EXPECT_EQ (rig.service->getState(), PreviewState::Loading);
    EXPECT_EQ (rig.log.count ("[preview-load] async-start path=a.wav autoPlay=true"), 1);
    rig.service->load (b, true);
    ASSERT_TRUE (logSays (logOf (rig.log), "[preview-load] async-stale path=a.wav"));
    EXPECT_EQ (rig.log.count ("[preview-load] async-stale path=a.wav"), 1);
    ASSERT_TRUE (rig.waitForState (PreviewState::Playing));
    EXPECT_EQ (rig.service->getCurrentFile(), b);
    EXPECT_EQ (rig.log.count ("[preview-load] async-ready path=b.wav seconds=0.1 autoPlay=true"), 1);
    EXPECT_EQ (rig.log.linesStartingWith ("[preview-preload] file=a.wav cacheHit=false decodeMs=").size(), 1);

    // The stale decode stayed cached: loading A now is immediate.
    rig.service->load (a, false);
    EXPECT_EQ (rig.service->getState(), PreviewState::Ready);
    EXPECT_EQ (rig.log.linesStartingWith ("[preview-load] ready path=a.wav cacheHit=true").size(), 1);
}

TEST (PreviewPlayer, UndecodableFileEndsInErrorAsynchronously)
{
    ServiceRig rig;
    const auto bad = rig.files.folder.file ("bad.wav");
    bad.replaceWithText ("not audio");
    rig.service->load (bad, true);
    ASSERT_TRUE (rig.waitForState (PreviewState::Error));
    EXPECT_EQ (rig.log.count ("[preview-load] async-error=decode-failed path=bad.wav"), 1);
}

TEST (PreviewPlayer, RateChangeMakesTheLoadedPreviewStale)
{
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    const auto file = rig.files.wav ("song.wav", 4800, 48000.0);
    rig.service->load (file, false);
    rig.render();
    rig.service->setDeviceSampleRate (44100.0);
    // Still pinned and held by the mixer: the old buffer blocks a new decode.
    rig.service->load (file, false);
    EXPECT_EQ (rig.service->getState(), PreviewState::Error);
    EXPECT_EQ (rig.log.linesStartingWith ("[preview-load] error=rate-stale path=song.wav").size(), 1);
}

TEST (PreviewPlayer, CacheKeepsWhatTheMixerHoldsOrIsAboutToDrop)
{
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    rig.service->cache().setBudgetBytes (2 * 4800 * 4); // room for one file: every decode wants room
    const auto a = rig.files.wav ("a.wav", 4800, 48000.0);
    const auto b = rig.files.wav ("b.wav", 4800, 48000.0);
    const auto c = rig.files.wav ("c.wav", 4800, 48000.0);

    rig.service->load (a, false);
    rig.render();
    rig.service->load (b, false);
    // The mixer has not taken B yet and still holds A: both stay.
    EXPECT_TRUE (rig.service->cache().holds (a));
    EXPECT_TRUE (rig.service->cache().holds (b));

    rig.render();
    rig.service->load (c, false);
    EXPECT_FALSE (rig.service->cache().holds (a));
    EXPECT_TRUE (rig.service->cache().holds (b));
    EXPECT_TRUE (rig.service->cache().holds (c));
}

TEST (PreviewPlayer, CompletionAfterDestructionDoesNothing)
{
    LogCapture log;
    PreviewFiles files;
    PreviewMixer mixer;
    const auto file = files.wav ("late.wav", 48000 * 4, 48000.0);
    {
        PreviewPlayerService service (mixer);
        service.load (file, true);
    }
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (log.linesStartingWith ("[preview-load] async-ready").size(), 0);
}

// A preview whose file hangs in its open (a share that no longer answers)
// holds up no other: the next file previewed plays at once while the read
// before stays stuck, and the service's end waits for that read only the
// time it is given.
TEST (PreviewPlayer, AnotherFilePlaysAtOnceWhileAPreviewReadIsStuck)
{
    ServiceRig rig;
    StuckReads stuck;
    rig.service->cache().setOpenHook (stuck.hook());
    const auto stuckFile = rig.files.wav ("stuck.wav", 4800, 48000.0);
    const auto next = rig.files.wav ("next.wav", 4800, 48000.0);
    const auto later = rig.files.wav ("later.wav", 4800, 48000.0);

    rig.service->load (stuckFile, true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stuck.entered() == 1; }));
    rig.service->enqueuePreload (later); // waits behind the stuck file, and goes over with the next
    rig.service->load (next, true);
    ASSERT_TRUE (rig.waitForState (PreviewState::Playing));
    EXPECT_EQ (rig.service->getCurrentFile(), next);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.service->cache().holds (later); }));
    EXPECT_EQ (rig.service->runningPreloads(), 2);

    // The same file again while its read is stuck starts no other read.
    rig.service->load (stuckFile, true);
    EXPECT_EQ (rig.service->getState(), PreviewState::Loading);
    EXPECT_EQ (rig.service->runningPreloads(), 2);

    // The end: the stuck read is not waited for beyond the time given.
    EXPECT_FALSE (rig.service->stopPreloadsWithin (50));
    ASSERT_TRUE (runMessageLoopUntil ([&] { rig.service->stopPreloadsWithin (0); return rig.service->runningPreloads() == 1; }));
    stuck.release();
    EXPECT_TRUE (rig.service->stopPreloadsWithin (stateWaitMs));
    EXPECT_EQ (rig.service->runningPreloads(), 0);
    EXPECT_EQ (stuck.entered(), 1);

    // Previews go on after the end of the threads: a new one starts.
    rig.service->load (stuckFile, true);
    ASSERT_TRUE (rig.waitForState (PreviewState::Playing));
    EXPECT_EQ (rig.service->getCurrentFile(), stuckFile);
}

// A preload left stuck by the service's end comes back from its read after
// the service is gone: it decodes into the cache it holds, making room there
// without asking the service what the mixer holds (AddressSanitizer stops
// the test at any read of the service's freed memory), says nothing, and
// lets go of the cache.
TEST (PreviewPlayer, APreloadLeftStuckReturnsAfterTheServiceIsGoneAndTouchesNothingFreed)
{
    LogCapture log;
    PreviewFiles files;
    PreviewMixer mixer;
    mixer.prepare (48000.0);
    const auto first = files.wav ("first.wav", 4800, 48000.0);
    const auto stuckFile = files.wav ("stuck.wav", 4800, 48000.0);
    StuckReads stuck;
    {
        PreviewPlayerService service (mixer);
        service.cache().setBudgetBytes (2 * 4800 * 4); // one file: the stuck one's decode makes room
        service.cache().setOpenHook (stuck.hook());
        service.setUseAsyncLoad (false);
        service.load (first, false);
        ASSERT_TRUE (service.cache().holds (first));
        service.setUseAsyncLoad (true);
        service.load (stuckFile, true);
        ASSERT_TRUE (pollUntil ([&] { return stuck.entered() == 1; }));
        mixer.voice.stopNow();
    }
    EXPECT_EQ (log.count ("[preview-preload] left running, stuck in a read path=stuck.wav"), 1) << log.lines().joinIntoString ("\n");
    stuck.release();
    ASSERT_TRUE (pollUntil ([&] { return stuck.othersHolding() == 0; }));
    EXPECT_EQ (log.linesStartingWith ("[preview-preload] file=").size(), 0) << log.lines().joinIntoString ("\n");
}

TEST (PreviewPlaylist, AppendsEveryPreviewAndResumesThePausedCurrentItem)
{
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    PreviewPlaylist playlist;
    PreviewPlaylistController controller (*rig.service, playlist);
    const auto file = rig.files.wav ("cue.wav", 48000, 48000.0);

    EXPECT_EQ (controller.addItem ("asset-1", file, "Cue"), 0);
    EXPECT_EQ (controller.addItem ("asset-1", file, "Cue"), 1);
    EXPECT_EQ (playlist.size(), 2);
    controller.playIndex (5); // outside: nothing
    EXPECT_EQ (playlist.currentIndex(), -1);

    controller.playIndex (1);
    EXPECT_EQ (playlist.currentIndex(), 1);
    EXPECT_EQ (rig.service->getState(), PreviewState::Playing);
    rig.render (10);
    rig.service->pause();
    rig.render();
    const auto loadsBefore = rig.log.linesStartingWith ("[preview-load]").size();
    controller.playIndex (1); // resume, no reload
    EXPECT_EQ (rig.service->getState(), PreviewState::Playing);
    EXPECT_EQ (rig.log.linesStartingWith ("[preview-load]").size(), loadsBefore);
    rig.render();
    EXPECT_GT (rig.service->getPositionSeconds(), 0.09);

    controller.playIndex (1); // playing: reload from the start
    EXPECT_EQ (rig.log.linesStartingWith ("[preview-load]").size(), loadsBefore + 1);
    rig.render();
    EXPECT_LT (rig.service->getPositionSeconds(), 0.02);
}
} // namespace plinova::test

namespace plinova::test
{
TEST (PreviewPlayer, ThrottledSeeksReachTheMixerOncePerTickAndTheLatestWins)
{
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    rig.service->setSeekThrottled (true);
    rig.service->load (rig.files.wav ("song.wav", 48000, 48000.0), false);
    rig.render();

    rig.service->commitSeek (0.25);
    rig.service->commitSeek (0.75);
    rig.service->commitSeek (0.5);
    // The first goes at once; the others wait for the next tick.
    EXPECT_EQ (rig.log.count ("[seek] commit gen=1 frame=12000 durSec=1.00"), 1);
    EXPECT_EQ (rig.log.linesStartingWith ("[seek] commit gen=2").size(), 0);
    EXPECT_EQ (rig.mixer.seekFrame.load(), 12000);

    ASSERT_TRUE (logSays (logOf (rig.log), "[seek] commit gen=2 frame=24000 durSec=1.00"));
    EXPECT_EQ (rig.log.count ("[seek] commit gen=2 frame=24000 durSec=1.00"), 1);
    EXPECT_EQ (rig.log.linesStartingWith ("[seek] commit").size(), 2);

    // A seek still waiting is dropped by a stop (the first of the two may
    // have gone at once, when a tick had passed).
    rig.service->commitSeek (0.1);
    rig.service->commitSeek (0.9);
    rig.service->stop();
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (rig.log.linesStartingWith ("[seek] commit gen=").size(), 2 + rig.log.count ("[seek] commit gen=3 frame=4800 durSec=1.00"));
}

TEST (PreviewPlayer, ReportsTheLengthOfWhatItTakesUpAndTheEndOfPlayback)
{
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    std::vector<std::pair<juce::String, double>> lengths;
    int finished = 0;
    rig.service->onDurationKnown = [&] (const juce::File& file, double seconds) { lengths.emplace_back (file.getFileName(), seconds); };
    rig.service->onPlaybackFinished = [&] { ++finished; };

    rig.service->load (rig.files.folder.file ("gone.wav"), true);
    EXPECT_TRUE (lengths.empty());
    rig.service->load (rig.files.wav ("short.wav", 2400, 48000.0), true);
    ASSERT_EQ (lengths.size(), 1u);
    EXPECT_EQ (lengths[0].first, "short.wav");
    EXPECT_DOUBLE_EQ (lengths[0].second, 0.05);

    ASSERT_TRUE (rig.waitForState (PreviewState::Stopped));
    EXPECT_EQ (finished, 1);
    // A stop is not an end of playback.
    rig.service->play();
    rig.render();
    rig.service->stop();
    runMessageLoopUntil ([&] { rig.render(); return false; }, 200);
    EXPECT_EQ (finished, 1);
}

TEST (PreviewPlaylist, EndOfTheCurrentItemFollowsRepeatAdvanceAndShuffle)
{
    using Repeat = PreviewPlaylist::Repeat;
    struct Case
    {
        const char* name;
        Repeat repeat;
        bool autoAdvance;
        bool shuffle;
        int current;
        std::vector<int> playedBefore;
        int expectedIndex; // -1: the player stops on the same item; -2: any other item
    };
    const std::vector<Case> cases {
        { "next item", Repeat::off, true, false, 0, {}, 1 },
        { "last item stops", Repeat::off, true, false, 2, {}, -1 },
        { "repeat one plays it again", Repeat::one, true, false, 1, {}, 1 },
        { "repeat all wraps", Repeat::all, true, false, 2, {}, 0 },
        { "no auto-advance stops", Repeat::off, false, false, 0, {}, -1 },
        { "shuffle takes the unplayed", Repeat::off, true, true, 0, { 1 }, 2 },
        { "shuffle with all played stops", Repeat::off, true, true, 0, { 1, 2 }, -1 },
        { "shuffle with all played and repeat all goes on", Repeat::all, true, true, 0, { 1, 2 }, -2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ServiceRig rig;
        rig.service->setUseAsyncLoad (false);
        PreviewPlaylist playlist;
        PreviewPlaylistController controller (*rig.service, playlist);
        std::vector<juce::File> files;
        for (int i = 0; i < 3; ++i)
        {
            files.push_back (rig.files.wav ("item" + juce::String (i) + ".wav", 4800, 48000.0));
            ASSERT_EQ (controller.addItem ("asset-" + juce::String (i), files.back(), {}), i);
        }
        playlist.repeat = c.repeat;
        playlist.autoAdvance = c.autoAdvance;
        playlist.shuffle = c.shuffle;
        for (const int i : c.playedBefore)
            playlist.markPlayed (i);
        controller.playIndex (c.current);
        rig.render();

        controller.onPlaybackFinished();
        if (c.repeat != Repeat::all) // a fresh round forgets what was played
        {
            EXPECT_TRUE (playlist.item (c.current)->played);
        }
        if (c.expectedIndex == -1)
        {
            EXPECT_EQ (playlist.currentIndex(), c.current);
            EXPECT_EQ (rig.service->getState(), PreviewState::Stopped);
        }
        else
        {
            const int expected = c.expectedIndex == -2 ? playlist.currentIndex() : c.expectedIndex;
            if (c.expectedIndex == -2) // a fresh round leaves the item just played for later
            {
                EXPECT_NE (expected, c.current);
            }
            EXPECT_EQ (playlist.currentIndex(), expected);
            EXPECT_EQ (rig.service->getState(), PreviewState::Playing);
            EXPECT_EQ (rig.service->getCurrentFile(), files[(size_t) expected]);
        }
    }
}

TEST (PreviewPlaylist, OnlyTheEndOfTheCurrentItemMovesItAndLengthsReachEveryItemOfTheFile)
{
    ServiceRig rig;
    rig.service->setUseAsyncLoad (false);
    PreviewPlaylist playlist;
    PreviewPlaylistController controller (*rig.service, playlist);
    rig.service->onPlaybackFinished = [&] { controller.onPlaybackFinished(); };
    rig.service->onDurationKnown = [&] (const juce::File& file, double seconds) { controller.onDurationKnown (file, seconds); };
    const auto first = rig.files.wav ("first.wav", 2400, 48000.0);
    const auto second = rig.files.wav ("second.wav", 48000, 48000.0);

    EXPECT_EQ (controller.addItem ("a", juce::File(), "nothing"), -1);
    EXPECT_EQ (controller.addItem ("a", first, "First"), 0);
    EXPECT_EQ (controller.addItem ("b", second, "Second"), 1);
    EXPECT_EQ (controller.addItem ("a", first, "First"), 2);

    // The first plays to its end, and the player goes on with the second.
    controller.playIndex (0);
    EXPECT_DOUBLE_EQ (playlist.item (0)->durationSeconds, 0.05);
    EXPECT_DOUBLE_EQ (playlist.item (2)->durationSeconds, 0.05);
    EXPECT_DOUBLE_EQ (playlist.item (1)->durationSeconds, 0.0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { rig.render(); return playlist.currentIndex() == 1; }));
    EXPECT_EQ (rig.service->getState(), PreviewState::Playing);
    EXPECT_EQ (rig.service->getCurrentFile(), second);
    EXPECT_TRUE (playlist.item (0)->played);
    EXPECT_DOUBLE_EQ (playlist.item (1)->durationSeconds, 1.0);

    // Another user of the player (the cart editor) ends its own file: the
    // playlist stays where it is.
    const auto other = rig.files.wav ("editor.wav", 2400, 48000.0);
    rig.service->load (other, true);
    ASSERT_TRUE (rig.waitForState (PreviewState::Stopped));
    EXPECT_EQ (playlist.currentIndex(), 1);
    EXPECT_FALSE (playlist.item (1)->played);
    EXPECT_EQ (rig.service->getCurrentFile(), other);
}
} // namespace plinova::test
