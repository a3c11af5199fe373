/*
 * Tests the audio report from its JSON and text forms to the file on disk. One sample report feeds
 * the format tests, and its text goes on to the writer, which fills a temporary sibling file and
 * then moves it over the target. The failure test blocks that path at three points and checks the
 * outcome kind for each. After both successful and failed writes, the folder must hold no
 * temporary file.
 */
#include "settings/AudioReport.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
AudioReport sampleAudioReport()
{
    AudioReport r;
    // Months count from 0 in juce::Time, so this is 31 January.
    r.exportedAt = juce::Time (2026, 0, 31, 14, 5, 9, 123);
    r.appVersion = "1.2.9";
    r.osDescription = "Linux";
    r.status.backendName = "ALSA";
    r.status.deviceName = "Speakers";
    r.status.deviceIdentifier = "hw:0";
    r.status.sampleRate = 44100.0;
    r.status.blockSize = 256;
    r.status.outputChannels = 2;
    r.status.state = AudioDeviceState::Running;
    r.status.preferredDeviceName = "Desk";
    r.status.preferredDeviceMissing = true;
    r.status.lastSuccessfulOpen = "today";
    AudioDiagnosticsEvent plain;
    plain.timestampMs = juce::Time (2026, 0, 31, 14, 5, 9).toMilliseconds();
    plain.category = categoryRecovery;
    plain.severity = severityWarning;
    plain.eventType = "device.lost";
    plain.userMessage = "Device lost";
    // The copy keeps the time, type and message of the first event. Severity 0 must read as
    // "Info", and category 42, which has no name, as "Unknown".
    AudioDiagnosticsEvent technical = plain;
    technical.severity = 0;
    technical.category = 42;
    technical.technical = "err=5";
    r.events = { plain, technical };
    return r;
}

// Reads the stored bytes without touching line ends, which the CR LF checks depend on.
juce::String audioReportFileText (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return bytes.toString();
}

// Looks only at the folder's direct children, which is enough because the temporary file is a
// sibling of the target.
bool audioReportTempLeft (const juce::File& folder)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (f.getFileName().contains (".tmp-"))
            return true;
    return false;
}
} // namespace

TEST (AudioReport, JsonNamesTheReportAndKeepsKeysInOrder)
{
    const auto r = sampleAudioReport();
    const auto json = r.toJson();
    EXPECT_TRUE (json.containsChar ('\n'));
    const auto v = juce::JSON::parse (json);
    EXPECT_EQ (v["export_type"].toString(), "plinova.audio_report");
    EXPECT_EQ (v["exported_at"].toString(), r.exportedAt.toISO8601 (true));
    const auto& status = v["current_status"];
    EXPECT_EQ (status["state"].toString(), "Running");
    EXPECT_DOUBLE_EQ ((double) status["sample_rate"], 44100.0);
    EXPECT_TRUE ((bool) status["preferred_device_missing"]);
    EXPECT_EQ (status["device_identifier"].toString(), "hw:0");
    ASSERT_EQ (v["events"].size(), 2);
    EXPECT_EQ (v["events"][0]["category"].toString(), "Recovery");
    EXPECT_EQ (v["events"][0]["severity"].toString(), "Warning");
    EXPECT_EQ (v["events"][1]["category"].toString(), "Unknown");
    EXPECT_EQ (v["events"][1]["severity"].toString(), "Info");

    // A DynamicObject keeps its properties in insertion order, so this list shows the order in
    // which the keys stand in the JSON text.
    auto* props = v.getDynamicObject();
    ASSERT_NE (props, nullptr);
    juce::StringArray keys;
    for (const auto& p : props->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "export_type", "exported_at", "app_version", "os_description", "current_status", "events" }));

    AudioReport empty;
    EXPECT_EQ (juce::JSON::parse (empty.toJson())["events"].size(), 0);
}

TEST (AudioReport, TextListsStatusAndEvents)
{
    const auto r = sampleAudioReport();
    juce::StringArray lines;
    lines.addLines (r.toText());
    // The highest index read below is 18, so 19 lines are needed: 17 up to the events heading and
    // one for each of the two events.
    ASSERT_GE (lines.size(), 19);
    EXPECT_EQ (lines[0], "Plinova Audio Report");
    EXPECT_EQ (lines[1], "Exported: " + r.exportedAt.toString (true, true, true, false));
    EXPECT_EQ (lines[3], "");
    EXPECT_EQ (lines[7], "Sample rate:     44100 Hz");
    EXPECT_EQ (lines[11], "Preferred:       Desk  (MISSING)");
    EXPECT_EQ (lines[12], "Safe Stereo:     inactive");
    EXPECT_EQ (lines[16], "=== Recent events (2) ===");
    // Events use the 24-hour clock, while the "Exported" line uses the 12-hour one. Building the
    // expected text from the same Time keeps the test independent of the time zone.
    const auto when = juce::Time (r.events[0].timestampMs).toString (true, true, true, true);
    EXPECT_EQ (lines[17], when + "  [Warning/Recovery] device.lost  Device lost");
    EXPECT_EQ (lines[18], when + "  [Info/Unknown] device.lost  Device lost  -- err=5");

    AudioReport empty;
    EXPECT_TRUE (empty.toText().endsWith ("=== Recent events (0) ===\n"));
}

TEST (AudioReport, WritesCrLfThroughATemporarySibling)
{
    test::TempFolder temp;
    const auto tempName = audioReportTempFile (temp.file ("report.json")).getFileName();
    EXPECT_TRUE (tempName.startsWith ("report.tmp-")) << tempName;
    EXPECT_TRUE (tempName.endsWith (".json"));
    // The fixed parts take 16 characters, so the whole name has 52. Without an extension, the name
    // ends right after the 36 variable characters.
    EXPECT_EQ (tempName.length(), juce::String ("report.tmp-.json").length() + 36);
    EXPECT_EQ (audioReportTempFile (temp.file ("plain")).getFileName().length(), juce::String ("plain.tmp-").length() + 36);

    const auto target = temp.file ("report.txt");
    // The target already exists, so the write has to replace it and not just create it.
    target.replaceWithText ("old");
    const auto outcome = writeAudioReportFile (target, sampleAudioReport().toText());
    EXPECT_EQ (outcome.kind, AudioReportWriteOutcome::written);
    const auto written = audioReportFileText (target);
    EXPECT_TRUE (written.startsWith ("Plinova Audio Report\r\n"));
    EXPECT_TRUE (written.endsWith ("\r\n"));
    // Once the CR LF pairs are gone, a CR or LF that is left would be a lone one.
    EXPECT_EQ (written.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends in CR LF";
    EXPECT_FALSE (audioReportTempLeft (temp.path()));
}

TEST (AudioReport, FailuresLeaveNoTemporaryFile)
{
    test::TempFolder temp;
    // A folder that cannot hold files: a plain file stands in its place.
    const auto blocker = temp.file ("blocker");
    blocker.replaceWithText ("x");
    const auto unopenable = writeAudioReportFile (blocker.getChildFile ("report.txt"), "a\n");
    EXPECT_EQ (unopenable.kind, AudioReportWriteOutcome::openFailed);
    EXPECT_TRUE (unopenable.error.isNotEmpty());

    // A folder where the target should be: the move cannot finish.
    const auto folderTarget = temp.file ("report.txt");
    ASSERT_TRUE (folderTarget.createDirectory());
    // The file inside keeps the folder from being empty, so it cannot simply give way to the moved
    // file.
    ASSERT_TRUE (folderTarget.getChildFile ("inside").replaceWithText ("x"));
    EXPECT_EQ (writeAudioReportFile (folderTarget, "a\n").kind, AudioReportWriteOutcome::moveFailed);
    EXPECT_FALSE (audioReportTempLeft (temp.path()));

    // A target that cannot be deleted (immutable).
    const auto locked = temp.file ("locked.txt");
    locked.replaceWithText ("keep");
    juce::ChildProcess chattr;
    // The comma expression waits up to five seconds before it reads the exit code. Setting the
    // flag needs privileges and file system support, so the test is skipped where chattr fails.
    if (! chattr.start (juce::StringArray { "chattr", "+i", locked.getFullPathName() }) || (chattr.waitForProcessToFinish (5000), chattr.getExitCode() != 0))
        GTEST_SKIP() << "no immutable files here";
    const auto refused = writeAudioReportFile (locked, "new\n");
    juce::ChildProcess undo;
    // The flag must come off before the temporary folder is cleaned up, since an immutable file
    // cannot be deleted.
    undo.start (juce::StringArray { "chattr", "-i", locked.getFullPathName() });
    undo.waitForProcessToFinish (5000);
    EXPECT_EQ (refused.kind, AudioReportWriteOutcome::couldNotReplace);
    EXPECT_EQ (locked.loadFileAsString(), "keep");
    EXPECT_FALSE (audioReportTempLeft (temp.path()));
}
