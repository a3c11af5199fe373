// Instances as separate processes sharing one app-data folder.

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceCommandBus.h"
#include "setlifecycle/InstanceCoordinator.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceLayer.h"
#include "setlifecycle/InstanceProfileStore.h"
#include "setlifecycle/InstanceTestSupport.h"
#include "setlifecycle/LinkedPlayback.h"
#include "setlifecycle/SetLockService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace plinova;

namespace
{
// One peer process, its output gathered line by line on a thread of its own.
class Peer
{
public:
    // The reader thread exists only if the process started, so the destructor has to cope with
    // both cases. It is launched in the constructor body, after every member is initialised,
    // because read() uses the mutex, the condition variable and the line list.
    explicit Peer (const juce::StringArray& args)
    {
        // The array form keeps each argument separate, so a group such as "Main Show" reaches the
        // peer as one argument despite its space.
        juce::StringArray command { PLINOVA_INSTANCE_PEER };
        command.addArray (args);
        started_ = process_.start (command, juce::ChildProcess::wantStdOut);
        if (started_)
            reader_ = std::thread ([this] { read(); });
    }

    // Killing comes before joining: the reader blocks on the child's output until the pipe ends,
    // so joining first would wait for as long as the child lives. The join also has to finish
    // before members are destroyed, since the thread uses them and destroying a joinable
    // std::thread terminates the program.
    ~Peer()
    {
        if (started_ && process_.isRunning())
            process_.kill();
        if (reader_.joinable())
            reader_.join();
    }

    bool started() const { return started_; }

    // The first line beginning with the prefix that appears within the time.
    juce::String waitForLine (const juce::String& prefix, int timeoutMs = test::stateWaitMs)
    {
        // Lines are taken in order and a match uses up everything before it. With "ready 1 x" and
        // "stopped" received, waiting for "stopped" moves consumed_ to 2, and a later wait for
        // "ready " no longer sees the first line. A timeout leaves consumed_ alone and returns an
        // empty string.
        std::unique_lock<std::mutex> lock (mutex_);
        juce::String found;
        // The predicate runs under the lock and is tried once before sleeping, so a line that
        // arrived before the call is found at once.
        changed_.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&]
        {
            for (int i = consumed_; i < lines_.size(); ++i)
                if (lines_[i].startsWith (prefix))
                {
                    found = lines_[i];
                    consumed_ = i + 1;
                    return true;
                }
            // Once output has ended no further line can come, so the wait stops early with an
            // empty result instead of using up the timeout.
            return ended_;
        });
        return found;
    }

    void killHard() { process_.kill(); }
    bool waitForExit (int timeoutMs = test::stateWaitMs) { return process_.waitForProcessToFinish (timeoutMs); }

private:
    void read()
    {
        juce::String line;
        char c = 0;
        // One byte is requested at a time so that a line is passed on as soon as its newline
        // arrives; a larger request could block until more output came.
        while (process_.readProcessOutput (&c, 1) == 1)
        {
            if (c != '\n')
            {
                // Going through unsigned char keeps bytes above 127 from turning into negative
                // character codes. Each byte becomes one character, with no UTF-8 decoding, which
                // is enough for matching ASCII prefixes.
                line += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
                continue;
            }
            // The partial line belongs to this thread alone, so the lock is needed only while a
            // complete line is added to the shared list.
            const std::lock_guard<std::mutex> lock (mutex_);
            lines_.add (line);
            line.clear();
            changed_.notify_all();
        }
        const std::lock_guard<std::mutex> lock (mutex_);
        // Set under the lock so that a waiter cannot check the flag, miss this change and then
        // sleep through the notification.
        ended_ = true;
        changed_.notify_all();
    }

    juce::ChildProcess process_;
    bool started_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    juce::StringArray lines_;
    int consumed_ = 0;
    bool ended_ = false;
};

std::unique_ptr<Peer> startRunningPeer (const test::InstanceFolders& folders, const juce::String& action,
                                        const juce::String& group, int heartbeatMs = 5000, juce::int64 clockOffsetMs = 0)
{
    // The arguments are positional: mode, root folder, action, group, heartbeat interval, clock
    // offset. The two numbers travel as decimal text in milliseconds.
    return std::make_unique<Peer> (juce::StringArray { "run", folders.root.getFullPathName(), action, group,
                                                       juce::String (heartbeatMs), juce::String (clockOffsetMs) });
}

// "ready <number> <id>" -> number and id.
std::pair<int, juce::String> readyOf (Peer& peer)
{
    // A timeout yields an empty line and so fewer than three tokens. The result is then number 0,
    // which differs from every number the tests expect and makes their comparison fail.
    const auto line = peer.waitForLine ("ready ");
    const auto parts = juce::StringArray::fromTokens (line, " ", "");
    if (parts.size() < 3)
        return { 0, {} };
    return { parts[1].getIntValue(), parts[2] };
}

juce::File sessionFileOf (const test::InstanceFolders& folders, const juce::String& id)
{
    return folders.instances.getChildFile (id + ".session.json");
}
} // namespace

TEST (InstancePeers, TwoProcessesAnnounceThemselvesAndCleanUpOnQuit)
{
    test::InstanceFolders folders;
    auto first = startRunningPeer (folders, "independent", "Main Show", 300);
    // Waiting for the first peer's number before starting the second is what makes 1 and 2
    // predictable.
    const auto [n1, id1] = readyOf (*first);
    auto second = startRunningPeer (folders, "independent", "Main Show", 300);
    const auto [n2, id2] = readyOf (*second);

    EXPECT_EQ (n1, 1);
    EXPECT_EQ (n2, 2);

    for (const auto& id : { id1, id2 })
    {
        const auto file = sessionFileOf (folders, id);
        juce::MemoryBlock bytes;
        // ASSERT rather than EXPECT, because the next check indexes the last byte and needs loaded
        // data.
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // A session file ends in one zero byte, so the text comparison below leaves out the last
        // byte.
        EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], 0);
        EXPECT_TRUE (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize() - 1)
                         .startsWith ("{\"schema_version\": 1, \"instance_id\": \"" + id + "\", \"instance_number\": "));
    }

    // The heartbeat keeps advancing in the file (here every 300 ms instead of 5 s).
    const auto heartbeat = [&, secondId = id2] { return RuntimeSessionStore::readSessionFile (sessionFileOf (folders, secondId)).heartbeatAt; };
    // The first value comes from the file itself, so the wait succeeds only when the second
    // process has rewritten it with a later time.
    const auto before = heartbeat();
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return heartbeat() > before; }));

    // Quit files are named after the instance number, not the id, so this one addresses only the
    // second peer.
    folders.root.getChildFile ("quit-2").create();
    EXPECT_FALSE (second->waitForLine ("closed").isEmpty());
    EXPECT_TRUE (second->waitForExit());
    EXPECT_FALSE (sessionFileOf (folders, id2).exists());
    EXPECT_FALSE (folders.commands.getChildFile (id2).exists());
    // The first instance is still running, so its session file and inbox must survive the other's
    // clean-up.
    EXPECT_TRUE (sessionFileOf (folders, id1).existsAsFile());
    EXPECT_TRUE (folders.commands.getChildFile (id1).isDirectory());

    const auto closed = test::recordsOfKind (folders.logFile, "instance.closed");
    ASSERT_EQ (closed.size(), 1);
    EXPECT_EQ (closed[0]["data"]["instance_id"].toString(), id2);
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "instance.registered").size(), 2);

    folders.root.getChildFile ("quit-1").create();
    EXPECT_TRUE (first->waitForExit());
}

TEST (InstancePeers, AKilledInstancesNumberIsReusedOnlyOnceItsSessionIsStale)
{
    test::InstanceFolders folders;
    auto first = startRunningPeer (folders, "independent", "Main Show");
    ASSERT_EQ (readyOf (*first).first, 1);
    auto second = startRunningPeer (folders, "independent", "Main Show");
    const auto [n2, id2] = readyOf (*second);
    ASSERT_EQ (n2, 2);
    ASSERT_TRUE (folders.commands.getChildFile (id2).isDirectory());

    second->killHard(); // kill -9: it leaves its session file and inbox behind (and stays a zombie until reaped)
    // The pid is read once, when the lambda is created, and then polled. The wait is needed
    // because the kill may not have taken effect when the call returns.
    EXPECT_TRUE (test::runMessageLoopUntil ([&, pid = RuntimeSessionStore::readSessionFile (sessionFileOf (folders, id2)).pid]
                                            { return ! instancefiles::isProcessAlive (pid); }));

    // Started at once: the dead session is still fresh, so 2 stays taken.
    auto third = startRunningPeer (folders, "independent", "Main Show");
    // The third peer skips 2 although its process is dead: freshness of the session file, not
    // process life alone, decides whether a number is free.
    EXPECT_EQ (readyOf (*third).first, 3);
    EXPECT_TRUE (sessionFileOf (folders, id2).existsAsFile());

    // Started "31 s later" (its clock runs ahead): it reclaims the dead
    // session with its inbox and takes 2.
    auto later = startRunningPeer (folders, "independent", "Main Show", 5000, 31000);
    EXPECT_EQ (readyOf (*later).first, 2);
    EXPECT_FALSE (sessionFileOf (folders, id2).exists());
    EXPECT_FALSE (folders.commands.getChildFile (id2).exists());

    const auto reclaimed = test::recordsOfKind (folders.logFile, "instance.stale_session_reclaimed");
    // Only the last peer reclaimed anything. The third one saw the same session while it was fresh
    // and left no such record.
    ASSERT_EQ (reclaimed.size(), 1);
    EXPECT_EQ (reclaimed[0]["data"]["stale_instance_id"].toString(), id2);
    EXPECT_EQ ((int) reclaimed[0]["data"]["stale_instance_number"], 2);

    // Ended cleanly, every instance takes its inbox with it.
    for (const auto* n : { "quit-1", "quit-3", "quit-2" })
        folders.root.getChildFile (n).create();
    // "quit-2" now reaches the late starter, which took over number 2, so the three living peers
    // are all covered. The killed one is not waited for.
    for (auto* peer : { first.get(), third.get(), later.get() })
        EXPECT_TRUE (peer->waitForExit());
    EXPECT_TRUE (folders.commands.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty());
}

TEST (InstancePeers, ProcessesRacingForOneFreeSetGetExactlyOneLock)
{
    // A race may come out right by luck, so it is run three times, each in a fresh folder with no
    // lock left from the previous round.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        test::InstanceFolders folders;
        const auto setFile = folders.root.getChildFile ("sets/Race.plinova");
        // All four peers get the same moment, 1.5 s ahead, which leaves time for the processes to
        // launch before they compete.
        const auto startAt = juce::Time::currentTimeMillis() + 1500;

        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < 4; ++i)
            peers.push_back (std::make_unique<Peer> (juce::StringArray { "acquire", folders.root.getFullPathName(),
                                                                         setFile.getFullPathName(), juce::String (startAt) }));

        int acquired = 0, heldByOther = 0;
        // Every status is collected before the quit file is created, so no peer is told to leave
        // while another is still trying.
        for (auto& p : peers)
        {
            const auto status = p->waitForLine ("status ").fromFirstOccurrenceOf (" ", false, false).getIntValue();
            acquired += status == (int) SetLockService::AcquireStatus::Acquired ? 1 : 0;
            heldByOther += status == (int) SetLockService::AcquireStatus::HeldByOther ? 1 : 0;
        }
        // One plus three accounts for all four peers, so this also rules out any other status or a
        // missing answer that matches neither.
        EXPECT_EQ (acquired, 1);
        EXPECT_EQ (heldByOther, 3);

        folders.root.getChildFile ("quit-acquire").create();
        for (auto& p : peers)
            EXPECT_TRUE (p->waitForExit());
        // The lock file is named by a key derived from the Set's path, and it must be gone once
        // the holder has exited.
        EXPECT_FALSE (folders.locks.getChildFile (SetLockService::pathKey (setFile) + ".lock").exists());
    }
}

TEST (InstancePeers, APadFiredInOneInstanceStopsTheOtherWithOneSequence)
{
    test::InstanceFolders folders;

    // B: a separate process on the "backup-playback" profile.
    const auto profile = InstanceProfileStore::load (folders.profiles, "backup-playback");
    auto b = startRunningPeer (folders, coordinationActionText (profile.coordinationAction), profile.coordinationGroup);
    const auto [bNumber, bId] = readyOf (*b);
    ASSERT_EQ (bNumber, 1);

    // A: this process, on the same profile.
    InstanceLayer a;
    // A starts only after B reported ready, so B holds number 1, which "quit-1" below relies on,
    // and its session is there for A to find.
    a.start (folders.root);
    auto& identity = a.identity;

    LinkedPlaybackContext context { a.bus, a.coordinator, a.log, a.identity };
    context.commandsFolder = folders.commands;
    context.action = profile.coordinationAction;
    context.group = profile.coordinationGroup;

    // B is the only other instance in the folder and shares the group, hence exactly one send.
    const auto sent = applyLinkedPlaybackOnLocalStart (context, 12, "user");
    EXPECT_EQ (sent.sent, 1);
    EXPECT_FALSE (b->waitForLine ("stopped").isEmpty());

    // B writes this record from its own process, so seeing "stopped" does not prove the log is
    // already written; the test polls for it.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return test::recordsOfKind (folders.logFile, "remote_stop.applied").size() == 1; }));
    const auto sentRecords = test::recordsOfKind (folders.logFile, "remote_stop.sent");
    const auto applied = test::recordsOfKind (folders.logFile, "remote_stop.applied");
    ASSERT_EQ (sentRecords.size(), 1);
    ASSERT_EQ (applied.size(), 1);
    // The returned sequence, the sender's record and the receiver's record must agree, which lets
    // one start be followed through the shared log.
    EXPECT_EQ ((juce::int64) sentRecords[0]["data"]["sequence"], sent.sequence);
    EXPECT_EQ ((juce::int64) applied[0]["data"]["sequence"], sent.sequence);
    EXPECT_EQ (applied[0]["data"]["source_instance_id"].toString(), identity.instanceId());
    EXPECT_EQ (sentRecords[0]["data"]["target_instance_id"].toString(), bId);

    // A hand-written "{}" command is consumed and ignored for its schema version.
    const auto handWritten = folders.commands.getChildFile (bId).getChildFile ("0000000000000000001_handmade.cmd.json");
    test::writeInstanceFixture (handWritten, "{}");
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return test::recordsOfKind (folders.logFile, "remote_stop.ignored").size() == 1; }));
    EXPECT_EQ (test::recordsOfKind (folders.logFile, "remote_stop.ignored")[0]["data"]["reason"].toString(), "schema_version");
    // An ignored command is removed from the inbox as well, so it is not read again on the next
    // pass.
    EXPECT_FALSE (handWritten.exists());

    a.coordinator.shutdown();
    folders.root.getChildFile ("quit-1").create();
    EXPECT_TRUE (b->waitForExit());
}
