// The windows the program opens (the cue editor, the chooser of Settings >
// Backup > Import backup..., the settings window) reach the X server at their
// own size and place and keep asking a window manager for that place until
// one takes them in, however late it comes: as a connection of the test's own
// that watches the root window's children sees them.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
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
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        ASSERT_TRUE (test::waitForBackgroundWork (*main));
        // On the screen away from its centre, as a moved main window is.
        main->setBounds (100, 80, 1280, 800);
        main->addToDesktop (0);
        main->setVisible (true);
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
        main.reset();
    }

    // The visible window of that name on the desktop, or null.
    static juce::Component* windowNamed (const juce::String& name)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = desktop.getNumComponents(); --i >= 0;)
            if (auto* window = desktop.getComponent (i); window != nullptr && window->isVisible() && window->getName() == name)
                return window;
        return nullptr;
    }

    static juce::Point<int> screenCentre()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    }

    test::ScopedAppDataFolder appData;
    juce::File kickFile;
    std::unique_ptr<MainComponent> main;
};

struct WindowCase
{
    const char* name;
    std::function<void (MainComponent&)> open;
    juce::String title;
    bool centredOnMain; // else on the screen
};
} // namespace

TEST_F (WindowPlacementApp, EveryWindowReachesTheScreenAtItsOwnSizeAndPlace)
{
    const std::vector<WindowCase> cases {
        { "cue editor", [] (MainComponent& m) { m.editSlot (0, 0); }, juce::String (juce::CharPointer_UTF8 ("Cue Settings \xe2\x80\x94 Kick")), true },
        { "Import backup... chooser", [] (MainComponent& m) { m.chooseBackupBundlePackageForPreview ({}); }, "Import Backup Package", false },
        { "settings window", [] (MainComponent& m) { m.showSettingsMenu(); }, "Application Settings", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::RootWindowWatch watch;
        ASSERT_TRUE (watch.isOpen());

        c.open (*main);
        juce::Component::SafePointer<juce::Component> window;
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return (window = windowNamed (c.title)) != nullptr; }));
        const auto before = test::waitUntilShownAndHeard (watch, *window);
        ASSERT_TRUE (before.has_value()) << "the window was never shown";

        // Its own size and place: its content's size, centred on the main
        // window or on the screen.
        const auto own = window->getBounds();
        auto* content = dynamic_cast<juce::ResizableWindow&> (*window).getContentComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (own.getWidth(), content->getWidth());
        EXPECT_EQ (own.getHeight(), content->getHeight());
        const auto centre = c.centredOnMain ? main->getScreenBounds().getCentre() : screenCentre();
        EXPECT_LE (std::abs (own.getCentreX() - centre.x), 1) << own.toString();
        EXPECT_LE (std::abs (own.getCentreY() - centre.y), 1) << own.toString();

        // From the window's first request after its creation (at the
        // framework's 1 x 1) to its showing, the server has it only there,
        // and its size hints still ask a window manager for that place.
        ASSERT_FALSE (before->empty());
        for (size_t i = 1; i < before->size(); ++i)
            EXPECT_EQ ((*before)[i].toString(), own.toString()) << "request " << i << " of the window before it was shown";
        const auto asked = watch.placeAskedFor ((unsigned long) window->getPeer()->getNativeHandle());
        ASSERT_TRUE (asked.has_value()) << "the size hints name no place: a window manager would place the window itself";
        EXPECT_EQ (asked->toString(), own.toString());

        main->closeCueEditor();
        ASSERT_TRUE (test::dismissModalComponents());
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return window == nullptr || ! window->isVisible(); }));
    }
}
} // namespace plinova
