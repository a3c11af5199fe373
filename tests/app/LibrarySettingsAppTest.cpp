// The settings window's Library page in the running program: what it shows
// of the program's folders and what a new cache folder does to the cache.

#include "BackgroundWorkTestSupport.h"
#include "app/ConfirmDialogTestSupport.h"
#include "app/MainComponent.h"
#include "backup/LibraryOptimisationView.h"
#include "common/SettingsTestSupport.h"
#include "settings/SettingsView.h"

#include <gtest/gtest.h>

namespace plinova::test
{
namespace
{
// Opens the settings window in a running program, compares the Library page's folder fields with
// the folders really in use, and then applies a new cache folder. That change has to show up in
// four places: on disk, in the sample cache, in the stored setting and in the page's own field.
// The window is closed before the program is destroyed.
TEST (LibrarySettingsApp, PageShowsTheProgramsFoldersAndMovesTheCache)
{
    ScopedAppDataFolder appData;
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (waitForBackgroundWork (*main));

    main->showSettingsMenu();
    auto* page = showSettingsPage<LibraryOptimisationView> ("Library");
    ASSERT_NE (page, nullptr);
    // Both are looked up from the page: the view is what gets photographed, and the window is what
    // has to be closed at the end.
    auto* window = page->findParentComponentOfClass<juce::DialogWindow>();
    auto* view = page->findParentComponentOfClass<SettingsView>();

    EXPECT_EQ (page->uploadsField().getText(), appData.path().getChildFile ("uploads/media").getFullPathName());
    EXPECT_EQ (page->setsField().getText(), appData.path().getChildFile ("sets").getFullPathName());
    EXPECT_EQ (page->cacheField().getText(), main->sampleCache().getDiskCacheFolder().getFullPathName());

    const char* shots[] = { "library-page-media-storage", "library-page-media-optimisation", "library-page-database" };
    for (int tab = 0; tab < 3; ++tab)
    {
        page->selectTab (tab);
        snapshotToScreens (shots[tab], view);
    }

    // Neither "elsewhere" nor "cache" exists yet, so the directory check below shows that applying
    // the folder creates it.
    const auto fresh = appData.path().getChildFile ("elsewhere/cache");
    page->applyCacheFolder (fresh);
    EXPECT_TRUE (fresh.isDirectory());
    EXPECT_EQ (main->sampleCache().getDiskCacheFolder(), fresh);
    EXPECT_EQ (main->settings().getString ("media.cachePath"), fresh.getFullPathName());
    EXPECT_EQ (page->cacheField().getText(), fresh.getFullPathName());

    window->exitModalState (0);
    dismissModalComponents();
    main.reset();
}
} // namespace
} // namespace plinova::test
