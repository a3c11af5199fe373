// The windows the program opens (the cue editor, the Bank settings, the
// chooser of Settings > Backup > Import backup..., the settings window) reach
// the X server at their own size and place and keep asking a window manager
// for that place until one takes them in, however late it comes: as a
// connection of the test's own that watches the root window's children sees
// them. With the main window moved off the screen's centre and active, each
// opens where it belongs: a chooser over the window it was opened from, the
// settings windows on the screen's centre, the cue editor over the main
// window.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "app/PlinovaWindow.h"
#include "common/AudioFixtures.h"
#include "common/RootWindowWatch.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace plinova
{
namespace
{
class WindowPlacementApp : public ::testing::Test
{
public: // the cases of the table read the fixture
    void SetUp() override
    {
        window = std::make_unique<PlinovaWindow> (juce::File());
        main = dynamic_cast<MainComponent*> (window->getContentComponent());
        ASSERT_NE (main, nullptr);
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        // Away from the screen's centre, as a moved main window is; each
        // case makes it the active window first.
        window->setBounds (100, 80, 1280, 800);
        kickFile = appData.path().getChildFile ("kick.wav");
        ASSERT_TRUE (test::writeWav (kickFile, test::makeSine (2, 48000, 48000.0, 440.0, 0.5f), 48000.0, 16));
        auto* cart = main->setModel().getOrCreateCart (0, 0);
        cart->name = "Kick";
        cart->filePath = kickFile.getFullPathName();
    }

    void TearDown() override
    {
        if (main != nullptr)
            main->closeCueEditor();
        test::dismissModalComponents();
        window.reset();
    }

    // The visible window of that name on the desktop, or null.
    static juce::Component* windowNamed (const juce::String& name)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* w = desktop.getComponent (i); w != nullptr && w->isVisible() && w->getName() == name)
                return w;
        return nullptr;
    }

    static juce::Point<int> screenCentre()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    }

    test::ScopedAppDataFolder appData;
    juce::File kickFile;
    std::unique_ptr<PlinovaWindow> window;
    MainComponent* main = nullptr;
};

struct WindowCase
{
    const char* name;
    std::function<void (MainComponent&)> open;
    juce::String title;
    // Where its centre belongs (the screen's, or another window's).
    std::function<juce::Point<int> (WindowPlacementApp&)> centre;
};

// Opens the settings window and waits for it.
void openSettings (MainComponent& m)
{
    m.showSettingsMenu();
    test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; });
}
} // namespace

TEST_F (WindowPlacementApp, EveryWindowReachesTheScreenAtItsOwnSizeAndPlace)
{
    const auto onMain = [] (WindowPlacementApp& t) { return t.window->getScreenBounds().getCentre(); };
    const auto onScreen = [] (WindowPlacementApp&) { return screenCentre(); };
    const auto onSettings = [] (WindowPlacementApp&) { return windowNamed ("Application Settings")->getScreenBounds().getCentre(); };
    const auto* bank = main->setModel().findBank (0);
    ASSERT_NE (bank, nullptr);
    const auto bankName = bank->name.isNotEmpty() ? bank->name : juce::String ("Bank 1");
    const std::vector<WindowCase> cases {
        { "cue editor", [] (MainComponent& m) { m.editSlot (0, 0); }, juce::String (juce::CharPointer_UTF8 ("Cue Settings \xe2\x80\x94 Kick")), onMain },
        { "Bank settings", [] (MainComponent& m) { m.showBankSettingsForPosition (0); },
          juce::String (juce::CharPointer_UTF8 ("Bank Settings \xe2\x80\x94 ")) + bankName, onScreen },
        { "Import backup... chooser from the main window", [] (MainComponent& m) { m.chooseBackupBundlePackageForPreview ({}); },
          "Import Backup Package", onMain },
        { "settings window", [] (MainComponent& m) { m.showSettingsMenu(); }, "Application Settings", onScreen },
        { "Import backup... chooser from the settings window", [] (MainComponent& m) {
              openSettings (m);
              m.chooseBackupBundlePackageForPreview ({});
          },
          "Import Backup Package", onSettings },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::RootWindowWatch watch;
        ASSERT_TRUE (watch.isOpen());
        window->toFront (true);
        ASSERT_TRUE (test::runMessageLoopUntil ([this] { return juce::TopLevelWindow::getActiveTopLevelWindow() == window.get(); }));

        c.open (*main);
        juce::Component::SafePointer<juce::Component> shown;
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return (shown = windowNamed (c.title)) != nullptr; }));
        const auto before = test::waitUntilShownAndHeard (watch, *shown);
        ASSERT_TRUE (before.has_value()) << "the window was never shown";

        // Its own size and place: its content's size, centred where it belongs.
        const auto own = shown->getBounds();
        auto* content = dynamic_cast<juce::ResizableWindow&> (*shown).getContentComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (own.getWidth(), content->getWidth());
        EXPECT_EQ (own.getHeight(), content->getHeight());
        const auto centre = c.centre (*this);
        EXPECT_LE (std::abs (own.getCentreX() - centre.x), 1) << own.toString() << " centre " << centre.toString();
        EXPECT_LE (std::abs (own.getCentreY() - centre.y), 1) << own.toString() << " centre " << centre.toString();

        // From the window's first request after its creation (at the
        // framework's 1 x 1) to its showing, the server has it only there,
        // and its size hints still ask a window manager for that place.
        ASSERT_FALSE (before->empty());
        for (size_t i = 1; i < before->size(); ++i)
            EXPECT_EQ ((*before)[i].toString(), own.toString()) << "request " << i << " of the window before it was shown";
        const auto asked = watch.placeAskedFor ((unsigned long) shown->getPeer()->getNativeHandle());
        ASSERT_TRUE (asked.has_value()) << "the size hints name no place: a window manager would place the window itself";
        EXPECT_EQ (asked->toString(), own.toString());

        main->closeCueEditor();
        ASSERT_TRUE (test::dismissModalComponents());
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return shown == nullptr || ! shown->isVisible(); }));
    }
}
} // namespace plinova
