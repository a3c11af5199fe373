// The Library settings page over a real sample cache and stand-in
// callbacks: its tabs, the cache folder and "Clear storage", the uploads and
// Sets folders, and the size texts of its buttons.

#include "backup/LibraryOptimisationView.h"
#include "common/TestSupport.h"
#include "library/MediaLibrary.h"
#include "library/WatchedFolders.h"
#include "residency/SampleCache.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Records what the page asks of its host, in order. A callback with a value is logged as
// "name=value", one without as its bare name, so a test can compare the whole sequence at once.
struct LibraryPageCalls
{
    juce::StringArray log;
    // 1536 is 1.5 times 1024, which the button shows as "1.5 KB". The page asks for it through a
    // callback that reads this field at that moment, so a test can change the size while the view
    // is open.
    juce::int64 uploadsBytes = 1536;
};

class LibraryOptimisationPage : public ::testing::Test
{
protected:
    // Builds the page either with callbacks that just write to the log or with none, in which case
    // the page has to do the work itself. The view refers to the fixture's members, so a test must
    // let go of it before they end.
    std::unique_ptr<LibraryOptimisationView> makeView (bool withCallbacks = true)
    {
        // The inner lambda copies the pointer to the name, a string literal, and so stays valid
        // after makeView returns.
        auto text = [this] (const char* what) {
            return [this, what] (const juce::String& value) { calls.log.add (juce::String (what) + "=" + value); };
        };
        auto note = [this] (const char* what) { return [this, what] { calls.log.add (what); }; };
        if (! withCallbacks)
            return std::make_unique<LibraryOptimisationView> (watched, cache, nullptr, "", defaultUploads, false, 0, nullptr,
                                                              nullptr, nullptr, nullptr, nullptr, nullptr, "",
                                                              defaultSets, nullptr, nullptr);
        // The arguments go by position. The opening uploads size of 999 differs from the 1536 the
        // callback reports, so a button text shows which of the two was used. The empty cache and
        // uploads settings stand for the defaults, while the Sets folder has a setting of its own.
        auto view = std::make_unique<LibraryOptimisationView> (
            watched, cache, text ("cache"), "", defaultUploads, true, 999, text ("uploads"),
            [this] (bool on) { calls.log.add (on ? "delete=on" : "delete=off"); }, note ("cleanup"), note ("reset"),
            note ("reanalyze"), [this] { return calls.uploadsBytes; }, temp.file ("my-sets").getFullPathName(), defaultSets,
            text ("sets"), [this] { return (juce::int64) cache.diskCacheBytes(); });
        // Gives the page its layout; the tests that measure the toggle panel or the folder box
        // depend on it.
        view->setSize (730, 548);
        return view;
    }

    // Declared first because the default paths below are made from it. It is also destroyed last,
    // after the cache that may point into it.
    test::TempFolder temp;
    SampleCache cache;
    WatchedFolders watched;
    LibraryPageCalls calls;
    juce::String defaultUploads = temp.file ("uploads/media").getFullPathName();
    juce::String defaultSets = temp.file ("sets").getFullPathName();
};

TEST_F (LibraryOptimisationPage, TabsShowTheirOwnControls)
{
    auto view = makeView();
    EXPECT_EQ (view->tabBar().getSelectedIndex(), 0);
    EXPECT_TRUE (view->setsField().isVisible());
    EXPECT_FALSE (view->cacheField().isVisible());
    // An empty rectangle is how the page reports that the toggles are not laid out on this tab.
    EXPECT_TRUE (view->togglePanel().isEmpty());
    EXPECT_EQ (view->uploadsField().getText(), defaultUploads); // empty setting: the default folder
    EXPECT_EQ (view->cleanUpButton().getButtonText(), "Clean up uploads"); // the opening size is not shown
    EXPECT_EQ (view->clearStorageButton().getButtonText(), "Clear storage");
    EXPECT_TRUE (view->deleteToggle().getToggleState());

    view->selectTab (1);
    EXPECT_TRUE (view->cacheField().isVisible());
    EXPECT_FALSE (view->setsField().isVisible());
    // Five rows of 24 pixels and 8 of padding, 128 in all.
    EXPECT_EQ (view->togglePanel().getHeight(), 5 * 24 + 8);
    // An ASSERT, because the loop below indexes five toggles and must not run past a shorter list.
    ASSERT_EQ (view->optimisationToggles().size(), 5u);
    const bool initial[] = { true, true, true, false, true };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_TRUE (view->optimisationToggles()[i]->toggle.isVisible());
        EXPECT_EQ (view->optimisationToggles()[i]->toggle.getToggleState(), initial[i]);
    }

    view->selectTab (2);
    EXPECT_TRUE (view->reanalyzeButton().isVisible());
    EXPECT_TRUE (view->resetLibraryButton().isVisible());
    EXPECT_FALSE (view->cacheField().isVisible());
    EXPECT_TRUE (view->togglePanel().isEmpty());
}

TEST_F (LibraryOptimisationPage, ClearStorageEmptiesTheThreeCacheFolders)
{
    const auto root = temp.file ("cache");
    cache.setDiskCacheFolder (root);
    // Ten bytes in each of the three folders, next to the single byte of keep.txt. Were one folder
    // skipped, the button would read 11 B instead of 1 B.
    for (const auto* name : { "audio/a.bin", "waveforms/w.bin", "meta/m.json" })
        ASSERT_TRUE (root.getChildFile (name).replaceWithText ("0123456789"));
    ASSERT_TRUE (root.getChildFile ("keep.txt").replaceWithText ("x"));

    // The second pass finds the folders already empty and has no callbacks. Its new view starts
    // with the plain button text again, so the size still has to appear.
    for (bool withCallbacks : { true, false })
    {
        auto view = makeView (withCallbacks);
        view->clearStorageButton().triggerClick();
        // triggerClick posts its click as a message, so the loop has to run before anything
        // happens. The change of the button's text marks the end of the work.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view->clearStorageButton().getButtonText() != "Clear storage"; }));
        EXPECT_EQ (view->clearStorageButton().getButtonText(), "Clear storage (1 B)"); // keep.txt stays
        for (const auto* name : { "audio", "waveforms", "meta" })
        {
            // The folders themselves must stay; just their contents go.
            EXPECT_TRUE (root.getChildFile (name).isDirectory()) << name;
            EXPECT_EQ (root.getChildFile (name).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << name;
        }
        EXPECT_TRUE (root.getChildFile ("keep.txt").existsAsFile());
    }
    EXPECT_TRUE (calls.log.isEmpty()); // no callback, no message
}

TEST_F (LibraryOptimisationPage, ANewCacheFolderIsCreatedAndBecomesTheCachesOwn)
{
    cache.setDiskCacheFolder (temp.file ("cache"));
    {
        // Without a host callback the page moves the cache itself.
        auto view = makeView (false);
        // Neither "new" nor "cache-here" exists yet, so the parent folder has to be created as
        // well.
        const auto fresh = temp.file ("new/cache-here");
        view->applyCacheFolder (fresh);
        EXPECT_TRUE (fresh.isDirectory());
        EXPECT_EQ (cache.getDiskCacheFolder(), fresh);
        EXPECT_EQ (view->cacheField().getText(), fresh.getFullPathName());
        // The size is refreshed by the move itself, without a click on the button.
        EXPECT_EQ (view->clearStorageButton().getButtonText(), "Clear storage (0 B)");

        // A folder cannot be created below a regular file, so this choice has to fail and leave
        // the cache where it was.
        const auto blocker = temp.file ("a-file");
        ASSERT_TRUE (blocker.replaceWithText ("x"));
        view->applyCacheFolder (blocker.getChildFile ("sub"));
        EXPECT_EQ (cache.getDiskCacheFolder(), fresh);
        view->applyCacheFolder (juce::File()); // cancelled
        EXPECT_EQ (cache.getDiskCacheFolder(), fresh);
    }
    // With one, the host decides; the field shows what the cache then uses.
    auto view = makeView();
    const auto other = temp.file ("other-cache");
    view->applyCacheFolder (other);
    EXPECT_TRUE (other.isDirectory());
    EXPECT_EQ (calls.log, juce::StringArray ("cache=" + other.getFullPathName()));
    // The callback here just logs, so the cache stays in the folder from the first half. The field
    // must show that one and not the folder that was picked.
    EXPECT_EQ (view->cacheField().getText(), cache.getDiskCacheFolder().getFullPathName());
}

TEST_F (LibraryOptimisationPage, FolderChoicesResetsAndSizes)
{
    auto view = makeView();
    const auto existing = temp.file ("music");
    ASSERT_TRUE (existing.createDirectory());
    const auto missing = temp.file ("missing");

    // Unlike the cache folder, a missing uploads or Sets folder is not created: the choice is
    // dropped without a callback.
    view->applyUploadsFolder (missing);
    view->applySetsFolder (missing);
    EXPECT_TRUE (calls.log.isEmpty());
    EXPECT_FALSE (missing.exists());

    view->applyUploadsFolder (existing);
    view->applySetsFolder (existing);
    EXPECT_EQ (view->uploadsField().getText(), existing.getFullPathName());
    EXPECT_EQ (view->setsField().getText(), existing.getFullPathName());

    // The four clicks are posted and arrive in this order. With the two entries the folder choices
    // logged at once, that makes the six waited for below.
    view->uploadsResetButton().triggerClick();
    view->setsResetButton().triggerClick();
    view->deleteToggle().triggerClick();
    view->cleanUpButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return calls.log.size() == 6; }));
    // A reset passes on an empty value, which stands for the default folder, while the field shows
    // the default's full path. The toggle starts on, so its one click logs "delete=off".
    const juce::StringArray expected { "uploads=" + existing.getFullPathName(), "sets=" + existing.getFullPathName(),
                                       juce::String ("uploads="), juce::String ("sets="), juce::String ("delete=off"),
                                       juce::String ("cleanup") };
    EXPECT_EQ (calls.log, expected);
    EXPECT_EQ (view->uploadsField().getText(), defaultUploads);
    EXPECT_EQ (view->setsField().getText(), defaultSets);
    // The size is asked for again after the clean-up: 1536 bytes from the callback, not the
    // opening 999.
    EXPECT_EQ (view->cleanUpButton().getButtonText(), "Clean up uploads (1.5 KB)");

    // Changed behind the page's back, so "0 B" below shows that the reset reads the size anew.
    calls.uploadsBytes = 0;
    view->selectTab (2);
    view->resetLibraryButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return calls.log.contains ("reset"); }));
    EXPECT_EQ (view->cleanUpButton().getButtonText(), "Clean up uploads (0 B)");
    EXPECT_EQ (view->clearStorageButton().getButtonText(), "Clear storage (0 B)");
}

TEST_F (LibraryOptimisationPage, EightWatchedFoldersScrollInsideTheirFiveRowBox)
{
    // A local, so it ends before the fixture's watched folders do; they must be detached from its
    // database before the test returns.
    MediaLibrary library;
    ASSERT_TRUE (library.openAt (temp.file ("library")));
    watched.setDatabase (&library.getDatabase());
    for (int i = 0; i < 8; ++i)
    {
        const auto folder = temp.file ("watched/Folder " + juce::String (i));
        ASSERT_TRUE (folder.createDirectory());
        // addFolder returns the new row's number, so Folder 0 to Folder 7 sit in rows 0 to 7.
        ASSERT_EQ (watched.addFolder (folder), i);
    }
    auto view = makeView();
    const auto box = view->watchedFolderList();
    // 8 pixels of padding above and below and five rows of 24, 136 in all, although eight folders
    // are listed.
    ASSERT_EQ (box.getHeight(), 16 + 24 * 5);
    EXPECT_TRUE (view->getLocalBounds().contains (box));

    // Painted, the rows stay inside the box: no folder icon outside it.
    juce::Image image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true);
    {
        juce::Graphics g (image);
        view->paintEntireComponent (g, true);
    }
    // Compared for an exact match, so blended edge pixels of the icon are not counted.
    const juce::Colour folderAmber (0xfff0a330);
    int inside = 0, outside = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) == folderAmber)
                ++(box.contains (x, y) ? inside : outside);
    // Without this check, a changed icon colour would let the next one pass with nothing found at
    // all.
    EXPECT_GT (inside, 0);
    EXPECT_EQ (outside, 0);

    // The box shows rows 0 to 4; the wheel over it brings the last ones in,
    // whose menu then acts on them.
    const juce::Point<int> firstLine (box.getX() + 40, box.getY() + 8 + 12), lastLine (box.getX() + 40, box.getBottom() - 8 - 12);
    // Both points lie in the middle of a row: 8 of padding and half of 24 in from the edge. The
    // lower one is 116 pixels below the top of the box, and (116 - 8) / 24 = 4.5 falls in row 4.
    EXPECT_EQ (view->watchedFolderRowAt (firstLine), 0);
    EXPECT_EQ (view->watchedFolderRowAt (lastLine), 4);
    // A JUCE component starts out invisible, and getComponentAt finds nothing in an invisible one.
    view->setVisible (true);
    // The innermost component under the pointer, the one a real wheel turn would reach first.
    auto* target = view->getComponentAt (lastLine);
    ASSERT_NE (target, nullptr);
    // A mouse event carries its position relative to the component that receives it.
    const auto at = target->getLocalPoint (view.get(), lastLine).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent wheelEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                       target, target, now, at, now, 0, false);
    juce::MouseWheelDetails down;
    down.deltaX = 0.0f;
    down.deltaY = -1.0f;
    down.isReversed = down.isSmooth = down.isInertial = false;
    target->mouseWheelMove (wheelEvent, down);
    // The scroll stops at the end of the list: 8 rows less the 5 that fit leave an offset of 3, so
    // the box now shows rows 3 to 7.
    EXPECT_EQ (view->watchedFolderRowAt (lastLine), 7);
    EXPECT_EQ (view->watchedFolderRowAt (firstLine), 3);

    view->performWatchedFolderItem (view->watchedFolderRowAt (lastLine), 2); // Stop watching folder
    // An ASSERT, because the next line reads index 6. With row 7 removed, Folder 6 is the last one
    // left.
    ASSERT_EQ (watched.size(), 7);
    EXPECT_EQ (watched[6].folder.getFileName(), "Folder 6");
    // The order matters: the view that uses the watched folders goes first, then they let go of
    // the database, and the library that owns it ends last.
    view.reset();
    watched.setDatabase (nullptr);
}
} // namespace
} // namespace plinova
