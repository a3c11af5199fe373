#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include "common/TestSupport.h"
#include "platform/X11WindowManagerAtoms.h"

namespace
{
// JUCE installs its forgiving X error handler only in a standalone app. A test
// program is not one, so Xlib's default handler would end the whole program on
// the first harmless BadWindow (a window queried just after it went away).
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

void installForgivingXErrorHandler()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (dlsym (x11, "XSetErrorHandler")))
            setHandler (ignoreXError);
}

// A dialog a test leaves open would otherwise outlive the test, and JUCE's
// shutdown would tear its window down after the timer thread is gone.
class LeftoverModalCloser : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        if (juce::Component::getCurrentlyModalComponent() == nullptr)
            return;
        std::cerr << "[test] " << info.test_suite_name() << "." << info.name() << " left a modal component open; closing it\n";
        plinova::test::dismissModalComponents();
    }
};
} // namespace

int main (int argc, char** argv)
{
    plinova::internWindowManagerAtoms();
    installForgivingXErrorHandler();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    plinova::test::usePrivateAppDataFolder();
    ::testing::UnitTest::GetInstance()->listeners().Append (new LeftoverModalCloser());
    const int result = RUN_ALL_TESTS();
    plinova::test::dismissModalComponents();
    // A dismissed dialog is deleted on a later turn of the loop: let it go now.
    plinova::test::runMessageLoopUntil ([] { return false; }, 200);
    return result;
}
