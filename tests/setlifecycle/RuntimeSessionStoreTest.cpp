/*
 * Exercises the session file that a running instance keeps in the instances folder.
 * RuntimeSessionStore needs a registered InstanceIdentity before open, which writes the first file
 * at once; later setters change a snapshot that a writer thread puts on disk. Tests therefore wait
 * for the file to match the snapshot before reading it. The rest covers shutdown: close removes
 * the file, stopping flushes the last snapshot, and a writer stuck in a write must not block the
 * close or leave a file behind.
 */
#include "setlifecycle/RuntimeSessionStore.h"

#include "common/LogCapture.h"
#include "common/StuckReads.h"
#include "common/TestSupport.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

using namespace plinova;

namespace
{
// Collects names in the order the object holds them, which lets a test compare key order. A var
// that is not an object gives an empty array.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// Member order matters: the store is destroyed first, then the identity, and the temporary folders
// last, so the store never outlives the folder it writes into.
struct OpenStore
{
    test::InstanceFolders folders;
    InstanceIdentity identity;
    RuntimeSessionStore store;

    OpenStore()
    {
        // Registration comes first because the session file is named after the instance id.
        identity.registerInstance (folders.instances, nullptr);
        // A constructor cannot use the fatal ASSERT macros, so a failed open is recorded here and
        // the test body still runs.
        EXPECT_TRUE (store.open (identity, folders.instances));
    }

    juce::var fileJson() const { return instancefiles::readJsonFile (store.sessionFile()); }

    // Waits until the writer has put the latest snapshot into the file.
    bool waitForWrite() const
    {
        // The snapshot is turned into text once, before the wait, so a setter called during the
        // wait would not be part of what is expected. Comparing the whole line means a file with
        // just some of the changes does not count.
        const auto expected = instancefiles::toJsonLine (store.snapshot().toJson());
        return test::runMessageLoopUntil ([&] { return instancefiles::toJsonLine (fileJson()) == expected; });
    }
};
} // namespace

TEST (RuntimeSessionStore, OpenWritesTheSessionFileWithItsKeysInOrder)
{
    OpenStore s;
    const auto file = s.folders.instances.getChildFile (s.identity.instanceId() + ".session.json");
    EXPECT_EQ (s.store.sessionFile(), file);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The file ends with a zero byte directly after the closing brace, so size - 1 is the
    // terminator and size - 2 is '}'.
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 1], 0);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[bytes.getSize() - 2], '}');

    const auto json = s.fileJson();
    // StringArray equality compares position by position, so a key that is moved, added or renamed
    // fails the test.
    EXPECT_EQ (keysOf (json), juce::StringArray ({ "schema_version", "instance_id", "instance_number", "instance_name", "pid",
                                                   "host", "started_at", "heartbeat_at", "open_set_path",
                                                   "open_stable_set_id", "instance_mode", "coordination_action",
                                                   "coordination_group", "protection_level", "active_profile_id" }));
    EXPECT_EQ (json["instance_name"].toString(), s.identity.instanceName());
    EXPECT_EQ (json["instance_mode"].toString(), "normal");
    EXPECT_EQ (json["coordination_action"].toString(), "independent");
}

TEST (RuntimeSessionStore, SettersReachTheFileThroughTheWriterThread)
{
    OpenStore s;
    const auto setFile = s.folders.root.getChildFile ("sets/Show.plinova");

    ASSERT_TRUE (s.store.setOpenSet (setFile, "stable-9", InstanceMode::PlaybackOnly));
    ASSERT_TRUE (s.store.setCoordination (CoordinationAction::StopOthers, "Main Show", InstanceProtectionLevel::Protected));
    ASSERT_TRUE (s.waitForWrite());

    const auto json = s.fileJson();
    EXPECT_EQ (json["open_set_path"].toString(), setFile.getFullPathName());
    EXPECT_EQ (json["open_stable_set_id"].toString(), "stable-9");
    EXPECT_EQ (json["instance_mode"].toString(), "playback_only");
    EXPECT_EQ (json["coordination_action"].toString(), "stop_others");
    EXPECT_EQ (json["coordination_group"].toString(), "Main Show");
    EXPECT_EQ (json["protection_level"].toString(), "protected");

    // An empty File must overwrite the earlier path with empty text.
    ASSERT_TRUE (s.store.setOpenSet (juce::File(), {}, InstanceMode::Normal));
    ASSERT_TRUE (s.waitForWrite());
    EXPECT_EQ (s.fileJson()["open_set_path"].toString(), "");
}

TEST (RuntimeSessionStore, SameActiveProfileIdChangesNothing)
{
    OpenStore s;
    ASSERT_TRUE (s.store.setActiveProfileId ("main-show"));
    ASSERT_TRUE (s.waitForWrite());
    const auto before = s.store.snapshot();

    juce::Thread::sleep (5); // let the clock move so a new heartbeat would show
    EXPECT_TRUE (s.store.setActiveProfileId ("main-show"));
    // Setting the id it already has still succeeds, but the heartbeat keeps its old time. A
    // different id renews it, as the check below shows.
    EXPECT_EQ (s.store.snapshot().heartbeatAt, before.heartbeatAt);

    EXPECT_TRUE (s.store.setActiveProfileId ("backup-playback"));
    EXPECT_GT (s.store.snapshot().heartbeatAt, before.heartbeatAt);
    ASSERT_TRUE (s.waitForWrite());
    EXPECT_EQ (s.fileJson()["active_profile_id"].toString(), "backup-playback");
}

TEST (RuntimeSessionStore, CloseDeletesTheFileAndLaterSettersAreRefused)
{
    OpenStore s;
    const auto file = s.store.sessionFile();
    ASSERT_TRUE (file.existsAsFile());

    s.store.close();
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (s.store.heartbeat());
    EXPECT_FALSE (s.store.setInstanceMode (InstanceMode::ReadOnly));
    EXPECT_FALSE (s.store.setActiveProfileId ("x"));
    // Checked again after the refused calls: none of them may bring the file back.
    EXPECT_FALSE (file.exists());
}

TEST (RuntimeSessionStore, AnUnwritableFolderLeavesTheStoreClosed)
{
    test::InstanceFolders folders;
    // A plain file stands where open expects a folder, so no session file can be created beneath
    // it. The identity is registered in a proper folder, which leaves open as the one step that
    // fails.
    folders.root.getChildFile ("not-a-folder").replaceWithText ("x");
    const auto instances = folders.root.getChildFile ("not-a-folder");

    InstanceIdentity identity;
    identity.registerInstance (folders.instances, nullptr);

    // Must be in place before open, or the failure line would be missed.
    test::LogCapture capture;
    RuntimeSessionStore store;
    EXPECT_FALSE (store.open (identity, instances));
    EXPECT_EQ (capture.linesStartingWith ("RuntimeSessionStore: failed to write session file at ").size(), 1);
    EXPECT_FALSE (store.heartbeat());
}

TEST (RuntimeSessionStore, ReadingIsExactAboutTextsAndForgivingAboutTheRest)
{
    test::TempFolder folder;
    const auto file = folder.file ("peer.session.json");

    // The mode is in the wrong case and falls back to Normal, while the exact "status_only" is
    // accepted. The unreadable heartbeat becomes 0, and the pid is larger than 32 bits can hold,
    // so it must be read as a 64-bit number.
    test::writeInstanceFixture (file, "{\"instance_id\": \"p\", \"instance_mode\": \"Read_only\", \"coordination_action\": "
                                      "\"status_only\", \"heartbeat_at\": \"garbage\", \"pid\": 9000000000}");
    const auto info = RuntimeSessionStore::readSessionFile (file);
    EXPECT_EQ (info.instanceId, "p");
    EXPECT_EQ (info.instanceMode, InstanceMode::Normal);
    EXPECT_EQ (info.coordinationAction, CoordinationAction::StatusOnly);
    EXPECT_EQ (info.heartbeatAt, 0);
    EXPECT_EQ (info.pid, 9000000000);

    file.replaceWithText ("not json");
    EXPECT_TRUE (RuntimeSessionStore::readSessionFile (file).instanceId.isEmpty());
}

// A writer stuck in the write of the session file (the profile on a share
// that no longer answers) holds the close only its bound: the file goes all
// the same, and when the write returns after the store has gone, it touches
// nothing freed and takes back the file it wrote.
TEST (RuntimeSessionStore, AWriterStuckInAWriteIsLeftRunningAndItsLateWriteTakesItsFileBack)
{
    // Declared ahead of the store and folders so that it is destroyed after them.
    test::StuckReads stuck;
    test::InstanceFolders folders;
    InstanceIdentity identity;
    identity.registerInstance (folders.instances, nullptr);
    auto store = std::make_unique<RuntimeSessionStore>();
    ASSERT_TRUE (store->open (identity, folders.instances));
    const auto file = store->sessionFile();
    // Set after open, so the first write goes through and the file exists; the write caused by the
    // heartbeat is the one held.
    store->setWriteHook (stuck.holdEveryFile());
    ASSERT_TRUE (store->heartbeat());
    // Wait until the writer is really inside the hook, otherwise the stop below could find it idle
    // and succeed.
    ASSERT_TRUE (test::pollUntil ([&] { return stuck.entered() == 1; }));

    // The writer is still held after 50 ms, so the stop reports false. Close must then remove the
    // file without waiting for it.
    EXPECT_FALSE (store->stopWriterWithin (50));
    store->close();
    EXPECT_FALSE (file.exists());
    store.reset();

    stuck.release();
    // Once no other thread is held, the late write has returned, and the file must still be
    // absent.
    EXPECT_TRUE (test::pollUntil ([&] { return stuck.othersHolding() == 0; }));
    EXPECT_FALSE (file.exists());
}

TEST (RuntimeSessionStore, StoppingTheWriterWritesItsLastSnapshot)
{
    OpenStore s;
    ASSERT_TRUE (s.store.setActiveProfileId ("last-words"));
    // There is no wait for the write before this: the stop itself must get the pending snapshot
    // onto the disk.
    ASSERT_TRUE (s.store.stopWriterWithin (RuntimeSessionStore::writerStopTimeoutMs));
    EXPECT_EQ (s.fileJson()["active_profile_id"].toString(), "last-words");
}
