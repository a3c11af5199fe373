// The start-up notice banner shows each notice whole, at any width the
// window takes, until it is dismissed; it takes no keyboard focus.

#include "UiTestSupport.h"

#include "ui/StartupNoticeBanner.h"

#include "common/TestSupport.h"

namespace plinova
{
namespace
{
using StartupNoticeBannerView = test::UiFixture;

const juce::String undone ("Backup import failed on restart: Plinova was stopped while it was preparing media and cache "
                           "before restart. The interrupted backup restore was undone; the previous files are back. "
                           "Import the backup again to restore it.");
const juce::String journal ("An interrupted backup restore could be neither undone nor finished: its journal "
                            "/home/operator/.config/Plinova/backup-restore-journal.json cannot be read (not JSON). It was "
                            "set aside as /home/operator/.config/Plinova/backup-restore-journal.unreadable-20240607.json.");

// The banner laid out at `width` and the height it asks for, capped at
// `most` as the main window caps it.
void layOut (StartupNoticeBanner& banner, int width, int most = 10000)
{
    banner.setBounds (0, 0, width, juce::jmin (most, banner.heightForWidth (width)));
}

TEST_F (StartupNoticeBannerView, ShowsEveryNoticeWholeAtEveryWidthUntilDismissed)
{
    StartupNoticeBanner banner;
    EXPECT_FALSE (banner.isVisible());
    EXPECT_TRUE (banner.addNotice (undone));
    EXPECT_FALSE (banner.addNotice (undone + "  ")) << "the same notice twice";
    EXPECT_TRUE (banner.addNotice (journal));
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (banner.titleText(), "Start-up notices");

    // From the narrowest main window to a wide one: all of the text, laid
    // out no taller than the room it gets.
    for (const int width : { 640, 1280, 1920 })
    {
        SCOPED_TRACE (width);
        layOut (banner, width);
        EXPECT_TRUE (banner.shownText().contains (undone)) << banner.shownText();
        EXPECT_TRUE (banner.shownText().contains (journal)) << banner.shownText();
        EXPECT_GT (banner.textHeight(), 0);
        EXPECT_LE (banner.textHeight(), banner.textView().getHeight());
        EXPECT_FALSE (banner.textView().getVerticalScrollBar().isVisible());
        const auto button = banner.dismissButton().getBounds();
        EXPECT_TRUE (banner.getLocalBounds().contains (button));
        EXPECT_FALSE (button.intersects (banner.textView().getBounds()));
    }
    test::snapshot (banner);

    // Less room than the text needs: what does not fit scrolls, none of it is cut.
    layOut (banner, 640, 90);
    EXPECT_GT (banner.textHeight(), banner.textView().getHeight());
    EXPECT_TRUE (banner.textView().getVerticalScrollBar().isVisible());
    EXPECT_LE (banner.textView().getViewedComponent()->getRight(), banner.textView().getMaximumVisibleWidth());
    banner.textView().setViewPosition (0, banner.textHeight());
    EXPECT_EQ (banner.textView().getViewPositionY() + banner.textView().getMaximumVisibleHeight(), banner.textHeight());

    int dismissed = 0;
    banner.onDismissed = [&dismissed] { ++dismissed; };
    banner.dismissButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return dismissed == 1; }));
    EXPECT_FALSE (banner.isVisible());
    EXPECT_TRUE (banner.notices().isEmpty());
    banner.dismiss();
    EXPECT_EQ (dismissed, 1) << "a hidden banner is dismissed once";

    // One notice has a title of its own and no bullet.
    EXPECT_TRUE (banner.addNotice (undone));
    layOut (banner, 1280);
    EXPECT_EQ (banner.titleText(), "Start-up notice");
    EXPECT_EQ (banner.shownText(), undone);
}

TEST_F (StartupNoticeBannerView, TakesNoKeyboardFocus)
{
    StartupNoticeBanner banner;
    EXPECT_FALSE (banner.getWantsKeyboardFocus());
    EXPECT_FALSE (banner.dismissButton().getWantsKeyboardFocus());
    EXPECT_FALSE (banner.dismissButton().getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (banner.textView().getWantsKeyboardFocus());
}
} // namespace
} // namespace plinova
