// Previewing library assets in the whole program: a double-click in the
// library's file list plays the asset on the Master bus through the preview
// playlist, a missing file is reported, and the preview switches follow the
// stored settings.

#include "BackgroundWorkTestSupport.h"
#include "CartwallTestFixture.h"

#include "engine/PreviewPlayerService.h"
#include "engine/PreviewPlaylist.h"
#include "library/FileListView.h"

namespace plinova
{
namespace
{
using LibraryPreview = CartwallPlayback;

// A left double-click on a row of the library's file list.
void doubleClickRow (library_widget_detail::FileListView& list, int row)
{
    const juce::Point<float> at (40.0f, (float) (row * library_widget_detail::FileListView::rowHeight + 10));
    const auto now = juce::Time::getCurrentTime();
    list.mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                                             juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &list,
                                             &list, now, at, now, 2, false));
}

int rowOf (library_widget_detail::FileListView& list, const juce::String& assetId)
{
    const auto& rows = list.getRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].assetId == assetId)
            return (int) i;
    return -1;
}
} // namespace

TEST_F (LibraryPreview, DoubleClickedAssetsJoinThePlaylistAndPlayOnMaster)
{
    // The device's rate has reached the player (a later change would make the decode stale).
    ASSERT_TRUE (test::runMessageLoopUntil ([this] { return main->statusBar().audioText.contains (deviceName); }));
    auto& library = main->mediaLibrary();
    const auto two = library.importFile (files.file ("two.wav"), {});
    const auto one = library.importFile (files.file ("one.wav"), {});
    ASSERT_TRUE (two.isNotEmpty() && one.isNotEmpty()) << library.lastError();
    auto& list = main->sidebar().libraryWidget().getFileList();
    ASSERT_TRUE (test::runMessageLoopUntil ([&list] { return list.getRows().size() == 2u; }));
    auto& player = main->previewPlayer();
    auto& playlist = main->previewPlaylist();

    // The first preview decodes on the player's own thread, then sounds.
    doubleClickRow (list, rowOf (list, two));
    ASSERT_EQ (playlist.size(), 1);
    EXPECT_EQ (playlist.currentIndex(), 0);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { render (2); return player.getState() == PreviewState::Playing; }));
    render (40);
    EXPECT_GT (rms (0, framesSoFar() - 20 * blockFrames, 20 * blockFrames), 0.02f);
    EXPECT_EQ (player.getCurrentFile().getFullPathName(), library.getPlayableFilePath (two));
    EXPECT_DOUBLE_EQ (playlist.item (0)->durationSeconds, 2.0);

    // The next preview takes over at once.
    doubleClickRow (list, rowOf (list, one));
    ASSERT_EQ (playlist.size(), 2);
    EXPECT_EQ (playlist.currentIndex(), 1);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { render (2); return player.getCurrentFile().getFullPathName() == library.getPlayableFilePath (one)
                                                                       && player.getState() == PreviewState::Playing; }));

    // It plays to its end; the last item of the playlist stops there.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { render (8); return playlist.item (1)->played; }));
    EXPECT_EQ (player.getState(), PreviewState::Stopped);
    EXPECT_EQ (playlist.currentIndex(), 1);
    render (10);
    EXPECT_LT (rms (0, framesSoFar() - 10 * blockFrames, 10 * blockFrames), 1.0e-4f);

    // An asset whose files are gone is reported and adds nothing.
    juce::File (library.getPlayableFilePath (one)).deleteFile();
    files.file ("one.wav").deleteFile();
    ASSERT_TRUE (library.getPlayableFilePath (one).isEmpty());
    doubleClickRow (list, rowOf (list, one));
    EXPECT_EQ (main->statusMessage(), "Preview: media not found for asset " + one);
    EXPECT_EQ (playlist.size(), 2);
}

TEST_F (LibraryPreview, PadsResolveToTheirAssetForTheLibrary)
{
    auto& cart = addCart (0, 2, "Bed");
    cart.mediaAssetId = "media_bed";
    EXPECT_EQ (main->padAssetLookup (0, 2), "media_bed");
    EXPECT_EQ (main->padAssetLookup (0, 3), "");
    EXPECT_EQ (main->padAssetLookup (9, 0), "");
}

// The preview player's switches as stored: decoding on its own thread, and
// throttled seeking (one seek per tick).
TEST (LibraryPreviewSettings, AsyncLoadAndSeekThrottleFollowTheSettings)
{
    struct Case
    {
        const char* name;
        juce::String asyncLoad; // empty: not stored
        juce::String throttled;
        const char* neverLogged; // the decode the setting rules out (a decode ahead may make either a cache hit)
        int seeksAtOnce;
    };
    const std::vector<Case> cases {
        { "defaults", {}, {}, " mode=sync", 1 },
        { "both off", "0", "0", "[preview-load] async-start", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::ScopedAppDataFolder appData;
        test::TempFolder media;
        // Long enough that its decode ahead is seldom done before the preview asks for it.
        ASSERT_TRUE (test::writeWav (media.file ("cue.wav"), test::makeSine (2, 48000 * 5, 48000.0, 440.0, 0.1f), 48000.0));
        {
            test::SettingsInstance writer;
            if (c.asyncLoad.isNotEmpty())
            {
                ASSERT_TRUE (writer.store->setString ("preview.useAsyncLoad", c.asyncLoad));
            }
            if (c.throttled.isNotEmpty())
            {
                ASSERT_TRUE (writer.store->setString ("preview.seek.throttled", c.throttled));
            }
        }
        auto main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        auto* type = test::openHandClockedDevice (*main, "Preview Output", 12, 256, 48000);
        ASSERT_NE (type, nullptr);
        auto& device = *type->findDevice ("Preview Output");
        // The new device's start (its rate, then its status) reaches the
        // program before the preview: a rate change makes a decode under way stale.
        ASSERT_TRUE (test::waitForBackgroundWork (*main, device));
        ASSERT_TRUE (test::runMessageLoopUntil ([&main] { return main->statusBar().audioText.contains ("Preview Output"); }));
        const auto id = main->mediaLibrary().importFile (media.file ("cue.wav"), {});
        ASSERT_TRUE (id.isNotEmpty());
        test::LogCapture log; // ends before the program, whose logger it stands in for

        main->previewLibraryAsset (id, {});
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { device.renderBlocks (1); return main->previewPlayer().getState() == PreviewState::Playing; }))
            << log.lines().joinIntoString ("\n");
        device.renderBlocks (1);
        main->previewPlayer().commitSeek (0.25);
        main->previewPlayer().commitSeek (0.5);
        EXPECT_EQ (log.linesStartingWith ("[seek] commit").size(), c.seeksAtOnce);
        const auto lines = log.lines().joinIntoString ("\n");
        EXPECT_TRUE (lines.contains ("[preview-load] ")) << lines;
        EXPECT_FALSE (lines.contains (c.neverLogged)) << lines;
    }
}
} // namespace plinova
