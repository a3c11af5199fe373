// The real program in a child process with a fresh HOME: start-up, the
// relaunch wait, the orderly end on SIGTERM (also with a worker or a cue
// reader stuck in a system call), arguments and working folders that are not
// UTF-8 text, a launch file or a profile file that is a FIFO, and start-up
// clean-ups in a profile with links.

#include "app/ProgramProcessFixture.h"
#include "common/AudioFixtures.h"
#include "common/JsonTestTexts.h"
#include "common/LogWait.h"
#include "common/TestSupport.h"
#include "model/AppSettingsFile.h"
#include "model/SQLiteSetStore.h"
#include "model/SetModel.h"
#include "setlifecycle/SetLockService.h"
#include "platform/Utf8Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
// The home folder, a few folders deep, as a temporary folder often is: its
// path is over 200 bytes long.
juce::String deepHome()
{
    return juce::String::repeatedString ("deep", 21) + "/" + juce::String::repeatedString ("home", 21);
}

class ProgramProcess : public test::ProgramProcessFixture
{
protected:
    ProgramProcess() : ProgramProcessFixture (deepHome()) {}

    // A start (argv whole) whose opens of files ending in `stallSuffix` never
    // return, as on a share that no longer answers: a library preloaded into
    // the program holds each of them (off the message thread), the first
    // marked by creating `stalled`.
    std::unique_ptr<test::SpawnedProcess> launchStallingOpens (const std::vector<std::string>& argv,
                                                               const juce::String& stallSuffix, const juce::File& stalled)
    {
        return std::make_unique<test::SpawnedProcess> (
            argv, test::SpawnedProcess::Options { home.getFullPathName().toStdString(), {}, {}, runtime.getFullPathName().toStdString(),
                                                  { std::string ("LD_PRELOAD=") + PLINOVA_STALLING_OPEN,
                                                    "PLINOVA_TEST_STALL_OPEN_SUFFIX=" + stallSuffix.toStdString(),
                                                    "PLINOVA_TEST_STALL_OPEN_MARK=" + stalled.getFullPathName().toStdString() } });
    }

    // Waits until a start has completed (the first instance's, with one running).
    ::testing::AssertionResult startupCompletes() const { return test::logSays (mtLogs(), "[app.startup_complete]"); }

    // The process `pid` has `file` open now.
    static bool holdsOpen (pid_t pid, const juce::File& file)
    {
        for (const auto& fd : juce::File ("/proc/" + juce::String ((int) pid) + "/fd").findChildFiles (juce::File::findFiles, false))
            if (fd.getLinkedTarget() == file)
                return true;
        return false;
    }

    // Waits until the process `pid` has `file` open, or its start has
    // completed (before it was seen with the file open).
    ::testing::AssertionResult holdsOpenOrStartupCompletes (pid_t pid, const juce::File& file) const
    {
        return test::logSays (
            mtLogs(), [&] (const juce::String& text) { return holdsOpen (pid, file) || startupCompletedIn (text, pid); },
            "that pid " + juce::String ((int) pid) + " has " + file.getFileName() + " open or its start completed");
    }

    // SIGTERM, then the process must end on its own with status 0, quitting
    // in order: its diagnostics log ended and its session file gone. `log`
    // is its debug log then.
    void terminateInOrder (test::SpawnedProcess& process, juce::String& log)
    {
        ASSERT_NO_FATAL_FAILURE (endOnSigterm (process, log));
        // Ended: its diagnostics log is whole, read once.
        EXPECT_TRUE (mtLog().contains (" pid=" + juce::String ((int) process.pid()) + " phase=end"));
        EXPECT_EQ (appData().getChildFile ("instances").findChildFiles (juce::File::findFiles, false, "*.session.json").size(), 0);
    }

    // As terminateInOrder, and its destructor logged the shutdown, leaving
    // no thread of its own running.
    void terminateAndCheck (test::SpawnedProcess& process)
    {
        juce::String log;
        ASSERT_NO_FATAL_FAILURE (terminateInOrder (process, log));
        EXPECT_TRUE (mtLog().contains (" pid=" + juce::String ((int) process.pid()) + " phase=begin"));
        const auto line = log.fromFirstOccurrenceOf ("threads left besides the message thread: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        juce::StringArray left;
        left.addTokens (line.trim(), ",", {});
        left.removeEmptyStrings();
        for (const auto& name : left)
            EXPECT_TRUE (name == "JUCE Timer" || name == "Plinova logger") << "thread still running: " << name;
    }

    juce::File handoverFolder() const { return runtime.getChildFile ("plinova"); }
};

TEST_F (ProgramProcess, StartsWithSplashThenMainWindowAndQuitsOnSigterm)
{
    auto process = launch();
    ASSERT_TRUE (process->started());

    ASSERT_TRUE (startupCompletes());
    ASSERT_TRUE (test::logSays (debugLogOf (process->pid()), " phase=total ms="));

    EXPECT_TRUE (test::logSays (debugLogOf (process->pid()),
                                { "[app] splash shown", "[app] main window shown bounds=", "1280x800", "[hostprofile] ramTotalMB=" }));
    const auto log = debugLog (process->pid());
    EXPECT_LT (log.indexOf ("[app] splash shown"), log.indexOf ("[app] main window shown"));

    for (const auto* name : { "Plinova.settings", "sets.db", "sets" })
        EXPECT_TRUE (appData().getChildFile (name).exists()) << name;
    EXPECT_TRUE (test::logSays (mtLogs(), " pid=" + juce::String ((int) process->pid()) + " version=1.2.9 build=18"));

    // JACK is offered but not chosen in a fresh profile: the program never
    // loads the JACK library, let alone opens a JACK client.
    std::ifstream maps ("/proc/" + std::to_string (process->pid()) + "/maps");
    ASSERT_TRUE (maps.is_open());
    for (std::string line; std::getline (maps, line);)
        EXPECT_EQ (line.find ("libjack"), std::string::npos) << line;

    terminateAndCheck (*process);
}

TEST_F (ProgramProcess, ASecondCopyEndsUnlessMultipleInstancesAreAllowed)
{
    auto first = launch();
    ASSERT_TRUE (startupCompletes());

    auto second = launch();
    ASSERT_TRUE (second->waitForExit());
    EXPECT_TRUE (second->exitedNormallyWithZero());
    EXPECT_FALSE (logs().getChildFile ("plinova-debug-" + juce::String ((int) second->pid()) + ".log").exists());

    // With the setting on, a second copy starts (its debug log is written).
    const auto settingsFile = appData().getChildFile ("Plinova.settings");
    auto xml = juce::parseXML (settingsFile);
    ASSERT_NE (xml, nullptr);
    auto* value = xml->createNewChildElement ("VALUE");
    value->setAttribute ("name", "allowMultipleInstances");
    value->setAttribute ("val", "1");
    ASSERT_TRUE (xml->writeTo (settingsFile));

    auto third = launch();
    EXPECT_TRUE (test::logSays (debugLogOf (third->pid()), "[app] splash shown"));
    EXPECT_FALSE (third->waitForExit (200));

    third->signal (SIGTERM);
    EXPECT_TRUE (third->waitForExit());
    terminateAndCheck (*first);
}

// The running copy listens at a socket file in its private folder, not in
// the profile; a second start hands it the Set file it was given and says so
// on its terminal with the path escaped as the logs escape it (a line
// separator, a terminal control and a backslash in the folder's name); at
// the end the socket file goes.
TEST_F (ProgramProcess, ASecondStartHandsItsSetFileToTheRunningCopy)
{
    ASSERT_GT (appData().getFullPathName().getNumBytesAsUTF8(), 200u);
    auto first = launch();
    ASSERT_TRUE (startupCompletes());
    ASSERT_TRUE (test::logSays (debugLogOf (first->pid()), " phase=total ms="));
    const auto sockets = [this] { return handoverFolder().findChildFiles (juce::File::findFilesAndDirectories, false); };
    ASSERT_EQ (sockets().size(), 1);
    struct stat info {};
    ASSERT_EQ (::lstat (sockets()[0].getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISSOCK (info.st_mode));
    ASSERT_EQ (::lstat (handoverFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // A Set file of its own, passed with a space in its path and a switch before it.
    const auto showFolder = home.getChildFile (juce::String::fromUTF8 ("My Shows \xe2\x80\xa8 Late \xc2\x9b\\ Night"));
    ASSERT_TRUE (showFolder.createDirectory());
    const auto makeSet = [] (const juce::File& file, const juce::String& name) {
        SQLiteSetStore store;
        SetModel model;
        model.setDisplayName (name);
        model.reset();
        model.setDisplayName (name);
        return store.open (file, SQLiteSetStore::ReadWrite) && store.save (model);
    };
    const auto show = showFolder.getChildFile ("Evening Show.plinova");
    ASSERT_TRUE (makeSet (show, "Evening Show"));

    const auto errors = home.getChildFile ("second.err");
    auto second = launchWithBytes ({ "--some-switch", show.getFullPathName().toStdString() }, {}, errors);
    ASSERT_TRUE (second->waitForExit());
    EXPECT_TRUE (second->exitedNormallyWithZero());
    const auto said = errors.loadFileAsString();
    EXPECT_TRUE (said.contains ("; handed over " + escapedText (show.getFullPathName()) + "\n")) << said;
    EXPECT_TRUE (escapedText (show.getFullPathName()).contains ("\\xE2\\x80\\xA8 Late \\xC2\\x9B\\\\ Night"));
    EXPECT_FALSE (said.contains (juce::String::fromUTF8 ("\xc2\x9b"))) << said;

    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), logLineText (" phase=begin file=" + show.getFullPathName())));
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), "[app] another instance started launch_file=1"));
    EXPECT_FALSE (debugLog (first->pid()).contains ("hand-over not available"));
    EXPECT_FALSE (appData().getChildFile ("instances/handover").exists());

    // A Set whose name holds a line break goes over whole: the running copy
    // opens it, not the Set the part before the break names.
    const auto other = showFolder.getChildFile ("Other.plinova");
    ASSERT_TRUE (makeSet (other, "Other"));
    const juce::File next (showFolder.getFullPathName() + "/Other.plinova\nNext.plinova");
    ASSERT_TRUE (makeSet (next, "Next"));
    auto fourth = launchWithBytes ({ next.getFullPathName().toStdString() }, {}, errors);
    ASSERT_TRUE (fourth->waitForExit());
    EXPECT_TRUE (fourth->exitedNormallyWithZero()) << fourth->exitStatus();
    EXPECT_TRUE (errors.loadFileAsString().contains ("; handed over " + escapedText (next.getFullPathName()) + "\n"))
        << errors.loadFileAsString();
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), logLineText (" phase=begin file=" + next.getFullPathName())));
    EXPECT_FALSE (debugLog (first->pid()).contains (logLineText (" phase=begin file=" + other.getFullPathName()) + "\n"));

    // A path the running copy cannot open, though this start could look at
    // it: its own working folder, named through /proc/self. The copy answers
    // why, and the start ends with status 1.
    const auto viaOwnFolder = "/proc/self/cwd/Evening Show.plinova";
    auto fifth = launchWithBytes ({ viaOwnFolder }, showFolder.getFullPathName().toStdString(), errors);
    ASSERT_TRUE (fifth->waitForExit());
    EXPECT_TRUE (fifth->exitedNormallyWith (1)) << fifth->exitStatus();
    EXPECT_TRUE (errors.loadFileAsString().contains ("; handed over " + juce::String (viaOwnFolder)
                                                     + "; the running copy answered: Could not open launch file \""
                                                     + viaOwnFolder + "\": it is not there\n"))
        << errors.loadFileAsString();

    // A launch file that is not there: nothing to hand over, status 1.
    auto sixth = launchWithBytes ({ showFolder.getChildFile ("Gone.plinova").getFullPathName().toStdString() }, {}, errors);
    ASSERT_TRUE (sixth->waitForExit());
    EXPECT_TRUE (sixth->exitedNormallyWith (1)) << sixth->exitStatus();
    EXPECT_TRUE (errors.loadFileAsString().contains (
        "Plinova is already running for this user; nothing handed over: the launch file given is not there\n"))
        << errors.loadFileAsString();

    // Only switches: nothing is handed over and nothing changes.
    auto third = launch ({ "--only-a-switch" });
    ASSERT_TRUE (third->waitForExit());
    EXPECT_TRUE (third->exitedNormallyWithZero()) << third->exitStatus();
    terminateAndCheck (*first);
    // Three starts handed a file over, the last one refused; the switches
    // reached nothing.
    const auto log = debugLog (first->pid());
    juce::StringArray handOvers;
    for (const auto& line : juce::StringArray::fromLines (log))
        if (line.contains ("[app] another instance started launch_file="))
            handOvers.add (line.fromFirstOccurrenceOf ("launch_file=", false, false));
    EXPECT_EQ (handOvers.joinIntoString (","), "1,1,0") << log;
    EXPECT_TRUE (sockets().isEmpty());
}

// A private folder others may enter (made so by hand, say) is not used: the
// running copy offers no hand-over and says why in its status, and a second
// start hands nothing over, says why on its terminal and ends.
TEST_F (ProgramProcess, APrivateFolderOthersMayEnterOffersNoHandOver)
{
    ASSERT_TRUE (handoverFolder().createDirectory().wasOk());
    ASSERT_EQ (::chmod (handoverFolder().getFullPathName().toRawUTF8(), 0755), 0);
    const auto reason = "the folder \"" + handoverFolder().getFullPathName() + "\" is open to other users (permissions 0755)";

    auto first = launch();
    ASSERT_TRUE (startupCompletes());
    ASSERT_TRUE (test::logSays (debugLogOf (first->pid()), "[app] main window shown"));
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), "[app] second-start hand-over not available: " + reason));
    // Said in the status once the start-up has said its own word.
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), "[status] Second starts cannot hand files to this window: " + reason + "."));

    const auto show = home.getChildFile ("Show.plinova");
    ASSERT_TRUE (show.replaceWithText ("x"));
    const auto errors = home.getChildFile ("second.err");
    auto second = launchWithBytes ({ show.getFullPathName().toStdString() }, {}, errors);
    ASSERT_TRUE (second->waitForExit());
    EXPECT_TRUE (second->exitedNormallyWith (1)) << second->exitStatus();
    EXPECT_TRUE (errors.loadFileAsString().contains ("; could not hand over " + show.getFullPathName()
                                                     + " (the running copy cannot be reached (" + reason + "))"))
        << errors.loadFileAsString();
    EXPECT_TRUE (handoverFolder().findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());

    terminateAndCheck (*first);
    EXPECT_FALSE (debugLog (first->pid()).contains ("another instance started"));
}

// A profile whose locks folder is a regular file (copied from elsewhere, say)
// takes no Set lock: the first Set opens read-only, one Set file is made, the
// failure is logged once, and SIGTERM still ends the program in order.
TEST_F (ProgramProcess, WithALocksFolderThatTakesNoLockTheFirstSetOpensReadOnlyAndSigtermEndsIt)
{
    const auto instances = appData().getChildFile ("instances");
    ASSERT_TRUE (instances.createDirectory().wasOk());
    ASSERT_TRUE (instances.getChildFile ("locks").replaceWithText ("not a folder"));

    auto process = launch();
    ASSERT_TRUE (process->started());
    ASSERT_TRUE (startupCompletes());
    const juce::String failed ("[set-lock] acquire failed path=");
    ASSERT_TRUE (test::logSays (debugLogOf (process->pid()), failed));
    EXPECT_TRUE (test::waitUntil ([&] {
        for (const auto& session : instances.findChildFiles (juce::File::findFiles, false, "*.session.json"))
            if (session.loadFileAsString().contains ("\"instance_mode\": \"read_only\""))
                return true;
        return false;
    }));

    terminateAndCheck (*process);
    const auto log = debugLog (process->pid());
    EXPECT_EQ (log.indexOf (failed), log.lastIndexOf (failed)) << log;
    EXPECT_FALSE (log.contains ("[set-recover]")) << log;
    EXPECT_EQ (appData().getChildFile ("sets").findChildFiles (juce::File::findFiles, false, "*.plinova").size(), 1);
}

// A launch file that is a FIFO (named like a package, a Set) is not opened:
// opening it would wait for a writer that never comes. The start names it
// and starts empty, and SIGTERM ends it in order.
TEST_F (ProgramProcess, ALaunchFileThatIsAFifoIsRefusedAndTheProgramEndsOnSigterm)
{
    for (const auto* name : { "Show.plinovapkg", "Show.plinova" })
    {
        SCOPED_TRACE (name);
        const auto fifo = home.getChildFile (name);
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        auto process = launch ({ fifo.getFullPathName() });
        ASSERT_TRUE (process->started());
        const auto refused = "[launch] Could not open launch file \"" + fifo.getFullPathName()
                             + "\": it is not a regular file; started empty.";
        ASSERT_TRUE (test::logSays (debugLogOf (process->pid()), refused));
        ASSERT_TRUE (startupCompletes());
        terminateAndCheck (*process);
        ASSERT_TRUE (fifo.deleteFile());
        ASSERT_TRUE (logs().deleteRecursively());
    }
}

// A worker that never comes back from a system call (the read of a share
// that no longer answers) does not keep SIGTERM from ending the program (a
// library preloaded into the program holds every open of the package there,
// off the message thread); the end waits for it its time, does what it must
// (the session file goes, the diagnostics log ends), and the process ends
// with status 0, naming the worker. Each case: the read of a launch
// package's type; the package worker checking a Bank package a second start
// handed over, where the end leaves out every wait after the workers'.
TEST_F (ProgramProcess, SigtermEndsTheProgramInOrderWhileAWorkerIsStuckInASystemCall)
{
    struct Case
    {
        const char* package;
        bool launched; // given to the start; else handed over by a second start once a Set is open
        const char* named;
    };
    const Case cases[] = {
        { "Show.plinovapkg", true, "a launch package's read" },
        { "Show.plinovabankpkg", false, "the package worker" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.package);
        const auto package = home.getChildFile (c.package);
        ASSERT_TRUE (package.replaceWithText ("not an archive"));
        const auto stalled = home.getChildFile ("stalled");
        std::vector<std::string> argv { PLINOVA_APP_BINARY };
        if (c.launched)
            argv.push_back (package.getFullPathName().toStdString());
        auto process = launchStallingOpens (argv, package.getFileExtension(), stalled);
        ASSERT_TRUE (process->started());
        ASSERT_TRUE (startupCompletes());
        if (! c.launched)
        {
            ASSERT_TRUE (test::logSays (debugLogOf (process->pid()), " phase=total ms="));
            auto second = launch ({ package.getFullPathName() });
            ASSERT_TRUE (second->waitForExit());
        }
        ASSERT_TRUE (test::waitUntil ([&] { return stalled.exists(); })) << debugLog (process->pid());

        juce::String log;
        ASSERT_NO_FATAL_FAILURE (terminateInOrder (*process, log));
        EXPECT_TRUE (log.contains ("[app] shutdown: " + juce::String (c.named)
                                   + " did not stop in time: ending without waiting for them; threads still running: "))
            << log;
        EXPECT_TRUE (mtLog().contains (" pid=" + juce::String ((int) process->pid()) + " phase=begin"));

        ASSERT_TRUE (appData().deleteRecursively());
        ASSERT_TRUE (stalled.deleteFile());
    }
}

// Each of the profile's own files replaced by a FIFO that nothing ever
// writes to: the start never waits on it, the main window comes, the log
// names the FIFO as not a regular file, and SIGTERM ends the program in
// order. The FIFO stays the user's: set aside at most, never removed.
TEST_F (ProgramProcess, AProfileFileThatIsAFifoNeverHoldsTheStart)
{
    const auto fifosInProfile = [this] {
        int count = 0;
        for (const auto& entry : appData().findChildFiles (juce::File::findFiles, false))
        {
            struct stat info {};
            count += ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode) ? 1 : 0;
        }
        return count;
    };
    for (const auto* name : { "backup-restore-pending.json", "Plinova.settings", "backup-restore-apply.journal",
                              "crash-dumps.registration", "coordination.log" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (appData().createDirectory().wasOk());
        const auto fifo = appData().getChildFile (name);
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

        auto process = launch();
        ASSERT_TRUE (process->started());
        ASSERT_TRUE (startupCompletes()) << debugLog (process->pid());
        const auto said = "not a regular file: " + fifo.getFullPathName();
        ASSERT_TRUE (test::logSays (debugLogOf (process->pid()), said));
        terminateAndCheck (*process);
        EXPECT_EQ (fifosInProfile(), 1);
        ASSERT_TRUE (appData().deleteRecursively());
    }
}

// The program's own files at their largest: a settings file of 100,000 keys
// and a restore journal of 64 MiB of line feeds after its header. The start
// reads both in seconds (the window's wait, not a timed figure), takes the
// settings, sets the journal aside with its reason, and SIGTERM ends it in
// order.
TEST_F (ProgramProcess, ALargeSettingsFileAndAJournalOfLineFeedsStartInSecondsAndSigtermEndsIt)
{
    ASSERT_TRUE (appData().createDirectory().wasOk());
    {
        std::map<juce::String, juce::String> keys;
        for (int i = 0; i < 100000; ++i)
            keys["bus." + juce::String (i) + ".enabled"] = "1";
        keys["allowMultipleInstances"] = "1";
        juce::StringPairArray values (false);
        values.addMap (keys);
        juce::String why;
        ASSERT_TRUE (writeAppSettingsFile (appData().getChildFile ("Plinova.settings"), values, why)) << why;
    }
    const auto journal = appData().getChildFile ("backup-restore-apply.journal");
    {
        std::ofstream out (journal.getFullPathName().toStdString(), std::ios::binary);
        out << "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n";
        const std::string feeds (1 << 20, '\n');
        for (int mib = 0; mib < 64; ++mib)
            out << feeds;
    }

    auto process = launch();
    ASSERT_TRUE (process->started());
    ASSERT_TRUE (startupCompletes()) << debugLog (process->pid());
    EXPECT_TRUE (test::logSays (mtLogs(), " pid=" + juce::String ((int) process->pid()) + " version="));
    EXPECT_TRUE (test::logSays (mtLogs(), "multi_instance=1")) << "the settings were read";
    const auto said = "Backup restore: An interrupted backup restore could be neither undone nor finished: its journal "
                      + journal.getFullPathName() + " cannot be read (record 2 is not a journal record";
    // The debug log is written by its own thread: its line may come after the diagnostics log's.
    EXPECT_TRUE (test::logSays (debugLogOf (process->pid()), said));
    EXPECT_FALSE (journal.exists());
    EXPECT_EQ (appData().findChildFiles (juce::File::findFiles, false, "backup-restore-apply.journal.unreadable-*").size(), 1);
    terminateAndCheck (*process);
}

// SIGTERM while the start reads a journal of 16 MiB of whole records (a
// restore of some 150,000 files cut short): the program ends in order, the
// journal left whole for the next start, or undone when the read was over
// first; the next start undoes it. The start reads such a journal for
// seconds, so the SIGTERM sent once it has the journal open comes while it
// reads; the next start reads it whole and undoes every record, in a time
// that grows with the journal (four times this one took it minutes on two
// busy cores).
TEST_F (ProgramProcess, SigtermEndsAStartThatIsStillReadingAJournal)
{
    ASSERT_TRUE (appData().createDirectory().wasOk());
    const auto journal = appData().getChildFile ("backup-restore-apply.journal");
    {
        std::ofstream out (journal.getFullPathName().toStdString(), std::ios::binary);
        out << "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n";
        const auto folder = appData().getChildFile ("uploads/media").getFullPathName().toStdString();
        for (juce::int64 i = 0, written = 0; written < (16LL << 20); ++i)
        {
            const auto line = "{\"target\": \"" + folder + "/cue " + std::to_string (i) + ".wav\", \"rollback\": \"\", "
                              "\"had_original\": false}\n";
            out << line;
            written += (juce::int64) line.size();
        }
    }
    const auto size = journal.getSize();

    auto process = launch();
    ASSERT_TRUE (process->started());
    ASSERT_TRUE (holdsOpenOrStartupCompletes (process->pid(), journal));
    juce::String log;
    ASSERT_NO_FATAL_FAILURE (terminateInOrder (*process, log));
    if (log.contains ("Backup restore: the journal " + journal.getFullPathName() + " was left for the next start: Plinova is ending"))
    {
        EXPECT_EQ (journal.getSize(), size);
        std::cout << "[journal] SIGTERM came while the start read the journal" << std::endl;
    }
    else
    {
        EXPECT_TRUE (log.contains ("The interrupted backup restore was undone")) << log;
        EXPECT_FALSE (journal.exists());
    }

    auto next = launch();
    ASSERT_TRUE (next->started());
    ASSERT_TRUE (startupCompletesBy (next->pid()));
    EXPECT_FALSE (journal.exists());
    EXPECT_TRUE (test::logSays (debugLogOf (next->pid()), "The interrupted backup restore was undone"));
    terminateAndCheck (*next);
}

// A journal whose record is one object of 300,000 members (the framework's
// parser took minutes over it, the window not shown), and one whose record
// is 12 MiB of values, near the largest a journal holds. The start reads
// each in seconds (the window's wait, not a timed figure), and SIGTERM ends
// it in order while it reads, the stop asked inside the record's parse too:
// the journal is then left whole for the next start, which settles it.
TEST_F (ProgramProcess, SigtermEndsAStartWhileItParsesALargeJournalRecord)
{
    ASSERT_TRUE (appData().createDirectory().wasOk());
    const auto journal = appData().getChildFile ("backup-restore-apply.journal");
    const auto restored = appData().getChildFile ("uploads/media/new cue.wav");
    const auto manyMembers = test::jsonObjectOfMembers (300000);
    std::string manyValues = "{\"target\": \"" + restored.getFullPathName().toStdString()
                             + "\", \"rollback\": \"\", \"had_original\": false, \"values\": [0";
    while (manyValues.size() < 12 * 1024 * 1024)
        manyValues += ", 0";
    manyValues += "]}";
    struct Case
    {
        const char* what;
        const std::string& record;
        juce::String settled; // what the start that reads it whole logs
    };
    const Case cases[] = {
        { "a record of 300,000 members", manyMembers,
          "cannot be read (record 2 is not a journal record (JSON object holds more than 1024 members))" },
        { "a record of 12 MiB", manyValues, "The interrupted backup restore was undone" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (restored.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (restored.replaceWithText ("restored"));
        {
            std::ofstream out (journal.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
            out << "{\"kind\": \"plinova.backup.restore_apply\", \"format_version\": 1, \"step\": \"apply\", \"pid\": 0}\n"
                << c.record << "\n";
        }
        const auto size = journal.getSize();

        auto process = launch();
        ASSERT_TRUE (process->started());
        ASSERT_TRUE (holdsOpenOrStartupCompletes (process->pid(), journal));
        juce::String log;
        ASSERT_NO_FATAL_FAILURE (terminateInOrder (*process, log));
        const bool leftForNext = log.contains ("Backup restore: the journal " + journal.getFullPathName()
                                               + " was left for the next start: Plinova is ending");
        if (leftForNext)
        {
            EXPECT_EQ (journal.getSize(), size);
            std::cout << "[journal] SIGTERM came while the start read " << c.what << std::endl;
        }

        auto next = launch();
        ASSERT_TRUE (next->started());
        ASSERT_TRUE (startupCompletesBy (next->pid())) << debugLog (next->pid());
        // The start that read it whole said how it settled it: the ended one
        // in its whole log, the next in the debug log its logger thread is
        // still writing.
        if (leftForNext)
            EXPECT_TRUE (test::logSays (debugLogOf (next->pid()), c.settled));
        else
            EXPECT_TRUE (log.contains (c.settled)) << log;
        EXPECT_FALSE (journal.exists());
        terminateAndCheck (*next);
        for (const auto& aside : appData().findChildFiles (juce::File::findFiles, false, "backup-restore-apply.journal.unreadable-*"))
            aside.deleteFile();
    }
}

// A reader or a writer that never comes back from a system call (the file
// lies on a share that no longer answers; a library preloaded into the
// program holds every open of such a file there, off the message thread)
// does not keep SIGTERM from ending the program: the end waits for it its
// time, does what it must (the session file goes, the Set's lock is
// released), and the process ends with status 0, naming it. Each case: a cue
// of the Set the program opens, read by the decoders and the duration probe;
// the Set file itself, read again by the Set loader; the profile's session
// file, written by the session writer; the Set's lock file, read and
// written again by the lock refresher.
TEST_F (ProgramProcess, SigtermEndsTheProgramInOrderWhileAReaderIsStuck)
{
    struct Case
    {
        const char* what;
        const char* stuckName; // the file whose opens stall
        bool setLoaderReads;   // the Set loader reads the Set again after its open
        std::vector<const char*> named; // one of them at least
        enum
        {
            stuckFile,    // the opens of stuckName stall
            sessionWrite, // those of the session file's temporary file ("<id>.session_temp<n>.json.tmp")
            setLock       // those of the Set's lock file
        } stall = stuckFile;
    };
    const Case cases[] = {
        { "a cue reader", "stuck-cue.wav", false, { "a decode of the preload worker", "the cue duration probe" } },
        { "the Set loader", "stuck-set.plinova", true, { "the Set loader" } },
        { "the session writer", "Show.plinova", false, { "the session writer" }, Case::sessionWrite },
        { "the lock refresher", "Show.plinova", false, { "the Set lock refresher" }, Case::setLock },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const bool stuckCue = juce::String (c.stuckName).endsWith (".wav");
        const auto cue = home.getChildFile (stuckCue ? juce::String ("cues/") + c.stuckName : juce::String ("cues/cue.wav"));
        ASSERT_TRUE (cue.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (test::writeWav (cue, test::makeSine (2, 48000, 48000.0, 440.0, 0.2f), 48000.0, 16));
        const auto show = home.getChildFile (stuckCue ? juce::String ("Show.plinova") : juce::String (c.stuckName));
        {
            SetModel model;
            model.reset();
            model.setDisplayName ("Show");
            auto* cart = model.getOrCreateCart (0, 0);
            cart->name = "Stuck";
            cart->filePath = cue.getFullPathName();
            SQLiteSetStore store;
            ASSERT_TRUE (store.open (show, SQLiteSetStore::ReadWrite) && store.save (model)) << store.lastErrorMessage;
        }
        if (c.setLoaderReads)
        {
            ASSERT_TRUE (appData().createDirectory().wasOk());
            juce::XmlElement settings ("PROPERTIES");
            auto* value = settings.createNewChildElement ("VALUE");
            value->setAttribute ("name", "setLoad.asyncShadow");
            value->setAttribute ("val", "1");
            ASSERT_TRUE (settings.writeTo (appData().getChildFile ("Plinova.settings")));
        }
        const auto stalled = home.getChildFile ("stalled");
        const auto stallSuffix = c.stall == Case::sessionWrite ? juce::String (".json.tmp")
                                 : c.stall == Case::setLock    ? SetLockService::pathKey (show) + ".lock"
                                                               : juce::String (c.stuckName);
        auto process = launchStallingOpens ({ PLINOVA_APP_BINARY, show.getFullPathName().toStdString() }, stallSuffix, stalled);
        ASSERT_TRUE (process->started());
        ASSERT_TRUE (startupCompletes());
        ASSERT_TRUE (test::waitUntil ([&] { return stalled.exists(); })) << debugLog (process->pid());

        juce::String log;
        ASSERT_NO_FATAL_FAILURE (terminateInOrder (*process, log));
        const auto ended = log.fromFirstOccurrenceOf ("[app] shutdown: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (ended.contains (" did not stop in time: ending without waiting for them; threads still running: ")) << log;
        EXPECT_TRUE (std::any_of (c.named.begin(), c.named.end(), [&] (const char* name) { return ended.contains (name); }))
            << ended;
        EXPECT_EQ (appData().getChildFile ("instances/locks").findChildFiles (juce::File::findFiles, false, "*.lock").size(), 0);

        ASSERT_TRUE (appData().deleteRecursively());
        ASSERT_TRUE (stalled.deleteFile());
    }
}

TEST_F (ProgramProcess, RestoreRelaunchWaitsForTheOldProcessAndSkipsTheSplash)
{
    const auto staging = appData().getChildFile ("staging/backup-import-1");
    ASSERT_TRUE (staging.createDirectory());
    appData().getChildFile ("backup-restore-pending.json")
        .replaceWithText ("{\"kind\":\"plinova.backup.pending_restore\",\"format_version\":1,\"staging_dir\":"
                          + juce::JSON::toString (staging.getFullPathName())
                          + ",\"stage_manifest\":[{\"path\":\"backup/backup.json\",\"size_bytes\":10,\"sha256\":\""
                          + juce::String::repeatedString ("0", 64) + "\"}]}");

    test::SpawnedProcess old ({ "/bin/sleep", "1.5" });
    ASSERT_TRUE (old.started());

    auto process = launch ({ "--plinova-wait-old-pid", juce::String ((int) old.pid()), "--plinova-wait-timeout-ms", "15000" });
    ASSERT_TRUE (startupCompletes());
    EXPECT_TRUE (old.waitForExit (0));

    EXPECT_TRUE (test::logSays (debugLogOf (process->pid()),
                                { "[relaunch] waited for old process pid=" + juce::String ((int) old.pid())
                                      + " timeoutMs=15000 outcome=exited",
                                  "[app] restore pending: main window without splash" }));
    EXPECT_FALSE (debugLog (process->pid()).contains ("[app] splash shown"));

    terminateAndCheck (*process);
}

// An argument whose bytes are not UTF-8 text (an overlong form, as a hostile
// file name can hold) is refused and named escaped, at a first start made in
// a working folder whose name is not UTF-8 text either, and at second starts:
// one with such an argument, one with a relative launch file in such a
// folder. Nothing crashes; the running copy names what it was not given. The
// argument is longer than its escaped name shows: it is a launch file by the
// extension of its bytes.
TEST_F (ProgramProcess, ArgumentsAndWorkingFoldersThatAreNotUtf8AreRefusedAndNamed)
{
    const auto base = home.getFullPathName().toStdString();
    std::string overlong;
    for (int i = 0; i < 20; ++i)
        overlong += "\xe0\x81\x81";
    const auto argument = base + "/Show\xc0\x80" + overlong + ".plinova";
    const auto escaped = escapedBytesText (argument.data(), argument.size());
    ASSERT_TRUE (escaped.endsWith ("...")) << escaped;
    const int fd = ::open (argument.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE (fd, 0);
    ::close (fd);
    const auto folder = base + "/Gigs\xc0\xaf";
    ASSERT_EQ (::mkdir (folder.c_str(), 0700), 0);
    const int gig = ::open ((folder + "/Gig.plinova").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE (gig, 0);
    ::close (gig);

    auto first = launchWithBytes ({ argument }, folder);
    ASSERT_TRUE (startupCompletes());
    const auto refused = "Could not open launch file \"" + escaped + "\": its name is not UTF-8 text";
    ASSERT_TRUE (test::logSays (debugLogOf (first->pid()), "[launch] " + refused + "; started empty."));
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), "[launch] argument refused, its bytes are not UTF-8 text: " + escaped));
    // Started empty, as with a launch file that is not there: no new Set.
    EXPECT_EQ (appData().getChildFile ("sets").findChildFiles (juce::File::findFiles, false, "*.plinova").size(), 0);

    const auto errors = home.getChildFile ("second.err");
    // Given a launch file that is not opened, a second start ends with status 1.
    auto second = launchWithBytes ({ argument }, {}, errors);
    ASSERT_TRUE (second->waitForExit());
    EXPECT_TRUE (second->exitedNormallyWith (1)) << second->exitStatus();
    EXPECT_TRUE (errors.loadFileAsString().contains (refused)) << errors.loadFileAsString();
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), "[app] another instance could not hand over: " + refused));

    auto third = launchWithBytes ({ "Gig.plinova" }, folder, errors);
    ASSERT_TRUE (third->waitForExit());
    EXPECT_TRUE (third->exitedNormallyWith (1)) << third->exitStatus();
    // The folder is named as the program names any bytes: escaped, and cut
    // when long (the temporary folder it lies in may be of any length).
    const auto inFolder = "Could not open launch file \"Gig.plinova\": the name of the folder it was given in is not UTF-8 text (\""
                          + escapedBytesText (folder.data(), folder.size()) + "\")";
    EXPECT_TRUE (test::logSays (debugLogOf (first->pid()), "[app] another instance could not hand over: " + inFolder));

    terminateAndCheck (*first);
}

// A home folder whose name is not UTF-8 text: the program says why it does
// not start and ends, having made nothing: no profile in the home folder,
// and none in a folder of the name the framework would make of it (with
// U+FFFD for the bad byte) beside it.
TEST_F (ProgramProcess, AHomeFolderWhoseNameIsNotUtf8IsRefused)
{
    const auto badHome = home.getFullPathName().toStdString() + "/Home\xff";
    ASSERT_EQ (::mkdir (badHome.c_str(), 0700), 0);
    const auto errors = home.getChildFile ("start.err");

    test::SpawnedProcess process (std::vector<std::string> { PLINOVA_APP_BINARY },
                                  test::SpawnedProcess::Options { badHome, {}, errors.getFullPathName().toStdString(), {} });
    ASSERT_TRUE (process.waitForExit());
    EXPECT_TRUE (WIFEXITED (process.exitStatus()) && WEXITSTATUS (process.exitStatus()) == 1) << process.exitStatus();
    EXPECT_TRUE (errors.loadFileAsString().contains ("Plinova cannot start: the name of the home folder is not UTF-8 text (\""
                                                     + home.getFullPathName() + "/Home\\xFF\")"))
        << errors.loadFileAsString();

    // Names as bytes: the framework's listing shows no name that is not UTF-8 text.
    const auto entries = [] (const std::string& folder) {
        std::vector<std::string> names;
        if (auto* listing = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (listing))
                if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.push_back (entry->d_name);
            ::closedir (listing);
        }
        std::sort (names.begin(), names.end());
        return names;
    };
    EXPECT_EQ (entries (home.getFullPathName().toStdString()), (std::vector<std::string> { "Home\xff", "start.err" }));
    EXPECT_TRUE (entries (badHome).empty());
}

// Folders of the profile may be symbolic links to other places. Whatever
// the start-up cleans (old logs and crash records, the package journal,
// sessions and inboxes of gone copies, a restore's staging), it removes
// nothing through them: every file there stays (an old hand-over folder's
// too), and the reason is logged.
TEST_F (ProgramProcess, NothingIsRemovedThroughALinkAtStart)
{
    const auto elsewhere = home.getChildFile ("elsewhere");
    juce::Array<juce::File> planted;
    const auto plant = [&] (const juce::String& relative, const juce::String& text, int hoursOld = 48) {
        const auto file = elsewhere.getChildFile (relative);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (text));
        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (hoursOld));
        planted.add (file);
    };
    for (int i = 0; i < 12; ++i)
    {
        plant ("logs/plinova-debug-9999990" + juce::String (i).paddedLeft ('0', 2) + ".log", "old run", 48 + i);
        plant ("logs/mt-diagnostics-0000000" + juce::String::toHexString (i) + ".log", "old run", 48 + i);
        plant ("crash-dumps/Plinova." + juce::String (1000 + i) + ".dmp", "old record", 48 + i);
    }
    plant ("package-operations/damaged.json", "{");
    plant ("package-operations/finished.json", R"({"operation_id":"x","status":"completed"})");
    plant ("staging/backup-import/backup-import-1/backup/backup.json", "staged");
    const juce::String gone ("0a1b2c3d-0000-4000-8000-00000000000a");
    plant ("instances/" + gone + ".session.json",
           R"({"instance_id":")" + gone + R"(","pid":999999993,"host":"","instance_number":2,"heartbeat_at":"2020-01-01T00:00:00.000Z"})");
    plant ("instances/commands/" + gone + "/0001.cmd.json", "{}");
    plant ("instances/handover/Plinova-Instance.sock", "not a socket");
    ASSERT_EQ (::chmod (elsewhere.getChildFile ("instances/handover").getFullPathName().toRawUTF8(), 0700), 0);
    elsewhere.getChildFile ("instances/commands/" + gone)
        .setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (30));

    ASSERT_TRUE (appData().createDirectory().wasOk());
    for (const auto* name : { "logs", "crash-dumps", "package-operations", "staging", "instances" })
        ASSERT_TRUE (elsewhere.getChildFile (name).createSymbolicLink (appData().getChildFile (name), true)) << name;

    // A restore staged in the linked folder, which fails its check at start.
    appData().getChildFile ("backup-restore-pending.json")
        .replaceWithText ("{\"kind\":\"plinova.backup.pending_restore\",\"format_version\":1,\"staging_dir\":"
                          + juce::JSON::toString (appData().getChildFile ("staging/backup-import/backup-import-1").getFullPathName())
                          + ",\"stage_manifest\":[{\"path\":\"backup/backup.json\",\"size_bytes\":6,\"sha256\":\""
                          + juce::String::repeatedString ("0", 64) + "\"}]}");

    // The first start gives the restore up; the second, without it, recovers
    // the package journal.
    juce::String logs;
    for (int start = 0; start < 2; ++start)
    {
        auto process = launch();
        ASSERT_TRUE (test::logSays (debugLogOf (process->pid()), " phase=total ms="));
        process->signal (SIGTERM);
        ASSERT_TRUE (process->waitForExit());
        logs << debugLog (process->pid());
    }

    for (const auto& file : planted)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

    const auto linked = [this] (const char* name) { return appData().getChildFile (name).getFullPathName() + " is a symbolic link"; };
    for (const auto& line : { "[logs] the folder of the debug logs left as it is: " + linked ("logs"),
                              "[logs] the folder of the diagnostics logs left as it is: " + linked ("logs"),
                              "[crash-dumps] the crash record folder left as it is: " + linked ("crash-dumps"),
                              "PackageOperationJournal: the journal folder left as it is: " + linked ("package-operations"),
                              "Backup restore: staging folder left as it is: " + linked ("staging"),
                              "[instances] the session folder left as it is: " + linked ("instances"),
                              "[instances] the inbox folder left as it is: " + linked ("instances") })
        EXPECT_TRUE (logs.contains (line)) << line;
}

// A settings file whose device state is past the XML reader's bounds
// (nested 50,000 deep, or 300,000 attribute names): the start takes the
// window in seconds (the window's wait, not a timed figure), names the value
// it left out, keeps the other settings and ends in order on SIGTERM, the
// file still holding them. SIGTERM while the start reads such a file among
// 100,000 keys ends it in order too, nothing of the file lost.
TEST_F (ProgramProcess, ASettingsValuePastTheXmlBoundsNeverHoldsTheStart)
{
    juce::MemoryOutputStream names;
    names << "<DEVICESETUP";
    for (int i = 0; i < 300000; ++i)
        names << " n" << i << "=\"\"";
    names << "/>";
    const std::pair<juce::String, const char*> cases[] = {
        { "<DEVICESETUP>" + juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000)
              + "</DEVICESETUP>",
          "XML nested deeper than 64 levels" },
        { names.toString(), "an XML element of more than 64 attributes" },
    };
    const auto settingsFile = appData().getChildFile ("Plinova.settings");
    const auto writeSettings = [&] (const juce::String& deviceState, int fillerKeys)
    {
        juce::MemoryOutputStream text;
        text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
             << "  <VALUE name=\"allowMultipleInstances\" val=\"1\"/>\n";
        for (int i = 0; i < fillerKeys; ++i)
            text << "  <VALUE name=\"bus." << i << ".enabled\" val=\"1\"/>\n";
        text << "  <VALUE name=\"audioDeviceState\">" << deviceState << "</VALUE>\n</PROPERTIES>\n";
        return appData().createDirectory().wasOk() && settingsFile.replaceWithText (text.toString());
    };
    for (const auto& [deviceState, why] : cases)
    {
        SCOPED_TRACE (why);
        ASSERT_TRUE (writeSettings (deviceState, 0));
        auto process = launch();
        ASSERT_TRUE (process->started());
        ASSERT_TRUE (startupCompletes()) << debugLog (process->pid());
        EXPECT_TRUE (test::logSays (mtLogs(), "multi_instance=1")) << "the other settings were read";
        const auto said = "[settings] the value of audioDeviceState in " + settingsFile.getFullPathName() + " is left out: " + why
                          + "; the other settings are kept";
        EXPECT_TRUE (test::logSays (debugLogOf (process->pid()), said));
        terminateAndCheck (*process);

        juce::StringPairArray kept (false);
        juce::String problem;
        ASSERT_TRUE (readAppSettingsFile (settingsFile, kept, problem)) << problem;
        EXPECT_EQ (kept["allowMultipleInstances"], "1");
        ASSERT_TRUE (appData().deleteRecursively());
    }

    ASSERT_TRUE (writeSettings (cases[0].first, 100000));
    auto process = launch();
    ASSERT_TRUE (process->started());
    ASSERT_TRUE (holdsOpenOrStartupCompletes (process->pid(), settingsFile));
    juce::String log;
    ASSERT_NO_FATAL_FAILURE (terminateInOrder (*process, log));
    juce::StringPairArray kept (false);
    juce::String problem;
    ASSERT_TRUE (readAppSettingsFile (settingsFile, kept, problem)) << problem;
    EXPECT_EQ (kept["allowMultipleInstances"], "1");
    EXPECT_EQ (kept["bus.99999.enabled"], "1");
}
} // namespace
} // namespace plinova
