/*
 * Exercises the startup decisions of a relaunched program: which old process to wait for and for
 * how long, whether a pending restore marker justifies the wait, and which argument names a file
 * to open. The argument parsers are checked with tables of inputs and expected results. The marker
 * tests write JSON into a temporary folder and change one property at a time from a valid marker.
 * The waiting tests use real /bin/sleep children ended with SIGKILL, so they need a POSIX system
 * and depend on real time.
 */
#include "app/LaunchFile.h"
#include "packages/RelaunchWait.h"
#include "app/ChildProcessSupport.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"
#include "platform/ProcessWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace plinova
{
namespace
{
juce::StringArray args (std::initializer_list<const char*> items)
{
    juce::StringArray out;
    for (auto* item : items)
        out.add (item);
    return out;
}

// The first occurrence of the switch wins, its name is case-sensitive, and the value must be a
// separate argument. Zero stands for "no process": it is the result for a missing, non-numeric or
// too large value, so 99999999999 must not wrap into some other id. A negative number passes
// through unchanged; waitForProcessExit is expected to cope with ids such as -1.
TEST (RelaunchSwitches, OldProcessIdIsTheArgumentAfterTheSwitch)
{
    struct Case { juce::StringArray arguments; int expected; };
    const Case cases[] = {
        { args ({}), 0 },
        { args ({ "--plinova-wait-old-pid", "4242" }), 4242 },
        { args ({ "a.plinova", "--plinova-wait-old-pid", "17", "--plinova-wait-old-pid", "99" }), 17 },
        { args ({ "--plinova-wait-old-pid" }), 0 },
        { args ({ "--plinova-wait-old-pid", "abc" }), 0 },
        { args ({ "--plinova-wait-old-pid", "-5" }), -5 },
        { args ({ "--PLINOVA-WAIT-OLD-PID", "12" }), 0 },
        { args ({ "--plinova-wait-old-pid=12" }), 0 },
        { args ({ "--plinova-wait-old-pid", "99999999999" }), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (relaunchOldProcessId (c.arguments), c.expected) << c.arguments.joinIntoString (" ");
}

// A missing value and an unreadable one differ: without the switch, or with nothing after it, the
// full 20000 ms applies, while "abc" ends at the lower limit of 1, just as "0" does. Values inside
// the range pass unchanged, and the first of two switches wins.
TEST (RelaunchSwitches, TimeoutIsClampedToOneTo20000)
{
    struct Case { juce::StringArray arguments; int expected; };
    const Case cases[] = {
        { args ({}), 20000 },
        { args ({ "--plinova-wait-timeout-ms", "1500" }), 1500 },
        { args ({ "--plinova-wait-timeout-ms", "0" }), 1 },
        { args ({ "--plinova-wait-timeout-ms", "-20" }), 1 },
        { args ({ "--plinova-wait-timeout-ms", "999999" }), 20000 },
        { args ({ "--plinova-wait-timeout-ms" }), 20000 },
        { args ({ "--plinova-wait-timeout-ms", "abc" }), 1 },
        { args ({ "--plinova-wait-timeout-ms", "300", "--plinova-wait-timeout-ms", "700" }), 300 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (relaunchWaitTimeoutMs (c.arguments), c.expected) << c.arguments.joinIntoString (" ");
}

// A staging root with a staged restore folder, and marker texts around it.
class PendingRestoreMarker : public ::testing::Test
{
protected:
    juce::File stagingRoot() const { return temp.file ("staging"); }
    juce::File marker() const { return temp.file ("backup-restore-pending.json"); }

    // The path is relative to the temporary folder, not to stagingRoot(), so a test can also place
    // a folder outside the staging root. Missing parents are created too, which is how the staging
    // root itself comes to exist.
    juce::File makeStagingDir (const juce::String& relative)
    {
        auto dir = temp.path().getChildFile (relative);
        dir.createDirectory();
        return dir;
    }

    void writeMarker (const juce::String& json) { marker().replaceWithText (json); }

    // The version is inserted as raw JSON, so passing "\"1\"" yields a text value instead of a
    // number. An empty manifest argument selects the default valid entry; a marker with no entries
    // needs "[]". The staging path goes through JSON::toString, which adds the quotes and escapes
    // special characters.
    static juce::String markerJson (const juce::String& stagingDir, const juce::String& kind = "plinova.backup.pending_restore",
                                    const juce::String& version = "1", const juce::String& manifest = {})
    {
        const auto entries = manifest.isNotEmpty()
                                 ? manifest
                                 : "[{\"path\":\"backup/backup.json\",\"size_bytes\":120,\"sha256\":\"" + juce::String::repeatedString ("a", 64) + "\"}]";
        return "{\"kind\":\"" + kind + "\",\"format_version\":" + version + ",\"staging_dir\":"
               + juce::JSON::toString (stagingDir) + ",\"stage_manifest\":" + entries + "}";
    }

    test::TempFolder temp;
};

TEST_F (PendingRestoreMarker, ValidOnlyWhenEveryCheckHolds)
{
    // These folders all exist on disk, so the rejections of the outside and badly named ones come
    // from location or name and not from absence.
    const auto good = makeStagingDir ("staging/backup-import-20261212").getFullPathName();
    const auto deep = makeStagingDir ("staging/a/b/backup-import-x").getFullPathName();
    const auto outside = makeStagingDir ("elsewhere/backup-import-1").getFullPathName();
    const auto badName = makeStagingDir ("staging/restore-1").getFullPathName();
    // Both strings consist of hex digits and differ only in length, which leaves the length as the
    // sole reason for rejecting the shorter one.
    const auto sha64 = juce::String::repeatedString ("f", 64);
    const auto sha63 = juce::String::repeatedString ("f", 63);

    struct Case { const char* what; juce::String json; bool valid; };
    const Case cases[] = {
        { "valid", markerJson (good), true },
        { "staging folder deeper inside the root", markerJson (deep), true },
        { "wrong kind", markerJson (good, "plinova.backup.other"), false },
        { "format version 2", markerJson (good, "plinova.backup.pending_restore", "2"), false },
        { "format version as text", markerJson (good, "plinova.backup.pending_restore", "\"1\""), false },
        { "staging folder outside the root", markerJson (outside), false },
        { "staging folder not named backup-import-", markerJson (badName), false },
        { "staging folder missing", markerJson (stagingRoot().getChildFile ("backup-import-gone").getFullPathName()), false },
        { "staging dir empty", markerJson (""), false },
        { "63-character sha256", markerJson (good, "plinova.backup.pending_restore", "1",
                                             "[{\"path\":\"backup/backup.json\",\"size_bytes\":1,\"sha256\":\"" + sha63 + "\"}]"), false },
        { "size absent", markerJson (good, "plinova.backup.pending_restore", "1",
                                     "[{\"path\":\"backup/backup.json\",\"sha256\":\"" + sha64 + "\"}]"), false },
        { "size 0", markerJson (good, "plinova.backup.pending_restore", "1",
                                "[{\"path\":\"backup/backup.json\",\"size_bytes\":0,\"sha256\":\"" + sha64 + "\"}]"), true },
        { "other path only", markerJson (good, "plinova.backup.pending_restore", "1",
                                         "[{\"path\":\"media.db\",\"size_bytes\":5,\"sha256\":\"" + sha64 + "\"}]"), false },
        { "non-objects skipped", markerJson (good, "plinova.backup.pending_restore", "1",
                                             "[3,\"x\",{\"path\":\"backup/backup.json\",\"size_bytes\":5,\"sha256\":\"" + sha64 + "\"}]"), true },
        { "manifest empty", markerJson (good, "plinova.backup.pending_restore", "1", "[]"), false },
        { "not JSON", "{not json", false },
        { "JSON array", "[1,2]", false },
    };

    for (const auto& c : cases)
    {
        // Each case overwrites the marker left by the one before, while the staging folders stay
        // in place for the whole table.
        writeMarker (c.json);
        EXPECT_EQ (isPendingRestoreMarkerValid (marker(), stagingRoot()), c.valid) << c.what;
    }

    marker().deleteFile();
    EXPECT_FALSE (isPendingRestoreMarkerValid (marker(), stagingRoot())) << "missing file";
}

TEST_F (PendingRestoreMarker, WaitsForTheOldProcessOnlyWithAValidMarker)
{
    writeMarker (markerJson (makeStagingDir ("staging/backup-import-1").getFullPathName()));

    // The old process runs until the test ends it, a moment into the wait:
    // the wait returns only after that.
    test::SpawnedProcess child (args ({ "/bin/sleep", "600" }));
    // Stops the test before the thread starts if there is no child to wait for or kill.
    ASSERT_TRUE (child.started());
    // Kept in a named string because args receives a raw pointer into it.
    const auto pid = juce::String ((int) child.pid());
    std::atomic<bool> ended { false };
    std::thread ender ([&] {
        juce::Thread::sleep (300);
        // The flag must be set before the kill. In the reverse order the wait could see the
        // process end and return while the flag was still false, failing the check below at
        // random.
        ended = true;
        child.signal (SIGKILL);
    });
    // No timeout switch is given, so the limit is the default 20000 ms, far above the 300 ms delay
    // before the kill.
    EXPECT_TRUE (waitForPreviousInstanceIfRestoring (args ({ "--plinova-wait-old-pid", pid.toRawUTF8() }), marker(), stagingRoot()));
    EXPECT_TRUE (ended.load()) << "the wait returned while the old process still ran";
    // The thread uses child and ended by reference, so it must finish before they go out of scope.
    // The checks above are EXPECT, not ASSERT, so a failure still reaches this join; destroying a
    // joinable std::thread would terminate the program.
    ender.join();
    EXPECT_TRUE (child.waitForExit());

    // Without a valid marker nothing is waited for.
    test::LogCapture log;
    test::SpawnedProcess second (args ({ "/bin/sleep", "600" }));
    // Valid JSON, but without any of the required fields.
    marker().replaceWithText ("{}");
    EXPECT_FALSE (waitForPreviousInstanceIfRestoring (
        args ({ "--plinova-wait-old-pid", juce::String ((int) second.pid()).toRawUTF8() }), marker(), stagingRoot()));
    EXPECT_TRUE (log.linesStartingWith ("[relaunch]").isEmpty());
    // A zero timeout only polls: the second process must still be running after the call returned
    // false.
    EXPECT_FALSE (second.waitForExit (0));
}

TEST (ProcessWait, TimesOutOnAProcessThatKeepsRunningAndIgnoresGoneOnes)
{
    test::SpawnedProcess child (args ({ "/bin/sleep", "600" }));
    ASSERT_TRUE (child.started());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (waitForProcessExit (child.pid(), 150), ProcessWaitOutcome::timedOut);
    // Allows 10 ms less than the requested 150 ms, to tolerate timer granularity.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 140.0);
    EXPECT_FALSE (child.waitForExit (0)) << "still running when the wait gave up";

    child.signal (SIGKILL);
    EXPECT_TRUE (child.waitForExit());
    // The child has been confirmed gone by now, so the result is notRunning rather than a timeout.
    // Ids 0 and -1 must give the same answer, and 0 is what relaunchOldProcessId yields when no
    // usable id was passed.
    EXPECT_EQ (waitForProcessExit (child.pid(), 5000), ProcessWaitOutcome::notRunning);
    EXPECT_EQ (waitForProcessExit (0, 5000), ProcessWaitOutcome::notRunning);
    EXPECT_EQ (waitForProcessExit (-1, 5000), ProcessWaitOutcome::notRunning);
}

TEST (LaunchFile, FirstExistingFileWithALaunchExtension)
{
    test::TempFolder temp;
    const auto set = temp.file ("show.plinova");
    const auto pkg = temp.file ("bank.plinovabankpkg");
    const auto text = temp.file ("notes.txt");
    set.create();
    pkg.create();
    text.create();

    EXPECT_EQ (findLaunchFileArgument ({}), juce::File());
    EXPECT_EQ (findLaunchFileArgument (args ({ "--plinova-wait-old-pid", "12" })), juce::File());
    // Argument order decides between two suitable files: the text file exists but has the wrong
    // extension, so the package, listed before the set, is chosen.
    EXPECT_EQ (findLaunchFileArgument (juce::StringArray { text.getFullPathName(), pkg.getFullPathName(), set.getFullPathName() }), pkg);
    // A matching extension is not enough: missing.plinova was never created, so the search moves
    // on to the next argument.
    EXPECT_EQ (findLaunchFileArgument (juce::StringArray { temp.file ("missing.plinova").getFullPathName(), set.getFullPathName() }), set);
}
} // namespace
} // namespace plinova
