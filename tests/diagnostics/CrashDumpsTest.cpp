/*
 * Tests crash records by starting this same test program as a child with HOME replaced, letting it
 * crash, and examining its wait status and the files it left. The CrashDumpChild tests are the
 * child's side and skip themselves unless HOME has the agreed name; the crash tests of
 * CrashDumpCapture are the parent's side. The two sides talk through files in that home: the
 * parent writes kind.txt and any older records before the start, and the child writes status.txt
 * before it crashes. A record is named after the pid of the crashed process, which is how the
 * parent finds it. The last three tests start no child and call the inventory, registration and
 * timestamp functions directly.
 */
#include "diagnostics/CrashDumps.h"
#include "platform/AppDataPaths.h"
#include "platform/FatalSignalDumps.h"
#include "common/FolderSwap.h"
#include "common/LogCapture.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace plinova;

namespace
{
// The crashing child's HOME has this name; nothing else runs the child test.
constexpr const char* crashChildHome = "crash-child-home";

// A digest from a separate tool, to compare with the one the inventory computes. The tool prints
// the digest, a space and then the path, so the text before the first space is kept. Empty when
// the tool could not be started.
juce::String sha256sumOf (const juce::File& file)
{
    juce::ChildProcess tool;
    if (! tool.start (juce::StringArray { "sha256sum", file.getFullPathName() }))
        return {};
    return tool.readAllProcessOutput().upToFirstOccurrenceOf (" ", false, false);
}

// Starts this test program again, with HOME replaced, running one test;
// answers its pid and wait status (pid -1 when it could not start or did not
// end in time).
struct ChildRun
{
    // Stays -1 when there is no result, so callers check pid before they look at status, which is
    // the raw value from waitpid and is read with WIFSIGNALED and its relatives.
    pid_t pid = -1;
    int status = 0;
};

// Copies the environment with a few changes, spawns the program and polls for its end. Blocks for
// at most about a minute, then kills the child.
ChildRun runChildTestProgram (const juce::String& filter, const juce::File& home)
{
    std::vector<std::string> env;
    juce::String asanOptions;
    // The child runs its one test whatever shard of the suite started it.
    for (char** e = environ; *e != nullptr; ++e)
    {
        // HOME is left out here and added again below with the new folder. XDG_CONFIG_HOME goes as
        // well, since it could point the child at the real user's settings. ASAN_OPTIONS is kept
        // aside so that the caller's options survive with one more added at the end.
        const juce::String entry (*e);
        if (entry.startsWith ("ASAN_OPTIONS="))
            asanOptions = entry.fromFirstOccurrenceOf ("=", false, false);
        else if (! entry.startsWith ("HOME=") && ! entry.startsWith ("XDG_CONFIG_HOME=")
                 && ! entry.startsWith ("GTEST_SHARD_INDEX=") && ! entry.startsWith ("GTEST_TOTAL_SHARDS="))
            env.push_back (*e);
    }
    // AddressSanitizer gives each thread a signal stack of its own; the child
    // must show that the program does, so the sanitizer's is turned off.
    env.push_back (("ASAN_OPTIONS=" + asanOptions + (asanOptions.isEmpty() ? "" : ":") + "use_sigaltstack=0").toStdString());
    env.push_back (("HOME=" + home.getFullPathName()).toStdString());
    std::vector<std::string> args { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString(),
                                    ("--gtest_filter=" + filter).toStdString() };
    // These pointers lead into the strings of args and env, so they are collected once both
    // vectors are complete; adding a string later could move the others and leave the pointers
    // dangling. Both lists must end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t pid = -1;
    // argv[0] is a full path, so no search through PATH is involved. The answer is an error
    // number, with 0 for success.
    if (::posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return {};
    // 60 seconds, counted from the start of the child.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000;
    for (;;)
    {
        int status = 0;
        // With WNOHANG the call gives 0 while the child still runs, so the loop goes on to the
        // deadline check and a short sleep.
        if (::waitpid (pid, &status, WNOHANG) == pid)
            return { pid, status };
        // The second waitpid collects the killed child, which would otherwise remain as a zombie
        // until this program ends.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            return {};
        }
        juce::Thread::sleep (10);
    }
}

// The pattern leaves out files of other programs, such as Other.5.dmp. Sorted because a folder
// listing comes in no fixed order.
juce::StringArray recordNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "Plinova*.dmp"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// Recursion that the compiler can neither turn into a loop nor drop.
volatile int recursionStop = -1;

// Depth counts up from 0 and recursionStop is -1, so the stop is not met before the stack runs
// out. Each call takes at least 512 bytes: a stack of 8 MB is used up after at most 16384 calls.
// Adding to the result after the inner call keeps it from being a tail call, and the volatile
// array keeps the frame in memory.
int overflowTheStack (int depth)
{
    volatile char frame[512];
    frame[depth % 512] = (char) depth;
    if (depth == recursionStop)
        return 0;
    return overflowTheStack (depth + 1) + frame[depth % 512];
}

class OverflowingThread final : public juce::Thread
{
public:
    OverflowingThread() : juce::Thread ("overflowing") {}
    void run() override { overflowTheStack (0); }
};

// The parent compares this text, in one case the whole line, so names, order and spaces must stay
// as they are. The flags are cast to int to print as 0 or 1.
juce::String describe (const CrashDumpRegistrationStatus& s)
{
    return "registered=" + juce::String ((int) s.registered) + " type=" + juce::String (s.dumpType)
         + " count=" + juce::String (s.dumpCount) + " folder=" + s.dumpFolder + " writeOk=" + juce::String ((int) s.writeOk);
}
} // namespace

// Runs only as the child of CrashDumpCapture.ACrashLeavesOneDump: registers,
// writes what it reads back, then crashes.
TEST (CrashDumpChild, RegistersAndCrashes)
{
    // JUCE takes this folder from HOME, which the parent has replaced. In an ordinary run of the
    // suite the name does not match, and the test skips before it changes or crashes anything.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home.getFileName() != crashChildHome)
        GTEST_SKIP() << "only runs as the crashing child";
    setAppDataFolderOverride (home.getChildFile ("appdata"));
    const auto status = registerCrashDumpCapture (crashDumpsFolder());
    // Two lines for the parent: what registering answered, then what reading the registration back
    // gives. Written before the signal, as nothing after it runs.
    home.getChildFile ("status.txt").replaceWithText (describe (status) + "\n" + describe (readCrashDumpRegistration()));
    std::raise (SIGSEGV);
}

// Runs only as the child of CrashDumpCapture.AStackOverflowOnAnyThreadLeavesARecord:
// registers, adds eleven older records of its own, then overflows the stack
// of the kind of thread that home/kind.txt names.
TEST (CrashDumpChild, OverflowsTheStackOfAnotherThread)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home.getFileName() != crashChildHome)
        GTEST_SKIP() << "only runs as the crashing child";
    const auto kind = home.getChildFile ("kind.txt").loadFileAsString();

    // A thread started before the handler is installed overflows once it is.
    std::atomic<bool> go { false };
    std::thread early;
    // Has to start before registerCrashDumpCapture below, because this kind is about a thread that
    // existed before the handler did. It spins on the flag until the handler and the older records
    // are in place.
    if (kind == "thread started before registering")
        early = std::thread ([&go] {
            while (! go.load())
                std::this_thread::yield();
            overflowTheStack (0);
        });

    // crashDumpsFolder() must already lead into the temporary home when it is passed on, so the
    // override comes first.
    setAppDataFolderOverride (home.getChildFile ("appdata"));
    const auto status = registerCrashDumpCapture (crashDumpsFolder());
    home.getChildFile ("status.txt").replaceWithText (describe (status));

    // Records written after the start's pruning: the crash itself must prune.
    const auto now = juce::Time::getCurrentTime();
    // The time is set by hand because files written together would have nearly the same age.
    // Plinova.2000.dmp is one hour old and the newest, Plinova.2010.dmp is eleven hours old and
    // the oldest.
    for (int i = 0; i < 11; ++i)
    {
        auto f = crashDumpsFolder().getChildFile ("Plinova." + juce::String (2000 + i) + ".dmp");
        f.replaceWithText ("older record " + juce::String (i));
        f.setLastModificationTime (now - juce::RelativeTime::hours (1 + i));
    }

    if (kind == "thread started before registering")
    {
        // Lets the waiting thread overflow. The process is expected to die during the join.
        go = true;
        early.join();
    }
    else if (kind == "std::thread")
    {
        std::thread ([] { overflowTheStack (0); }).join();
    }
    else if (kind == "juce::Thread")
    {
        OverflowingThread thread;
        thread.startThread();
        thread.waitForThreadToExit (-1);
    }
    else if (kind == "juce::ThreadPool job")
    {
        // One worker thread, so the overflow happens on a thread that the pool owns.
        juce::ThreadPool pool (1);
        std::atomic<bool> running { false };
        pool.addJob ([&running] {
            running = true;
            overflowTheStack (0);
        });
        // removeAllJobs drops jobs that have not begun. Without this wait the job could be removed
        // before it ran, and nothing would overflow.
        while (! running.load())
            std::this_thread::yield();
        pool.removeAllJobs (false, -1); // waits for the running job
    }
    // Reached when kind.txt holds an unknown name or the overflow did not end the process. The
    // child then exits normally, which the parent sees as a missing signal.
    FAIL() << "no overflow for " << kind;
}

// Runs only as the child of CrashDumpCapture.ACrashRemovesNothingThroughALink:
// registers with the records' folder a link already ("linked"), or swaps the
// folder for a link once registered ("swapped"), then crashes.
TEST (CrashDumpChild, MeetsALinkAndCrashes)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home.getFileName() != crashChildHome)
        GTEST_SKIP() << "only runs as the crashing child";
    setAppDataFolderOverride (home.getChildFile ("appdata"));
    // Must exist before registering so that the lines logged there are caught.
    test::LogCapture log;
    const auto status = registerCrashDumpCapture (crashDumpsFolder());
    // The layout the parent relies on: the status on the first line, the error text on the second,
    // then the captured log lines.
    home.getChildFile ("status.txt").replaceWithText (describe (status) + "\n" + status.error + "\n"
                                                      + log.lines().joinIntoString ("\n"));
    // Done after registering, so the path that was checked now leads to another place by the time
    // of the crash.
    if (home.getChildFile ("kind.txt").loadFileAsString() == "swapped")
        test::swapFolderForLink (crashDumpsFolder(), home.getChildFile ("elsewhere"));
    // No handler of the program's: the crash ends the child as the system
    // ends it (without the sanitizer's report).
    if (! isFatalSignalDumpWriterInstalled())
        std::signal (SIGSEGV, SIG_DFL);
    std::raise (SIGSEGV);
}

// The records' folder a link to another place, at the start or swapped for
// one while the program runs: a crash removes (and writes) nothing there.
// Once registered, the handler works in the folder it was given.
TEST (CrashDumpCapture, ACrashRemovesNothingThroughALink)
{
    // "linked" must be refused at registration; "swapped" registers normally and meets the link
    // only at the crash.
    for (const juce::String kind : { "linked", "swapped" })
    {
        SCOPED_TRACE (kind);
        test::TempFolder temp;
        // The folder's name is what makes the child run its test instead of skipping it.
        const auto home = temp.file (crashChildHome);
        const auto dumps = home.getChildFile ("appdata/crash-dumps");
        const auto elsewhere = home.getChildFile ("elsewhere");
        const auto now = juce::Time::getCurrentTime();
        // Twelve records aged 1 to 12 hours, two more than are kept, so pruning in this folder
        // would visibly remove some.
        const auto plantOldRecords = [&] (const juce::File& folder)
        {
            ASSERT_TRUE (folder.createDirectory().wasOk());
            for (int i = 0; i < 12; ++i)
            {
                auto f = folder.getChildFile ("Plinova." + juce::String (1000 + i) + ".dmp");
                ASSERT_TRUE (f.replaceWithText ("old record " + juce::String (i)));
                f.setLastModificationTime (now - juce::RelativeTime::hours (1 + i));
            }
        };
        plantOldRecords (elsewhere);
        ASSERT_TRUE (elsewhere.getChildFile ("Other.5.dmp").replaceWithText ("not ours"));
        // Name and content of each file before the child runs. Comparing this list with the same
        // list afterwards shows a file that was removed, added or rewritten.
        juce::StringArray theirs;
        for (const auto& f : elsewhere.findChildFiles (juce::File::findFiles, false))
            theirs.add (f.getFileName() + "=" + f.loadFileAsString());
        theirs.sort (false);
        if (kind == "linked")
        {
            ASSERT_TRUE (dumps.getParentDirectory().createDirectory().wasOk());
            // The link is made at dumps and points to elsewhere. Its parent folder has to exist
            // first, which is why that is created above.
            ASSERT_TRUE (elsewhere.createSymbolicLink (dumps, true));
        }
        else
        {
            // The start prunes the folder to ten records.
            plantOldRecords (dumps);
        }
        home.getChildFile ("kind.txt").replaceWithText (kind);

        const auto child = runChildTestProgram ("CrashDumpChild.MeetsALinkAndCrashes", home);
        ASSERT_GT (child.pid, 0);
        // A child that skipped or failed its test would exit normally, so this also proves that
        // the crash was reached.
        ASSERT_TRUE (WIFSIGNALED (child.status));
        EXPECT_EQ (WTERMSIG (child.status), SIGSEGV);

        juce::StringArray after;
        for (const auto& f : elsewhere.findChildFiles (juce::File::findFiles, false))
            after.add (f.getFileName() + "=" + f.loadFileAsString());
        after.sort (false);
        EXPECT_EQ (after, theirs);

        juce::StringArray status;
        status.addLines (home.getChildFile ("status.txt").loadFileAsString());
        const auto record = "Plinova." + juce::String ((int) child.pid) + ".dmp";
        if (kind == "linked")
        {
            ASSERT_GE (status.size(), 3);
            // The space after the digit belongs to the format made by describe() and ends the
            // field.
            EXPECT_TRUE (status[0].startsWith ("registered=0 ")) << status[0];
            EXPECT_EQ (status[1], "Could not use the crash dump folder: it is not a real folder of the profile.");
            EXPECT_TRUE (status.contains ("[crash-dumps] the crash record folder left as it is: " + dumps.getFullPathName()
                                          + " is a symbolic link"))
                << status.joinIntoString ("\n");
        }
        else
        {
            ASSERT_GE (status.size(), 1);
            EXPECT_TRUE (status[0].startsWith ("registered=1 ")) << status[0];
            // After the swap the real folder is found under this name beside the link. The new
            // record must be here although the path the child registered now leads elsewhere.
            const auto checked = dumps.getSiblingFile ("crash-dumps-checked");
            EXPECT_TRUE (checked.getChildFile (record).loadFileAsString().contains ("signal=11 (SIGSEGV)"));
            // Twelve planted, the start removes 1010 and 1011, then the crash adds its own record
            // and removes 1009, which makes ten again.
            EXPECT_EQ (recordNames (checked).size(), 10);
            EXPECT_FALSE (checked.getChildFile ("Plinova.1009.dmp").exists());
        }
    }
}

TEST (CrashDumpCapture, AStackOverflowOnAnyThreadLeavesARecordAndTheNewestTenStay)
{
    // The child compares kind.txt with these exact words, so a change here needs the same change
    // there.
    const char* kinds[] = { "std::thread", "juce::Thread", "juce::ThreadPool job", "thread started before registering" };
    for (const auto* kind : kinds)
    {
        SCOPED_TRACE (kind);
        test::TempFolder temp;
        const auto home = temp.file (crashChildHome);
        const auto dumps = home.getChildFile ("appdata/crash-dumps");
        // Made in advance so that the foreign file can be placed in it before the child starts.
        ASSERT_TRUE (dumps.createDirectory());
        home.getChildFile ("kind.txt").replaceWithText (kind);
        dumps.getChildFile ("Other.5.dmp").replaceWithText ("not ours");

        const auto child = runChildTestProgram ("CrashDumpChild.OverflowsTheStackOfAnotherThread", home);
        ASSERT_GT (child.pid, 0);
        // The exit status in the message helps when the child did not crash: gtest exits with 0
        // after a skip and 1 after a failure.
        ASSERT_TRUE (WIFSIGNALED (child.status)) << "exit status " << WEXITSTATUS (child.status);
        EXPECT_EQ (WTERMSIG (child.status), SIGSEGV);
        EXPECT_TRUE (home.getChildFile ("status.txt").loadFileAsString().startsWith ("registered=1 "));

        const auto record = "Plinova." + juce::String ((int) child.pid) + ".dmp";
        const auto text = dumps.getChildFile (record).loadFileAsString();
        EXPECT_TRUE (text.contains ("signal=11 (SIGSEGV)")) << text;
        // The record must reach its backtrace part even though the crashing thread had no stack
        // left.
        EXPECT_TRUE (text.contains ("backtrace:\n")) << text;

        // Eleven older records and the new one: the two oldest went.
        juce::StringArray expected (record);
        // The nine newest, 2000 to 2008, and the crash's own record make ten; 2009 and 2010 are
        // the ones removed.
        for (int i = 0; i < 9; ++i)
            expected.add ("Plinova." + juce::String (2000 + i) + ".dmp");
        // Sorted like recordNames, since the place of the new record among the others depends on
        // the child's pid.
        expected.sort (false);
        EXPECT_EQ (recordNames (dumps).joinIntoString (" "), expected.joinIntoString (" "));
        EXPECT_TRUE (dumps.getChildFile ("Other.5.dmp").existsAsFile());
    }
}

TEST (CrashDumpCapture, ACrashLeavesOneDumpAndTheNewestTenAreListed)
{
    test::TempFolder temp;
    const auto home = temp.file (crashChildHome);
    const auto dumps = home.getChildFile ("appdata/crash-dumps");
    ASSERT_TRUE (dumps.createDirectory());

    // Twelve older dumps of this program and one of another: the start prunes
    // this program's two oldest, the crash the next one.
    const auto now = juce::Time::getCurrentTime();
    // The higher the number the older the file: 1000 is one hour old, 1011 twelve hours.
    for (int i = 0; i < 12; ++i)
    {
        auto f = dumps.getChildFile ("Plinova." + juce::String (1000 + i) + ".dmp");
        f.replaceWithText ("old dump " + juce::String (i));
        f.setLastModificationTime (now - juce::RelativeTime::hours (1 + i));
    }
    dumps.getChildFile ("Other.5.dmp").replaceWithText ("not ours");

    const auto child = runChildTestProgram ("CrashDumpChild.RegistersAndCrashes", home);
    ASSERT_GT (child.pid, 0);
    ASSERT_TRUE (WIFSIGNALED (child.status));
    EXPECT_EQ (WTERMSIG (child.status), SIGSEGV);

    const auto folderPath = dumps.getFullPathName();
    juce::StringArray status;
    status.addLines (home.getChildFile ("status.txt").loadFileAsString());
    ASSERT_EQ (status.size(), 2);
    // The count is the number of records to keep, not the number found. writeOk is 1 here because
    // registering writes the registration, and 0 on the next line because reading it back writes
    // nothing.
    EXPECT_EQ (status[0], "registered=1 type=2 count=10 folder=" + folderPath + " writeOk=1");
    EXPECT_EQ (status[1], "registered=1 type=2 count=10 folder=" + folderPath + " writeOk=0");

    const auto dump = dumps.getChildFile ("Plinova." + juce::String ((int) child.pid) + ".dmp");
    ASSERT_TRUE (dump.existsAsFile());
    const auto text = dump.loadFileAsString();
    EXPECT_TRUE (text.contains ("signal=11 (SIGSEGV)")) << text;
    EXPECT_TRUE (text.contains ("pid=" + juce::String ((int) child.pid)));
    // The newline before it ties the match to the start of a line, and "20" is the beginning of
    // the year.
    EXPECT_TRUE (text.contains ("\ntime=20"));
    EXPECT_TRUE (text.contains ("backtrace:\n"));
    EXPECT_FALSE (dumps.getChildFile ("Plinova.1010.dmp").exists());
    EXPECT_FALSE (dumps.getChildFile ("Plinova.1011.dmp").exists());
    EXPECT_FALSE (dumps.getChildFile ("Plinova.1009.dmp").exists());
    EXPECT_TRUE (dumps.getChildFile ("Plinova.1008.dmp").exists());
    // Twelve less two at the start, plus the new one, less 1009 at the crash.
    EXPECT_EQ (recordNames (dumps).size(), 10);
    EXPECT_TRUE (dumps.getChildFile ("Other.5.dmp").existsAsFile());

    const auto inventory = collectCrashDumpInventory (dumps, crashDumpExecutableName, crashDumpsKept);
    EXPECT_TRUE (inventory.folderExists);
    EXPECT_EQ (inventory.folder, folderPath);
    EXPECT_EQ (inventory.note, "Crash records were found. The bundle includes their list only; send a record itself when support asks for it.");
    ASSERT_EQ (inventory.dumps.size(), 10u);
    // The list runs from newest to oldest, so the record just written comes first and the planted
    // ones follow by age: index 1 is Plinova.1000.dmp and index 9 is Plinova.1008.dmp.
    EXPECT_EQ (inventory.dumps[0].path, dump.getFullPathName());
    for (size_t i = 1; i < inventory.dumps.size(); ++i)
        EXPECT_EQ (inventory.dumps[i].path, dumps.getChildFile ("Plinova." + juce::String (1000 + (int) i - 1) + ".dmp").getFullPathName());
    for (const auto& entry : inventory.dumps)
    {
        // Digest, size and time are each compared with the file itself, the digest through the
        // separate tool.
        EXPECT_EQ (entry.sha256, sha256sumOf (juce::File (entry.path))) << entry.path;
        EXPECT_EQ (entry.sizeBytes, juce::File (entry.path).getSize());
        EXPECT_EQ (entry.modified, juce::File (entry.path).getLastModificationTime().toISO8601 (true));
    }
}

// A missing folder and a folder without matching records both give an empty list, but differ in
// folderExists and in the note.
TEST (CrashDumpCapture, InventoryOfMissingOrEmptyFolders)
{
    test::TempFolder temp;
    const auto missing = collectCrashDumpInventory (temp.file ("none"), "Plinova", 10);
    EXPECT_FALSE (missing.folderExists);
    EXPECT_TRUE (missing.dumps.empty());
    EXPECT_EQ (missing.note, "Crash record folder not found.");

    // The folder now holds a file, but one with another program's name, so it still counts as
    // having no records.
    temp.file ("Other.1.dmp").replaceWithText ("x");
    const auto empty = collectCrashDumpInventory (temp.path(), "Plinova", 10);
    EXPECT_TRUE (empty.folderExists);
    EXPECT_TRUE (empty.dumps.empty());
    EXPECT_EQ (empty.note, "No crash records were found.");

    temp.file ("Plinova.7.dmp").replaceWithText ("x");
    // A limit of 0 lists nothing even though one record matches.
    EXPECT_TRUE (collectCrashDumpInventory (temp.path(), "Plinova", 0).dumps.empty());
}

TEST (CrashDumpCapture, RegistrationRecordReadsBack)
{
    test::TempFolder temp;
    const auto record = temp.file ("crash-dumps.registration");
    // handler is passed to the reader as the answer to whether this process has a crash handler;
    // registered, type and count are what must come back.
    struct Case { juce::String text; bool handler; bool registered; int type; int count; };
    // In these cases registered needs a handler, a folder and type 2 together. Numbers are read
    // leniently: " 2 " gives 2 and "10 dumps" gives 10, while "two" or a missing line gives 0.
    // Type and count are reported even when registered is false.
    const Case cases[] = {
        { "DumpFolder=/x\nDumpType=2\nDumpCount=10\n", true, true, 2, 10 },
        { "DumpFolder=/x\nDumpType=2\nDumpCount=10\n", false, false, 2, 10 }, // no handler in this process
        { "DumpFolder=/x\nDumpType=1\nDumpCount=10\n", true, false, 1, 10 },  // changed by hand
        { "DumpFolder=/x\nDumpType= 2 \nDumpCount=10 dumps\n", true, true, 2, 10 },
        { "DumpFolder=\nDumpType=2\nDumpCount=10\n", true, false, 2, 10 },
        { "DumpType=two\nDumpCount=0\n", true, false, 0, 0 },
        { "", true, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        record.replaceWithText (c.text);
        const auto s = readCrashDumpRegistrationFrom (record, c.handler);
        // True even for the empty text: it says that the record was looked at, not that it was
        // good.
        EXPECT_TRUE (s.checked);
        EXPECT_EQ (s.registered, c.registered) << c.text;
        EXPECT_EQ (s.dumpType, c.type) << c.text;
        EXPECT_EQ (s.dumpCount, c.count) << c.text;
        EXPECT_FALSE (s.writeAttempted);
    }

    // A FIFO in its place is not waited on: nothing is registered, and the
    // log says why.
    ASSERT_TRUE (record.deleteFile());
    // The regular file is deleted first because mkfifo fails when the name exists. Opening a FIFO
    // for reading normally blocks until something opens it for writing, so a reader that did not
    // look at the file type would hang here.
    ASSERT_EQ (::mkfifo (record.getFullPathName().toRawUTF8(), 0600), 0);
    test::LogCapture log;
    // The handler is given as present, so the file's type is what makes the answer unregistered.
    const auto s = readCrashDumpRegistrationFrom (record, true);
    EXPECT_TRUE (s.checked);
    EXPECT_FALSE (s.registered);
    EXPECT_EQ (log.count ("[crash-dumps] registration not read: not a regular file: " + record.getFullPathName()), 1);
}

TEST (CrashDumpCapture, SignalSafeTimestamp)
{
    struct Case { long long seconds; const char* text; };
    // The start of the epoch, the leap day of 2000 (a century year that is a leap year), a time
    // one second before a full hour, and the first second of 2100. For the third, 1796608799 is
    // 20794 days and 7199 seconds, which gives 01:59:59.
    const Case cases[] = { { 0, "1970-01-01T00:00:00Z" }, { 951782400, "2000-02-29T00:00:00Z" },
                           { 1796608799, "2026-12-07T01:59:59Z" }, { 4102444800, "2100-01-01T00:00:00Z" } };
    for (const auto& c : cases)
    {
        // The text takes 20 characters and a closing zero, 21 of these 32 bytes.
        char out[32];
        formatUtcTimestamp (c.seconds, out);
        EXPECT_STREQ (out, c.text) << c.seconds;
    }
}
