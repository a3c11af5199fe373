// The program's entry point. The application object and main window grow in
// their own work; for now the program opens an empty window and quits cleanly.

#include "platform/X11WindowManagerAtoms.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace plinova
{
class PlinovaApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Plinova"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window_ = std::make_unique<Window>();
    }

    void shutdown() override { window_.reset(); }

    void systemRequestedQuit() override { quit(); }

private:
    class Window final : public juce::DocumentWindow
    {
    public:
        Window()
            : juce::DocumentWindow ("Plinova", juce::Colour (0xff1e1f24), juce::DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setResizable (true, true);
            setResizeLimits (640, 640, 10000, 10000);
            centreWithSize (1280, 800);
            setVisible (true);
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
    };

    std::unique_ptr<Window> window_;
};
} // namespace plinova

namespace
{
// Runs before main, so before JUCE connects to the display.
const bool windowManagerAtomsReady = (plinova::internWindowManagerAtoms(), true);
} // namespace

START_JUCE_APPLICATION (plinova::PlinovaApplication)
