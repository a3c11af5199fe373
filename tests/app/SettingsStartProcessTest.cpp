// The real program in a child process with a fresh HOME, started on
// settings that once ended every start: a value kept as XML with text
// before an element, and a device state holding text before an element (as
// a restored backup left it), of a device that is there or of a device type
// that does not exist. Each start shows the window, and SIGTERM ends it in
// order with status 0, start after start.

#include "app/ChildProcessSupport.h"
#include "common/TestSupport.h"
#include "model/AppSettingsFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace plinova
{
namespace
{
class SettingsStartProcess : public ::testing::Test
{
protected:
    juce::File appData() const { return home.getChildFile (".config/Plinova"); }
    juce::File logs() const { return appData().getChildFile ("logs"); }
    juce::File settingsFile() const { return appData().getChildFile ("Plinova.settings"); }

    juce::String debugLog (pid_t pid) const
    {
        return logs().getChildFile ("plinova-debug-" + juce::String ((int) pid) + ".log").loadFileAsString();
    }

    juce::String mtLog() const
    {
        juce::String all;
        for (const auto& log : logs().findChildFiles (juce::File::findFiles, false, "mt-diagnostics-*.log"))
            all << log.loadFileAsString();
        return all;
    }

    // The diagnostics log says the start of `pid` has completed.
    bool startupCompletedBy (pid_t pid) const
    {
        const auto own = " pid=" + juce::String ((int) pid) + " ";
        for (const auto& line : juce::StringArray::fromLines (mtLog()))
            if (line.contains ("[app.startup_complete]") && (line + " ").contains (own))
                return true;
        return false;
    }

    std::unique_ptr<test::SpawnedProcess> launch()
    {
        return std::make_unique<test::SpawnedProcess> (
            std::vector<std::string> { PLINOVA_APP_BINARY },
            test::SpawnedProcess::Options { home.getFullPathName().toStdString(), {}, {}, runtime.getFullPathName().toStdString() });
    }

    // A start that shows its window, then ends in order on SIGTERM with
    // status 0; `log` is its debug log then.
    void startAndEnd (juce::String& log)
    {
        auto process = launch();
        ASSERT_TRUE (process->started());
        ASSERT_TRUE (test::waitUntil ([&] { return startupCompletedBy (process->pid()) || process->waitForExit (0); }))
            << debugLog (process->pid());
        ASSERT_TRUE (startupCompletedBy (process->pid())) << "ended before its window: " << process->exitStatus() << "\n"
                                                          << debugLog (process->pid());
        process->signal (SIGTERM);
        ASSERT_TRUE (process->waitForExit()) << "still running " << test::processWaitMs / 1000 << " s after SIGTERM";
        EXPECT_TRUE (process->exitedNormallyWithZero()) << process->exitStatus();
        ASSERT_TRUE (test::waitUntil ([&] { return debugLog (process->pid()).contains ("[app] signal 15 received: quitting in order"); }));
        log = debugLog (process->pid());
    }

    static juce::File makeRuntimeFolder (const juce::File& root)
    {
        const auto folder = root.getChildFile ("run");
        folder.createDirectory();
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        return folder;
    }

    test::TempFolder root;
    const juce::File home = root.path().getChildFile ("home");
    const juce::File runtime = makeRuntimeFolder (root.path());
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
