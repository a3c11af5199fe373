// The audio recovery banner's buttons, clicked with the mouse, and the deck's
// track gain when the processing preset changes, in the whole program.

#include "CartwallTestFixture.h"

#include "common/MediaLibraryTestSupport.h"
#include "engine/DeckStreamPlayer.h"
#include "library/MediaAsset.h"

namespace plinova
{
namespace
{
// A left click on a button: press and release at its centre.
void clickWithMouse (juce::Button& button)
{
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const auto at = [&] (juce::ModifierKeys mods)
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &button, &button, now, centre, now, 1, false);
    };
    auto& target = static_cast<juce::Component&> (button); // the handlers are public there
    target.mouseDown (at (juce::ModifierKeys::leftButtonModifier));
    target.mouseUp (at ({}));
}

using AudioHooks = CartwallPlayback;
} // namespace

TEST_F (AudioHooks, RecoveryBannerButtonsLogAndRunTheirActions)
{
    auto& banner = main->recoveryBanner();
    EXPECT_FALSE (banner.isVisible());
    if (banner.getBounds().isEmpty())
        banner.setBounds (14, 10, 480, 138);
    ActionableRecoveryBanner::Notice notice;
    notice.kind = 2;
    notice.title = "Audio device lost";
    notice.message = "Playing on the built-in output in safe stereo.";
    notice.showRescan = notice.showOpenSettings = notice.showKeepSafeStereo = notice.showDismiss = true;

    struct Case
    {
        juce::Button& button;
        juce::String line;
        bool clears;
    };
    const std::vector<Case> cases {
        { banner.rescanButton(), "audio.recovery.notice_action_rescan", false },
        { banner.keepSafeStereoButton(), "audio.recovery.notice_action_keep_safe_stereo", true },
        { banner.dismissButton(), "audio.recovery.notice_dismissed", true },
        { banner.openSettingsButton(), "audio.recovery.notice_action_open_settings", false },
    };
    // A picture of the banner for a person to look at, when asked for.
    if (const auto dir = juce::SystemStats::getEnvironmentVariable ("PLINOVA_SCREENS", {}); dir.isNotEmpty())
    {
        banner.showNotice (notice);
        juce::FileOutputStream out (juce::File (dir).getChildFile ("recovery-banner.png"));
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (banner.createComponentSnapshot (banner.getLocalBounds()), out);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        banner.showNotice (notice);
        ASSERT_TRUE (banner.isVisible());
        ASSERT_TRUE (c.button.isVisible());
        ASSERT_FALSE (c.button.getBounds().isEmpty());
        clickWithMouse (c.button);
        EXPECT_EQ (logs->count (c.line), 1);
        EXPECT_EQ (banner.isVisible(), ! c.clears);
        if (c.clears)
        {
            // Back to the empty notice: only Dismiss would be offered.
            const auto& now = banner.notice();
            EXPECT_EQ (now.kind, 0);
            EXPECT_TRUE (now.title.isEmpty() && now.message.isEmpty());
            EXPECT_FALSE (now.showRescan || now.showOpenSettings || now.showKeepSafeStereo);
            EXPECT_TRUE (now.showDismiss);
        }
    }
}

TEST_F (AudioHooks, DeckTrackGainFollowsTheProcessingPresetForALibraryFile)
{
    auto* deck = main->deckController();
    ASSERT_NE (deck, nullptr);
    const int start = main->processingPresetSetting();

    // Nothing loaded: the deck plays at 0 dB.
    deck->setTrackGainDb (-6.0f);
    main->setProcessingPreset (start == 0 ? 1 : 0);
    EXPECT_FLOAT_EQ (deck->activeSlot().trackGainDb, 0.0f);

    const auto quiet = files.file ("two.wav");
    MediaAsset asset;
    asset.id = "media_00000000d0c1";
    asset.title = "two";
    asset.original_filename = "two.wav";
    asset.original_source_path = quiet.getFullPathName();
    asset.duration_ms = 2000;
    asset.sample_rate = 48000;
    asset.channels = 2;
    asset.lufs_db = -30.0f;
    asset.true_peak_db = -20.0f;
    ASSERT_TRUE (test::insertLibraryAsset (main->mediaLibrary(), asset, {}));
    deck->load (quiet);

    // Each change gives the deck the library file's normalisation gain under
    // the new preset (no preset normalises today, so that gain is 0 dB): a
    // gain left from before is replaced.
    for (int preset : { 0, 1, 2, 3, 4, 5 })
    {
        if (preset == main->processingPresetSetting())
            continue;
        SCOPED_TRACE (preset);
        deck->setTrackGainDb (-6.0f);
        main->setProcessingPreset (preset);
        const float expected = main->computeNormalisationGain (asset.lufs_db, asset.true_peak_db);
        EXPECT_FLOAT_EQ (deck->activeSlot().trackGainDb, expected);
        EXPECT_FLOAT_EQ (deck->player().trackGain.load(), deck::StreamDeckController::gainForDb (expected));
    }

    // A file the library does not know plays at 0 dB.
    deck->load (files.file ("one.wav"));
    deck->setTrackGainDb (-6.0f);
    main->setProcessingPreset (main->processingPresetSetting() == 0 ? 1 : 0);
    EXPECT_FLOAT_EQ (deck->activeSlot().trackGainDb, 0.0f);
}

TEST_F (AudioHooks, DeviceStatusKeepsItsOwnPlaceBesideTheStatusLine)
{
    auto& bar = main->statusBar();
    ASSERT_TRUE (test::runMessageLoopUntil ([&bar] { return bar.audioText.contains (deviceName); }));
    EXPECT_TRUE (bar.audioText.startsWith ("Audio: OK | ")) << bar.audioText;
    EXPECT_FALSE (bar.audioAlert);
    const auto running = bar.audioText;

    // Other messages leave it alone, and it never takes over the status line.
    main->showStatusMessage ("Saved");
    EXPECT_EQ (bar.audioText, running);
    main->engine().deviceManager().closeAudioDevice();
    ASSERT_TRUE (test::runMessageLoopUntil ([&bar] { return bar.audioText == "Audio: SUSPENDED | Audio device closed."; }));
    EXPECT_TRUE (bar.audioAlert);
    EXPECT_EQ (bar.getStatusText(), "Saved");
    EXPECT_EQ (main->statusMessage(), "Saved");
}
} // namespace plinova
