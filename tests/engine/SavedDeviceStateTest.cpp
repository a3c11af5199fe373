// The saved device state is read through the bounded XML reader: a state it
// refuses (nested 50,000 deep, 300,000 attribute names, no device state at
// all, text or elements the device manager never writes there) is named in
// the log and the device the program opens without a saved
// state opens; a real state opens its device.

#include "AudioDeviceTestRig.h"

#include <gtest/gtest.h>

namespace plinova::test
{
TEST (SavedDeviceState, ARefusedStateIsNamedAndTheDeviceOfNoStateOpens)
{
    juce::String withoutState;
    {
        AudioDeviceRig rig ({ virtualDevice ("First", 2), virtualDevice ("Second", 2) });
        rig.session->loadAudioDeviceState();
        runPendingMessages();
        withoutState = rig.openName();
    }

    const auto names = [] (int count)
    {
        juce::MemoryOutputStream text;
        text << "<DEVICESETUP";
        for (int i = 0; i < count; ++i)
            text << " n" << i << "=''";
        text << "/>";
        return text.toString();
    };
    const std::pair<juce::String, juce::String> cases[] = {
        { "<DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"Second\">" + juce::String::repeatedString ("<a>", 50000)
              + juce::String::repeatedString ("</a>", 50000) + "</DEVICESETUP>",
          "XML nested deeper than 8 levels" },
        { names (300000), "XML text of " + juce::String (names (300000).getNumBytesAsUTF8()) + " bytes exceeds the limit of 1048576" },
        { names (100), "an XML element of more than 64 attributes" },
        { "<PROPERTIES deviceType=\"Virtual\" audioOutputDeviceName=\"Second\"/>", "not a <DEVICESETUP> element" },
        { "Second", "no XML document element" },
        // What the device manager never writes there, as a restored backup
        // could bring it: it would keep it whole and write it back.
        { "<DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"Second\" audioInputDeviceName=\"\">x<a><b/></a></DEVICESETUP>",
          "text in a device state" },
        { "<DEVICESETUP deviceType=\"NoSuchType\" audioOutputDeviceName=\"hw:9,9\"><a><b/></a></DEVICESETUP>",
          "a <a> element in a device state" },
        { "<DEVICESETUP deviceType=\"Virtual\" audioOutputDeviceName=\"Second\"><MIDIINPUT name=\"Keys\"><b/></MIDIINPUT></DEVICESETUP>",
          "a <MIDIINPUT> element that holds more than its attributes" },
    };
    for (const auto& [state, why] : cases)
    {
        SCOPED_TRACE (why);
        AudioDeviceRig rig ({ virtualDevice ("First", 2), virtualDevice ("Second", 2) });
        ASSERT_TRUE (rig.settings.store->setString (AudioDeviceSession::deviceStateKey, state));
        rig.session->loadAudioDeviceState();
        runPendingMessages();
        EXPECT_EQ (rig.log.count ("[settings] audioDeviceState refused: " + why + ": starting with the default device"), 1);
        EXPECT_EQ (rig.openName(), withoutState);
    }

    AudioDeviceRig rig ({ virtualDevice ("First", 2), virtualDevice ("Second", 2) });
    ASSERT_TRUE (rig.start ("Second"));
    EXPECT_EQ (rig.log.linesStartingWith ("[settings] audioDeviceState refused: ").size(), 0);
}
} // namespace plinova::test
