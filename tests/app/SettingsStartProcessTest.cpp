// The real program in a child process with a fresh HOME, started on
// settings that once ended every start: a value kept as XML with text
// before an element, and a device state holding text before an element (as
// a restored backup left it), of a device that is there or of a device type
// that does not exist. Each start shows the window, and SIGTERM ends it in
// order with status 0, start after start.

#include "app/ProgramProcessFixture.h"
#include "common/LogWait.h"
#include "common/TestSupport.h"
#include "model/AppSettingsFile.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
class SettingsStartProcess : public test::ProgramProcessFixture
{
protected:
    juce::File settingsFile() const { return appData().getChildFile ("Plinova.settings"); }

    // A start that shows its window, then ends in order on SIGTERM with
    // status 0; `log` is its debug log then.
    void startAndEnd (juce::String& log)
    {
        auto process = launch();
        ASSERT_TRUE (process->started());
        const auto pid = process->pid();
        ASSERT_TRUE (test::logSays (
            mtLogs(), [&] (const juce::String& text) { return startupCompletedIn (text, pid) || process->waitForExit (0); },
            "that the start of pid " + juce::String ((int) pid) + " completed, or that it ended"))
            << debugLog (pid);
        ASSERT_TRUE (startupCompletedBy (pid)) << "ended before its window: " << process->exitStatus() << "\n" << debugLog (pid);
        ASSERT_NO_FATAL_FAILURE (endOnSigterm (*process, log));
    }
};

TEST_F (SettingsStartProcess, SettingsWithTextBeforeAnElementStartTheProgramAndSigtermEndsIt)
{
    struct Case
    {
        const char* what;
        juce::String settings;
        const char* said; // in the debug log of every start, when not empty
    };
    const auto deviceState = [] (const char* type) {
        juce::StringPairArray values (false);
        values.set ("allowMultipleInstances", "0");
        values.set ("audioDeviceState", "<DEVICESETUP deviceType=\"" + juce::String (type)
                                            + "\" audioOutputDeviceName=\"hw:9,9\" audioInputDeviceName=\"\">x<a><b/></a></DEVICESETUP>");
        return appSettingsFileText (values);
    };
    const Case cases[] = {
        { "a value kept as XML, as an earlier version wrote it",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"cartwall.layout\"><a>x<b><c/></b></a></VALUE>\n"
          "</PROPERTIES>\n",
          "" },
        { "a device state of ALSA with text before an element", deviceState ("ALSA"),
          "[settings] audioDeviceState refused: text in a device state: starting with the default device" },
        { "a device state of a type that does not exist with text before an element", deviceState ("NoSuchType"),
          "[settings] audioDeviceState refused: text in a device state: starting with the default device" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (appData().createDirectory().wasOk());
        ASSERT_TRUE (settingsFile().replaceWithText (c.settings, false, false, nullptr));
        for (int start = 1; start <= 2; ++start)
        {
            SCOPED_TRACE ("start " + juce::String (start));
            juce::String log;
            ASSERT_NO_FATAL_FAILURE (startAndEnd (log));
            if (*c.said != 0)
                EXPECT_TRUE (log.contains (c.said)) << log;
        }
        // Still a settings file the program reads.
        juce::StringPairArray values (false);
        juce::String why;
        EXPECT_TRUE (readAppSettingsFile (settingsFile(), values, why)) << why;
        ASSERT_TRUE (appData().deleteRecursively());
    }
}
} // namespace
} // namespace plinova
