// The preview player: its sample cache, the service's loads and transport, and
// the playlist, with the preview mixer rendered on the test's thread.

#include "common/AudioFixtures.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "engine/PreviewMixer.h"
#include "engine/PreviewPlayerService.h"
#include "engine/PreviewPlaylistController.h"
#include "engine/SampleBuffer.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST (PreviewPlayer, LaterAsynchronousLoadWins)
{
    ServiceRig rig;
    const auto a = rig.files.wav ("a.wav", 96000, 44100.0);
    const auto b = rig.files.wav ("b.wav", 4800, 48000.0);

    rig.service->load (a, true);
    EXPECT_EQ (rig.service->getState(), PreviewState::Loading);
    EXPECT_EQ (rig.log.count ("[preview-load] async-start path=a.wav autoPlay=true"), 1);
    rig.service->load (b, true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.log.count ("[preview-load] async-stale path=a.wav") == 1; }));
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
    rig.service->cache().setBudgetBytes (1); // every decode wants room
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
