/*
 * Draws the window chrome, the file menu, the progress badge, the load overlay, the status bar and
 * two dialogs in the dark, light and ocean themes, and writes the pictures as PNG files into one
 * folder under the test binary directory. Each pass of the theme loop switches the theme, builds
 * new components in scopes of their own, puts them into a fixed state and passes the drawn image
 * to the PNG writer. Apart from the file steps, the checks cover one title bar pixel per width and
 * the file name the save dialog derives. The pictures themselves are compared with nothing.
 */
#include "UiTestSupport.h"

#include "ui/ImportProgressBadge.h"
#include "ui/LoadProgressOverlay.h"
#include "ui/SaveSetAsDialog.h"
#include "ui/SetLockConflictDialog.h"
#include "ui/StatusBarComponent.h"
#include "ui/ThemeApplication.h"
#include "ui/TitleBarComponent.h"
#include "ui/ToolbarComponent.h"
#include "ui/VectorIcons.h"

#include "common/TestSupport.h"

namespace plinova
{
namespace
{
using ChromeGallery = test::UiFixture;

// ASSERT_TRUE returns from the function it stands in, so a file that cannot be opened or written
// marks the test as failed and ends this call, while the caller goes on to the next picture.
void writePng (const juce::Image& image, const juce::File& file)
{
    // A juce::FileOutputStream on an existing file writes after its old content. Without the
    // delete, a second run would leave the new picture behind the old one's bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

// The title bar over the toolbar at one width.
juce::Image renderChrome (int width)
{
    juce::Component strip;
    TitleBarComponent title;
    ToolbarComponent toolbar;
    strip.addAndMakeVisible (title);
    strip.addAndMakeVisible (toolbar);
    strip.setSize (width, TitleBarComponent::height + ToolbarComponent::height);
    title.setBounds (0, 0, width, TitleBarComponent::height);
    toolbar.setBounds (0, TitleBarComponent::height, width, ToolbarComponent::height);
    toolbar.setPanelCountSelection (2);
    toolbar.setNowPlaying ("Station ident - long version", 12.3, 17.8, 30.1);
    toolbar.meter.pushLevels (0.6f, 0.95f);
    // Set without a notification, so the knob only moves for the picture and no volume change is
    // reported.
    toolbar.masterKnob.setValue (0.7, juce::dontSendNotification);
    return test::snapshot (strip);
}

// A popup menu drawn the way the look-and-feel draws the toolbar's file menu.
juce::Image renderMenu (PlinovaLookAndFeel& laf, const juce::PopupMenu& menu)
{
    // The image needs its final size before anything is drawn, so a first pass collects the items,
    // takes the widest one and adds up the heights, and a second pass draws them. The iterator
    // starts before the first item, which is why next() runs before getItem().
    std::vector<juce::PopupMenu::Item> items;
    int width = 0, height = 2 * laf.getPopupMenuBorderSize();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        items.push_back (it.getItem());
        int w = 0, h = 0;
        laf.getIdealPopupMenuItemSize (it.getItem().text, it.getItem().isSeparator, 22, w, h);
        width = juce::jmax (width, w);
        height += h;
    }
    // An ideal item width of 150 gives an image of 150 + 80 pixels plus the border on both sides.
    width += 2 * laf.getPopupMenuBorderSize() + 80;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    laf.drawPopupMenuBackground (g, width, height);
    int y = laf.getPopupMenuBorderSize();
    int index = 0;
    for (const auto& item : items)
    {
        int w = 0, h = 0;
        // Asked with the same arguments as in the measuring pass, so the rows add up to the image
        // height and the last one ends one border above the bottom.
        laf.getIdealPopupMenuItemSize (item.text, item.isSeparator, 22, w, h);
        const juce::Rectangle<int> area (laf.getPopupMenuBorderSize(), y, width - 2 * laf.getPopupMenuBorderSize(), h);
        // The item at index 3 is drawn highlighted, so the picture shows that state too.
        // Separators count towards the index, because it rises for every item. A transparent
        // colour means the item has none of its own and is passed as null.
        laf.drawPopupMenuItem (g, area, item.isSeparator, item.isEnabled, index == 3, item.isTicked, false, item.text,
                               item.shortcutKeyDescription, item.image.get(), item.colour.isTransparent() ? nullptr : &item.colour);
        y += h;
        ++index;
    }
    return image;
}

TEST_F (ChromeGallery, ChromeDialogsAndMenusRenderInEveryTheme)
{
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("ui-gallery").getChildFile ("chrome");
    ASSERT_TRUE (test::makeSharedFolder (folder));

    for (const auto* theme : { &defaultDarkTheme(), &lightTheme(), &oceanTheme() })
    {
        // Switched before this pass builds its components. The expected title bar colour is also
        // read after it, so both come from the same theme.
        useTheme (*theme);
        // Keeps the part of the id after its last dot: an id ending in ".ocean" gives "ocean-".
        // The prefix keeps the themes' files apart in the shared folder.
        const auto prefix = theme->id.fromLastOccurrenceOf (".", false, false) + "-";

        // 1179 and 1180 lie on either side of the width from which the toolbar shows its meter.
        for (const int width : { 900, 1179, 1180, 1600 })
        {
            const auto image = renderChrome (width);
            writePng (image, folder.getChildFile (prefix + "chrome-" + juce::String (width) + ".png"));
            // The title bar's own background, left of the title.
            EXPECT_EQ (image.getPixelAt (4, 2), paletteColour (ThemeRole::titleBarBackground));
        }

        {
            ToolbarComponent toolbar;
            toolbar.setPanelCountSelection (2);
            writePng (renderMenu (*lookAndFeel, toolbar.buildFileMenu()), folder.getChildFile (prefix + "file-menu.png"));
        }

        {
            juce::Component window;
            window.setSize (700, 260);
            ImportProgressBadge badge;
            window.addChildComponent (badge);
            // Set before the badge is drawn, because a cancel callback makes the badge taller and
            // shows its cancel button.
            badge.setOnCancel ([] {});
            badge.show ("Importing media");
            badge.detail = "Analysing 12 of 40: Crowd cheer.wav";
            auto fraction = std::make_shared<std::atomic<double>> (0.42);
            badge.setProgress (fraction, 0.0);
            // Takes the shared 0.42 over at once instead of on a timer tick. The timer is then
            // stopped, so no later tick moves the badge on before it is drawn.
            badge.advance();
            badge.stopTimer();
            writePng (test::snapshot (window), folder.getChildFile (prefix + "progress-badge.png"));
        }

        {
            juce::Component window;
            window.setSize (900, 420);
            LoadProgressOverlay overlay;
            window.addChildComponent (overlay);
            overlay.setBounds (window.getLocalBounds());
            overlay.detailText = "Show Night.plinova";
            overlay.setVisible (true);
            writePng (test::snapshot (window), folder.getChildFile (prefix + "load-overlay-working.png"));
            // The progress bar starts hidden, so the first picture shows the overlay without it
            // and this second one shows the same overlay with a known fraction.
            overlay.statusText = "Preparing Cue Pads...";
            overlay.progress = 0.6;
            overlay.progressBar.setVisible (true);
            // The bar eases towards its value on its own timer.
            test::runMessageLoopUntil ([] { return false; }, 400);
            writePng (test::snapshot (window), folder.getChildFile (prefix + "load-overlay.png"));
        }

        {
            StatusBarComponent bar;
            bar.setSize (1280, StatusBarComponent::height);
            bar.instanceLabel = "Instance 1 - R/W";
            bar.missingMediaCount = 3;
            bar.setStatusText ("Saved \"Show Night\"");
            bar.setAudioStatus ("Audio: OK | ALSA | Built-in Audio Analog Stereo | 48k | 512 | 2 outs", false);
            writePng (test::snapshot (bar), folder.getChildFile (prefix + "status-bar-audio.png"));
            bar.setAudioStatus ("Audio: NO OUTPUT | No output: audio device could not be opened. | Open Audio Settings", true);
            writePng (test::snapshot (bar), folder.getChildFile (prefix + "status-bar-audio-alert.png"));
        }

        {
            const test::TempFolder temp;
            SaveSetAsDialog dialog ("Show: Act 1?", temp.path(), {});
            applyThemeRecursively (dialog);
            writePng (test::snapshot (dialog), folder.getChildFile (prefix + "save-as.png"));
            // The colon and the question mark each become an underscore. Only the end is compared,
            // because the temporary folder's path comes first.
            EXPECT_TRUE (dialog.locationEditor.getText().endsWith ("Show_ Act 1_.plinova"));
        }

        {
            SetLockConflictDialog::Params params;
            // The holder's name stays empty, so the dialog describes it by instance number and
            // process id.
            params.holderInstanceNumber = 3;
            params.holderPid = 4120;
            SetLockConflictDialog dialog (params, {});
            applyThemeRecursively (dialog);
            // No size change follows the theme pass, so the layout is asked for by hand.
            dialog.resized();
            writePng (test::snapshot (dialog), folder.getChildFile (prefix + "lock-conflict.png"));
        }
    }
}
} // namespace
} // namespace plinova
