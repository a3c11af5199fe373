#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "model/AppSettingsFile.h"
#include "model/AppSettingsStore.h"
#include "common/LogCapture.h"
#include "common/SettingsTestSupport.h"
#include "platform/AppDataPaths.h"
#include "platform/UserInterProcessLock.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plinova
{
namespace
{
struct TimingReport
{
    juce::String key;
    double lockWaitMs;
    double totalMs;
    bool ok;
};

// Each test gets a fresh app-data folder, so it starts without a settings file.
class AppSettingsStoreTest : public ::testing::Test
{
protected:
    // One program instance: its own properties object and store over the shared file.
    struct Instance : test::SettingsInstance
    {
        Instance()
        {
            store->timingCallback = [this] (const juce::String& key, double wait, double total, bool ok)
            { reports.push_back ({ key, wait, total, ok }); };
        }

        std::vector<TimingReport> reports;
    };

    static juce::String onDisk (const juce::String& key)
    {
        juce::PropertiesFile file (appSettingsFileOptions());
        return file.getValue (key, "<absent>");
    }

    test::ScopedAppDataFolder temp_;
};

// Reads what a peer process prints until the expected word appears or it ends.
// One byte at a time: a larger read would wait until the buffer is full.
bool waitForPeerOutput (juce::ChildProcess& peer, const juce::String& word)
{
    juce::String seen;
    while (! seen.contains (word))
    {
        char c = 0;
        if (peer.readProcessOutput (&c, 1) != 1)
            return false;
        seen += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
    }
    return true;
}

juce::StringArray peerCommand (std::initializer_list<juce::String> args)
{
    juce::StringArray command { PLINOVA_SETTINGS_PEER };
    for (const auto& a : args)
        command.add (a);
    return command;
}
} // namespace

TEST_F (AppSettingsStoreTest, SettingsFileIsPlinovaSettingsInTheAppDataFolder)
{
    Instance app;
    ASSERT_NE (app.store->getSettingsFile(), nullptr);
    const auto file = app.store->settingsFilePath();
    EXPECT_EQ (file, temp_.path().getChildFile ("Plinova.settings"));
    EXPECT_EQ (appSettingsFile(), file);

    ASSERT_TRUE (app.store->setString ("Theme", "dark"));
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("<PROPERTIES>"));

    // Key names are case-sensitive.
    EXPECT_EQ (app.store->getString ("theme", "none"), "none");
}

TEST_F (AppSettingsStoreTest, TypedValuesRoundTripAndAbsentKeysGiveDefaults)
{
    Instance app;
    EXPECT_EQ (app.store->getString ("a.text", "fallback"), "fallback");
    EXPECT_TRUE (app.store->getBool ("a.flag", true));
    EXPECT_EQ (app.store->getInt ("a.number", -7), -7);

    ASSERT_TRUE (app.store->setString ("a.text", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 <x/> & \"q\""))));
    ASSERT_TRUE (app.store->setBool ("a.flag", false));
    ASSERT_TRUE (app.store->setInt ("a.number", 42));

    Instance reopened;
    EXPECT_EQ (reopened.store->getString ("a.text"), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 <x/> & \"q\"")));
    EXPECT_FALSE (reopened.store->getBool ("a.flag", true));
    EXPECT_EQ (reopened.store->getInt ("a.number", 0), 42);
}

TEST_F (AppSettingsStoreTest, EveryWriteStartsFromTheFileOnDisk)
{
    Instance first, second;

    ASSERT_TRUE (first.store->setString ("first.key", "1"));
    ASSERT_TRUE (second.store->setString ("second.key", "2"));
    ASSERT_TRUE (first.store->setString ("first.other", "3"));

    EXPECT_EQ (onDisk ("first.key"), "1");
    EXPECT_EQ (onDisk ("second.key"), "2");
    EXPECT_EQ (onDisk ("first.other"), "3");
    EXPECT_EQ (first.store->getString ("second.key"), "2");

    // A key the other instance removed stays removed, and a change of ours that was
    // never saved is dropped by the re-read.
    ASSERT_TRUE (second.store->applyBatch ([] (juce::PropertiesFile& f) { f.removeValue ("first.key"); }));
    first.store->getSettingsFile()->setValue ("unsaved.key", "x");
    ASSERT_TRUE (first.store->setString ("first.third", "4"));
    EXPECT_EQ (first.store->getString ("first.key", "<absent>"), "<absent>");
    EXPECT_EQ (first.store->getString ("unsaved.key", "<absent>"), "<absent>");
    EXPECT_EQ (onDisk ("first.key"), "<absent>");
}

TEST_F (AppSettingsStoreTest, TwoProcessesWritingAtOnceLoseNoKey)
{
    constexpr int writesEach = 60;
    Instance app;

    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (peerCommand ({ "write", temp_.path().getFullPathName(), "peer.", juce::String (writesEach) }),
                             juce::ChildProcess::wantStdOut));
    ASSERT_TRUE (waitForPeerOutput (peer, "ready"));

    // A write that times out on the lock reports it and is made again (as the
    // peer does): what matters is that no written key is lost.
    for (int i = 0; i < writesEach; ++i)
    {
        bool saved = false;
        for (int attempt = 0; attempt < 10 && ! saved; ++attempt)
            saved = app.store->setInt ("main." + juce::String (i), i);
        ASSERT_TRUE (saved) << i;
    }

    ASSERT_TRUE (peer.waitForProcessToFinish (30000));
    EXPECT_EQ (peer.getExitCode(), 0u);

    juce::PropertiesFile file (appSettingsFileOptions());
    for (int i = 0; i < writesEach; ++i)
    {
        EXPECT_EQ (file.getIntValue ("main." + juce::String (i), -1), i);
        EXPECT_EQ (file.getIntValue ("peer." + juce::String (i), -1), i);
    }
}

TEST_F (AppSettingsStoreTest, WriteFailsWhenAnotherProcessHoldsTheLockTooLong)
{
    Instance app;
    ASSERT_TRUE (app.store->setString ("hotkey.mode", "old"));
    app.reports.clear();

    juce::ChildProcess peer;
    ASSERT_TRUE (peer.start (peerCommand ({ "hold", temp_.path().getFullPathName(), "20000" }),
                             juce::ChildProcess::wantStdOut));
    ASSERT_TRUE (waitForPeerOutput (peer, "locked"));

    test::LogCapture log;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const bool written = app.store->setString ("hotkey.mode", "new");
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;
    // The write gave up while the peer still held the lock (for 20 s).
    EXPECT_TRUE (peer.isRunning());
    peer.kill();

    EXPECT_FALSE (written);
    EXPECT_GE (took, 990.0);
    EXPECT_EQ (app.store->getString ("hotkey.mode"), "old");
    EXPECT_EQ (onDisk ("hotkey.mode"), "old");
    EXPECT_EQ (log.count (juce::String (juce::CharPointer_UTF8 (
                  "AppSettingsStore: settings write lock timed out for key 'hotkey.mode' \xe2\x80\x94 change not saved."))),
               1);

    ASSERT_EQ (app.reports.size(), 1u);
    EXPECT_EQ (app.reports[0].key, "hotkey.mode");
    EXPECT_GE (app.reports[0].lockWaitMs, 990.0);
    EXPECT_FALSE (app.reports[0].ok);

    // Once the other process is gone the lock is free again.
    ASSERT_TRUE (peer.waitForProcessToFinish (5000));
    EXPECT_TRUE (app.store->setString ("hotkey.mode", "new"));
}

TEST_F (AppSettingsStoreTest, ApplyBatchWritesSeveralKeysAsOneReportedBatch)
{
    Instance app;
    ASSERT_TRUE (app.store->applyBatch ([] (juce::PropertiesFile& f)
    {
        f.setValue ("bus.0.start_channel", juce::var (0));
        f.setValue ("bus.0.channel_count", 2);
    }));

    EXPECT_EQ (onDisk ("bus.0.start_channel"), "0");
    EXPECT_EQ (onDisk ("bus.0.channel_count"), "2");
    ASSERT_EQ (app.reports.size(), 1u);
    EXPECT_EQ (app.reports[0].key, "(batch)");
    EXPECT_TRUE (app.reports[0].ok);
}

TEST_F (AppSettingsStoreTest, ApplyBatchWithAnEmptyFunctionFailsWithoutTakingTheLock)
{
    Instance app;
    UserInterProcessLock other (AppSettingsStore::lockName);
    ASSERT_TRUE (other.enter (0));

    test::LogCapture log;
    EXPECT_FALSE (app.store->applyBatch ({}));
    EXPECT_TRUE (app.reports.empty());
    EXPECT_TRUE (log.lines().isEmpty()) << "a lock wait would have timed out and said so";

    other.exit();
}

TEST_F (AppSettingsStoreTest, FailedSaveLeavesMemoryAsTheFileOnDisk)
{
    Instance writer;
    ASSERT_TRUE (writer.store->setString ("k", "1"));

    // A second instance whose file cannot be saved.
    auto options = appSettingsFileOptions();
    options.doNotSave = true;
    juce::ApplicationProperties properties;
    properties.setStorageParameters (options);
    AppSettingsStore store (properties);
    std::vector<bool> results;
    store.timingCallback = [&] (const juce::String&, double, double, bool ok) { results.push_back (ok); };

    store.getSettingsFile()->setValue ("unsaved", "x");
    EXPECT_FALSE (store.setString ("k", "2"));
    EXPECT_EQ (store.getString ("k"), "1");
    EXPECT_EQ (store.getString ("unsaved", "<absent>"), "<absent>");
    EXPECT_FALSE (store.getSettingsFile()->needsToBeSaved());
    EXPECT_EQ (onDisk ("k"), "1");
    EXPECT_EQ (results, std::vector<bool> { false });
}

TEST_F (AppSettingsStoreTest, WithoutASettingsFileReadsGiveDefaultsAndWritesFail)
{
    juce::ApplicationProperties unconfigured;
    AppSettingsStore store (unconfigured);
    int reports = 0;
    store.timingCallback = [&] (const juce::String&, double, double, bool) { ++reports; };

    EXPECT_EQ (store.getString ("k", "d"), "d");
    EXPECT_TRUE (store.getBool ("k", true));
    EXPECT_EQ (store.getInt ("k", 5), 5);
    EXPECT_FALSE (store.setString ("k", "v"));
    EXPECT_FALSE (store.setBool ("k", true));
    EXPECT_FALSE (store.setInt ("k", 1));
    EXPECT_FALSE (store.applyBatch ([] (juce::PropertiesFile&) {}));
    EXPECT_EQ (reports, 0);
}

TEST_F (AppSettingsStoreTest, ThrowingTimingCallbackDoesNotBreakTheWrite)
{
    Instance app;
    app.store->timingCallback = [] (const juce::String&, double, double, bool) { throw std::runtime_error ("boom"); };
    EXPECT_TRUE (app.store->setString ("k", "v"));
    EXPECT_EQ (onDisk ("k"), "v");
}

TEST_F (AppSettingsStoreTest, WritersOnSeveralThreadsOfOneProcessLoseNothing)
{
    Instance app;
    app.store->timingCallback = nullptr;  // it runs on each writing thread
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < 10; ++i)
                if (! app.store->setInt ("t" + juce::String (t) + "." + juce::String (i), i))
                    ++failures;
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (failures.load(), 0);
    juce::PropertiesFile file (appSettingsFileOptions());
    EXPECT_EQ (file.getAllProperties().size(), 30);
}

TEST (AppSettingsAllowlist, BackupKeys)
{
    struct Case
    {
        const char* key;
        bool allowed;
    };
    const Case cases[] = {
        { "allowMultipleInstances", true },
        { "app.master_volume", true },
        { "audioDeviceState", true },
        { "hotkeys.customLayout", true },
        { "sidebar.state", true },
        { "set.triggers", true },
        { "bus.3.enabled", true },
        { "bus.0.start_channel", true },
        { "bus.5.channel_count", true },
        { "bus.schema_version", false },
        { "bus.3.pair", false },
        { "audioDeviceProfiles", false },
        { "audio.processingPreset", false },
        { "midi.bindings", false },
        { "AllowMultipleInstances", false },
        { "sidebar.state ", false },
        { "busy.enabled", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isAllowlistedAppSettingKey (c.key), c.allowed) << c.key;
}

TEST (AppSettingsWriteReport, LogSafeKey)
{
    struct Case
    {
        juce::String key;
        juce::String expected;
    };
    const Case cases[] = {
        { "", "-" },
        { "hotkey.mode", "hotkey.mode" },
        { "a b", "a_b" },
        { "a \t\r\n b", "a_b" },
        { " lead", "_lead" },
        { "bell\x07tail", "bell_tail" },
        { juce::String::repeatedString ("k", 48), juce::String::repeatedString ("k", 48) },
        { juce::String::repeatedString ("k", 49), juce::String::repeatedString ("k", 48) + "~" },
        { juce::String::repeatedString ("x y", 30), juce::String::repeatedString ("x_y", 16) + "~" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (logSafeSettingsKey (c.key), c.expected) << c.key;
}

TEST (AppSettingsWriteReport, DetailAndWhichWritesAreListed)
{
    EXPECT_EQ (settingsWriteDetail ("hotkey.mode", 12.34, true), "result=ok lock_wait_ms=12.3 key=hotkey.mode");
    EXPECT_EQ (settingsWriteDetail ("a b", 1000.06, false), "result=failed lock_wait_ms=1000.1 key=a_b");
    EXPECT_EQ (settingsWriteDetail ("", 0.0, true), "result=ok lock_wait_ms=0.0 key=-");

    struct Entry
    {
        juce::String name;
        double totalMs;
        juce::String detail;
    };
    std::vector<Entry> entries;
    auto report = makeSettingsWriteReporter ([&] (const juce::String& name, double totalMs, const juce::String& detail)
                                             { entries.push_back ({ name, totalMs, detail }); });

    report ("slow", 2.0, 30.0, true);
    report ("fast", 1.0, 10.0, true);
    report ("failed", 1000.0, 1001.0, false);
    report ("fastFailure", 0.5, 1.0, false);

    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].name, "settings.write");
    EXPECT_DOUBLE_EQ (entries[0].totalMs, 30.0);
    EXPECT_EQ (entries[0].detail, "result=ok lock_wait_ms=2.0 key=slow");
    EXPECT_EQ (entries[1].detail, "result=failed lock_wait_ms=1000.0 key=failed");
    EXPECT_EQ (entries[2].detail, "result=failed lock_wait_ms=0.5 key=fastFailure");
}
} // namespace plinova

namespace plinova
{
// The settings file is read and written by the program's own code in the
// framework's format: what the framework writes reads the same here, and
// what is written here reads the same in the framework, values that are XML,
// markup characters, line breaks, non-ASCII text and a long value among them.
TEST_F (AppSettingsStoreTest, TheSettingsFileReadsAndWritesAsTheFrameworksOwnFormat)
{
    juce::StringPairArray values (false);
    values.set ("plain", "1");
    values.set ("markup", "a < b && \"c\" > 'd'");
    values.set ("lines", "first\nsecond\r\nthird");
    values.set ("controls", juce::String ("tab\tbell") + juce::String::charToString (7) + "escape" + juce::String::charToString (27));
    values.set ("audioDeviceState", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:1\"/>");
    values.set ("name", juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab"));
    values.set ("Plain", "case counts");
    values.set ("hotkeys.customLayout", juce::String::repeatedString ("{\"key\":\"F1\",\"cart\":12},", 2000)); // a large layout

    {
        juce::PropertiesFile framework (appSettingsFileOptions());
        for (int i = 0; i < values.size(); ++i)
            framework.setValue (values.getAllKeys()[i], values.getAllValues()[i]);
        ASSERT_TRUE (framework.save());
    }
    juce::StringPairArray read (false);
    juce::String why;
    ASSERT_TRUE (readAppSettingsFile (appSettingsFile(), read, why)) << why;
    EXPECT_EQ (read, values);

    ASSERT_TRUE (appSettingsFile().deleteFile());
    ASSERT_TRUE (writeAppSettingsFile (appSettingsFile(), values, why)) << why;
    juce::PropertiesFile framework (appSettingsFileOptions());
    EXPECT_EQ (framework.getAllProperties(), values);
}

// A settings file that is not a regular file (a FIFO, a folder under its
// name) is never waited on: the store starts at once with the defaults and
// says why, a write is refused, and the object stays as the user left it.
TEST_F (AppSettingsStoreTest, ASettingsFileThatIsNotARegularFileLeavesTheDefaultsAndStaysAsItIs)
{
    const auto file = appSettingsFile();
    struct Case
    {
        const char* name;
        std::function<bool()> make;
        std::function<bool()> stillThere;
    };
    const auto path = file.getFullPathName().toStdString();
    const Case cases[] = {
        { "FIFO", [&] { return ::mkfifo (path.c_str(), 0600) == 0; },
          [&] { struct stat info {}; return ::lstat (path.c_str(), &info) == 0 && S_ISFIFO (info.st_mode); } },
        { "folder", [&] { return file.createDirectory().wasOk(); }, [&] { return file.isDirectory(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (c.make());
        test::LogCapture log;
        auto made = std::async (std::launch::async, [] { return std::make_unique<Instance>(); });
        if (made.wait_for (std::chrono::milliseconds (test::stateWaitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the store waited on the settings file";
            const int writer = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
            made.wait();
            ::close (writer);
        }
        auto app = made.get();
        const auto problem = "not a regular file: " + file.getFullPathName();
        EXPECT_EQ (app->store->loadProblem(), problem);
        EXPECT_EQ (log.count ("[settings] " + problem + ": starting with the default settings"), 1);
        EXPECT_EQ (app->store->getString ("allowMultipleInstances", "default"), "default");

        EXPECT_FALSE (app->store->setString ("k", "v"));
        EXPECT_EQ (app->store->getString ("k", "<absent>"), "<absent>");
        EXPECT_EQ (log.count ("[settings] change not saved: " + problem), 1);
        EXPECT_TRUE (c.stillThere());
        app.reset();
        EXPECT_TRUE (c.stillThere());
        ASSERT_TRUE (file.isDirectory() ? file.deleteRecursively() : file.deleteFile());
    }
}

// A settings file the store cannot read (damaged, not the settings format,
// past its size) starts the defaults; the first change saved sets the file
// aside with its bytes as they were, rather than writing the defaults over
// the operator's settings, and the new file reads back.
TEST_F (AppSettingsStoreTest, AnUnreadableSettingsFileIsSetAsideBeforeTheFirstWrite)
{
    const auto file = appSettingsFile();
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "cut short", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"app.master_volume\" val=\"0.5" },
        { "another format", "{\"app.master_volume\": 0.5}" },
        { "past its size", "<PROPERTIES>" + juce::String::repeatedString (" ", (int) appSettingsFileMaxBytes) + "</PROPERTIES>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (c.text, false, false, nullptr));
        test::LogCapture log;
        {
            Instance app;
            EXPECT_TRUE (app.store->loadProblem().isNotEmpty());
            EXPECT_TRUE (app.store->setString ("k", "v"));
        }
        const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                     "Plinova.settings.unreadable-*");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (aside[0].loadFileAsString(), c.text);
        EXPECT_EQ (log.count ("[settings] " + file.getFullPathName() + " could not be read; it was set aside as "
                              + aside[0].getFullPathName() + " and the settings are saved afresh"),
                   1);
        EXPECT_EQ (onDisk ("k"), "v");
        ASSERT_TRUE (aside[0].deleteFile());
        ASSERT_TRUE (file.deleteFile());
    }
}
} // namespace plinova

namespace plinova
{
// A settings file of thousands of keys (a long-used installation's bus keys
// and values of every kind) reads back as written; a key written twice keeps
// its last value, as the framework's own reader keeps it; and a store made on
// it changes one key and keeps every other.
TEST_F (AppSettingsStoreTest, ARealSizedSettingsFileRoundTripsWhole)
{
    juce::StringPairArray values (false);
    for (int i = 0; i < 4000; ++i)
    {
        const auto n = juce::String (i);
        switch (i % 4)
        {
            case 0: values.set ("bus." + n + ".enabled", i % 8 == 0 ? "1" : "0"); break;
            case 1: values.set ("layout." + n, "{\"key\":\"F" + n + "\",\"cart\":" + n + "}"); break;
            case 2: values.set ("device." + n, "<DEVICESETUP deviceType=\"ALSA\" index=\"" + n + "\"/>"); break;
            default: values.set (juce::String::fromUTF8 ("n\xc3\xa4me.") + n, juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab ") + n); break;
        }
    }
    juce::String why;
    ASSERT_TRUE (writeAppSettingsFile (appSettingsFile(), values, why)) << why;
    juce::StringPairArray read (false);
    ASSERT_TRUE (readAppSettingsFile (appSettingsFile(), read, why)) << why;
    EXPECT_EQ (read.size(), values.size());
    EXPECT_EQ (read, values);

    Instance app;
    EXPECT_EQ (app.store->getString ("layout.3001", "<absent>"), "{\"key\":\"F3001\",\"cart\":3001}");
    ASSERT_TRUE (app.store->setString ("bus.0.enabled", "0"));
    values.set ("bus.0.enabled", "0");
    ASSERT_TRUE (readAppSettingsFile (appSettingsFile(), read, why)) << why;
    EXPECT_EQ (read, values);

    ASSERT_TRUE (appSettingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                    "  <VALUE name=\"twice\" val=\"first\"/>\n"
                                                    "  <VALUE name=\"once\" val=\"1\"/>\n"
                                                    "  <VALUE name=\"twice\" val=\"last\"/>\n</PROPERTIES>\n"));
    ASSERT_TRUE (readAppSettingsFile (appSettingsFile(), read, why)) << why;
    EXPECT_EQ (read.size(), 2);
    EXPECT_EQ (read["twice"], "last");
    juce::PropertiesFile framework (appSettingsFileOptions());
    EXPECT_EQ (framework.getValue ("twice"), "last");
}

// The read at the start gives up once the program is asked to end (SIGTERM
// while a large file is read): the defaults are in force and nothing is
// saved over the file, which stays as it was.
TEST_F (AppSettingsStoreTest, AStartThatIsEndingGivesUpTheReadAndSavesNothing)
{
    juce::StringPairArray values (false);
    for (int i = 0; i < 20000; ++i)
        values.set ("key." + juce::String (i), juce::String (i));
    values.set ("audioDeviceState", "<DEVICESETUP deviceType=\"ALSA\"/>");
    juce::String why;
    ASSERT_TRUE (writeAppSettingsFile (appSettingsFile(), values, why)) << why;
    const auto before = appSettingsFile().loadFileAsString();

    for (const int asked : { 1, 2, 3 })
    {
        SCOPED_TRACE ("given up at the question " + juce::String (asked));
        int asks = 0;
        const CancelToken ending (std::function<bool()> ([&] { return ++asks >= asked; }));
        juce::ApplicationProperties properties;
        configureAppSettingsProperties (properties);
        test::LogCapture log;
        AppSettingsStore store (properties, ending);
        EXPECT_TRUE (store.loadProblem().contains ("was given up: the program is ending")) << store.loadProblem();
        EXPECT_EQ (store.getString ("key.7", "<default>"), "<default>");
        EXPECT_FALSE (store.setString ("audioDeviceState", "<DEVICESETUP deviceType=\"JACK\"/>"));
        EXPECT_EQ (log.count ("[settings] change not saved: " + store.loadProblem()), 1);
        EXPECT_EQ (appSettingsFile().loadFileAsString(), before);
    }
}
} // namespace plinova

namespace plinova
{
namespace
{
juce::String settingsFileWithDeviceState (const juce::String& deviceState)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
           "  <VALUE name=\"allowMultipleInstances\" val=\"1\"/>\n"
           "  <VALUE name=\"audioDeviceState\">" + deviceState + "</VALUE>\n"
           "  <VALUE name=\"sidebar.state\" val=\"open\"/>\n</PROPERTIES>\n";
}

// One element of `count` attributes of distinct names, or `count` elements
// of one such attribute each.
juce::String distinctNames (int count, bool spread)
{
    juce::MemoryOutputStream out;
    out << "<DEVICESETUP" << (spread ? ">" : "");
    for (int i = 0; i < count; ++i)
        out << (spread ? "<MIDIINPUT" : "") << " n" << i << "=\"\"" << (spread ? "/>" : "");
    out << (spread ? "</DEVICESETUP>" : "/>");
    return out.toString();
}

juce::String nestedDeviceState (int levels)
{
    return "<DEVICESETUP>" + juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels)
           + "</DEVICESETUP>";
}
} // namespace

// A settings file whose XML value is past the reader's bounds (a device
// state nested 50,000 deep, or carrying 300,000 attribute names, as the
// framework's writer and the program's earlier one kept XML values): the
// store starts with every other value, names the value it left out and why,
// and the next write keeps the others.
TEST_F (AppSettingsStoreTest, AValuePastTheXmlBoundsIsLeftOutAndTheOtherSettingsKept)
{
    struct Case
    {
        const char* what;
        juce::String deviceState;
        const char* why;
    };
    const Case cases[] = {
        { "nested 50,000 deep", nestedDeviceState (50000), "XML nested deeper than 64 levels" },
        { "300,000 attribute names", distinctNames (300000, false), "an XML element of more than 64 attributes" },
        { "300,000 names on as many elements", distinctNames (300000, true), "XML of more than 1024 distinct names" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (appSettingsFile().replaceWithText (settingsFileWithDeviceState (c.deviceState)));
        test::LogCapture log;
        Instance app;
        EXPECT_TRUE (app.store->loadProblem().isEmpty()) << app.store->loadProblem();
        EXPECT_EQ (app.store->getString ("allowMultipleInstances"), "1");
        EXPECT_EQ (app.store->getString ("sidebar.state"), "open");
        EXPECT_EQ (app.store->getString ("audioDeviceState", "<absent>"), "<absent>");
        EXPECT_EQ (log.count ("[settings] the value of audioDeviceState in " + appSettingsFile().getFullPathName()
                              + " is left out: " + c.why + "; the other settings are kept"),
                   1);

        ASSERT_TRUE (app.store->setString ("hotkey.mode", "2"));
        juce::StringPairArray read (false);
        juce::String why;
        ASSERT_TRUE (readAppSettingsFile (appSettingsFile(), read, why)) << why;
        EXPECT_EQ (read.getAllKeys(), juce::StringArray ({ "allowMultipleInstances", "hotkey.mode", "sidebar.state" }));
        ASSERT_TRUE (appSettingsFile().deleteFile());
    }

    // A real device state at the same place is read as it is.
    const auto real = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:1\"><MIDIINPUT name=\"Keys\"/></DEVICESETUP>";
    ASSERT_TRUE (appSettingsFile().replaceWithText (settingsFileWithDeviceState (real)));
    Instance app;
    EXPECT_EQ (app.store->getString ("audioDeviceState"), real);
}

// Each value is written as the text it is: a value that is XML nested deep
// or of many names makes a file that grows in step with it (the escapes of
// its markup at most), never with the square of its depth, and reads back
// as it was.
TEST_F (AppSettingsStoreTest, TheWrittenFileGrowsInStepWithTheValuesItHolds)
{
    juce::StringPairArray values (false);
    values.set ("deep", nestedDeviceState (20000));
    values.set ("names", distinctNames (300000, false));
    values.set ("audioDeviceState", "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <DEVICESETUP deviceType=\"ALSA\"/>");
    values.set ("quotes", juce::String::repeatedString ("\"'&<>", 1000));
    values.set ("plain", "1");
    juce::int64 held = 0;
    for (int i = 0; i < values.size(); ++i)
        held += (juce::int64) (values.getAllKeys()[i].getNumBytesAsUTF8() + values.getAllValues()[i].getNumBytesAsUTF8());

    juce::String why;
    ASSERT_TRUE (writeAppSettingsFile (appSettingsFile(), values, why)) << why;
    // No character takes more than six bytes escaped ("&quot;").
    EXPECT_LE (appSettingsFile().getSize(), 6 * held + 1024);
    juce::StringPairArray read (false);
    ASSERT_TRUE (readAppSettingsFile (appSettingsFile(), read, why)) << why;
    EXPECT_EQ (read, values);
}
} // namespace plinova

namespace plinova
{
namespace
{
juce::String repeated (char c, juce::int64 count)
{
    return juce::String::repeatedString (juce::String::charToString (c), (int) count);
}
} // namespace

// One bound for writing and reading: the writer counts what it would write
// and never writes a file the reader refuses (more bytes than it reads, or
// more values); what it writes up to that bound reads back whole. A
// long-used installation's file is far inside it.
TEST_F (AppSettingsStoreTest, TheWriterNeverWritesAFileItsReaderRefuses)
{
    const auto file = appSettingsFile();
    juce::StringPairArray real (false);
    for (int i = 0; i < 4000; ++i)
        real.set ("bus." + juce::String (i) + ".enabled", i % 2 == 0 ? "1" : "0");
    real.set ("hotkeys.customLayout", juce::String::repeatedString ("{\"key\":\"F1\",\"cart\":12},", 800));
    real.set ("markup", "a < b && \"c\" > 'd'\t\n");
    juce::String why;
    ASSERT_TRUE (writeAppSettingsFile (file, real, why)) << why;
    EXPECT_EQ (file.getSize(), appSettingsFileBytes (real));
    EXPECT_TRUE (appSettingsFileSizeProblem (real).isEmpty());
    juce::StringPairArray read (false);
    ASSERT_TRUE (readAppSettingsFile (file, read, why)) << why;
    EXPECT_EQ (read, real);
    const auto before = file.loadFileAsString();

    // The same values held in another order make the same file.
    juce::StringPairArray reversed (false);
    for (int i = real.size(); --i >= 0;)
        reversed.set (real.getAllKeys()[i], real.getAllValues()[i]);
    EXPECT_EQ (appSettingsFileText (reversed), before);

    // One value that fills the file to its last byte, then one byte more;
    // and a value of markup (the written form five and six times its size)
    // as a restored bundle brought it.
    const auto fillerBytes = appSettingsFileMaxBytes - appSettingsFileBytes ([] {
        juce::StringPairArray one (false);
        one.set ("preview.playlist", {});
        return one;
    }());
    struct Case
    {
        const char* what;
        juce::String value;
        bool written;
    };
    const Case cases[] = {
        { "at the bound", repeated ('x', fillerBytes), true },
        { "one byte past it", repeated ('x', fillerBytes + 1), false },
        { "16 MiB of ampersands", repeated ('&', 16776945), false },
        { "16 MiB of quotes", repeated ('"', 16776945), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringPairArray values (false);
        values.set ("preview.playlist", c.value);
        const auto bytes = appSettingsFileBytes (values);
        EXPECT_EQ (writeAppSettingsFile (file, values, why), c.written) << why;
        if (c.written)
        {
            EXPECT_EQ (file.getSize(), appSettingsFileMaxBytes);
            ASSERT_TRUE (readAppSettingsFile (file, read, why)) << why;
            EXPECT_EQ (read, values);
            ASSERT_TRUE (file.replaceWithText (before, false, false, nullptr));
            continue;
        }
        EXPECT_EQ (why, "the settings would take " + juce::String (bytes) + " bytes, more than the 67108864 a settings file is read within: "
                            + file.getFullPathName() + " is left as it is");
        EXPECT_EQ (file.loadFileAsString(), before);
    }

    // As many values as the reader takes, and one more.
    std::map<juce::String, juce::String> keys;
    for (int i = 0; i < appSettingsFileMaxValues; ++i)
        keys["bus." + juce::String (i) + ".enabled"] = "1";
    juce::StringPairArray most (false);
    most.addMap (keys);
    EXPECT_TRUE (appSettingsFileSizeProblem (most).isEmpty());
    most.set ("one.more", "1");
    EXPECT_EQ (appSettingsFileSizeProblem (most), "1048576 settings are more than the 1048575 a settings file is read with");
}

// A change whose value would take the file past what its reader reads is
// refused where it comes in: not saved, said in the log, the value in
// memory and the file as they were.
TEST_F (AppSettingsStoreTest, AChangePastTheReadersBoundIsRefusedAndSaid)
{
    Instance app;
    ASSERT_TRUE (app.store->setString ("preview.playlist", "short"));
    const auto before = appSettingsFile().loadFileAsString();
    test::LogCapture log;
    const auto hostile = repeated ('&', 16776945);
    EXPECT_FALSE (app.store->setString ("preview.playlist", hostile));
    juce::StringPairArray wouldBe (false);
    wouldBe.set ("preview.playlist", hostile);
    EXPECT_EQ (log.count ("[settings] change not saved: the settings would take " + juce::String (appSettingsFileBytes (wouldBe))
                          + " bytes, more than the 67108864 a settings file is read within: "
                          + appSettingsFile().getFullPathName() + " is left as it is"),
               1);
    EXPECT_EQ (app.store->getString ("preview.playlist"), "short");
    EXPECT_EQ (appSettingsFile().loadFileAsString(), before);
    ASSERT_FALSE (app.reports.empty());
    EXPECT_FALSE (app.reports.back().ok);

    // The next change is saved as usual.
    EXPECT_TRUE (app.store->setString ("hotkey.mode", "positional"));
    EXPECT_EQ (onDisk ("hotkey.mode"), "positional");
}

// Settings files that cannot be read are set aside, and only the newest few
// are kept: a file set aside again and again never fills the disk. What is
// not a regular file under such a name is left alone.
TEST_F (AppSettingsStoreTest, OnlyTheNewestUnreadableSettingsFilesAreKept)
{
    const auto file = appSettingsFile();
    const auto folder = file.getParentDirectory();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const juce::StringArray older { "Plinova.settings.unreadable-20200101-000000", "Plinova.settings.unreadable-20200101-000000-2",
                                    "Plinova.settings.unreadable-20210101-000000", "Plinova.settings.unreadable-20220101-000000" };
    for (const auto& name : older)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("old"));
    const auto aFolder = folder.getChildFile ("Plinova.settings.unreadable-19990101-000000");
    ASSERT_TRUE (aFolder.createDirectory().wasOk());

    ASSERT_TRUE (file.replaceWithText ("not settings"));
    test::LogCapture log;
    {
        Instance app;
        ASSERT_TRUE (app.store->setString ("k", "v"));
    }
    juce::StringArray left;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "Plinova.settings.unreadable-*"))
        left.add (f.getFileName());
    left.sort (false);
    ASSERT_EQ (left.size(), AppSettingsStore::unreadableFilesKept);
    EXPECT_EQ (left[0], older[2]);
    EXPECT_EQ (left[1], older[3]);
    EXPECT_EQ (folder.getChildFile (left[2]).loadFileAsString(), "not settings");
    for (const auto* removed : { older[0].toRawUTF8(), older[1].toRawUTF8() })
        EXPECT_EQ (log.count ("[settings] removed " + folder.getChildFile (removed).getFullPathName()
                              + ": only the 3 newest unreadable settings files are kept"),
                   1);
    EXPECT_TRUE (aFolder.isDirectory());
    EXPECT_EQ (onDisk ("k"), "v");
}

// A settings file an earlier version wrote through the framework, which kept
// a value it took for XML as the value's element: a value that the framework
// read but the reader finds malformed (a name such as "1x", an attribute
// given twice, a reference to a surrogate) is left out on its own, said in
// the log, and every other setting is kept; a file the framework refused
// too is unreadable here as well.
TEST_F (AppSettingsStoreTest, AValueAnEarlierVersionKeptAsXmlThatIsMalformedIsLeftOut)
{
    const auto file = appSettingsFile();
    const juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>\r\n"
                             "  <VALUE name=\"allowMultipleInstances\" val=\"1\"/>\r\n"
                             "  <VALUE name=\"audioDeviceState\">\r\n    <DEVICESETUP deviceType=\"ALSA\"/>\r\n  </VALUE>\r\n"
                             "  <VALUE name=\"cartwall.layout\">\r\n    <1x/>\r\n  </VALUE>\r\n"
                             "  <VALUE name=\"hotkeys.customLayout\">\r\n    <a b=\"1\" b=\"2\"/>\r\n  </VALUE>\r\n"
                             "  <VALUE name=\"set.triggers\">\r\n    <a>&#55296;</a>\r\n  </VALUE>\r\n"
                             "  <VALUE name=\"sidebar.state\" val=\"right\"/>\r\n</PROPERTIES>\r\n");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (text));
    {
        // The framework read every value.
        juce::PropertiesFile framework (appSettingsFileOptions());
        EXPECT_EQ (framework.getAllProperties().size(), 6);
        EXPECT_EQ (framework.getValue ("cartwall.layout"), "<1x/>");
    }
    juce::StringPairArray read (false);
    juce::StringArray leftOut;
    juce::String why;
    ASSERT_TRUE (readAppSettingsFile (file, read, why, {}, &leftOut)) << why;
    EXPECT_EQ (read.getAllKeys(), juce::StringArray ({ "allowMultipleInstances", "audioDeviceState", "sidebar.state" }));
    EXPECT_EQ (read["audioDeviceState"], "<DEVICESETUP deviceType=\"ALSA\"/>");
    const auto said = [&] (const char* key, const char* reason, int line) {
        return "the value of " + juce::String (key) + " in " + file.getFullPathName() + " is left out: malformed XML: " + reason
               + " (line " + juce::String (line) + ")";
    };
    juce::StringArray expected;
    expected.add (said ("cartwall.layout", "'1x' is not an XML name", 9));
    expected.add (said ("hotkeys.customLayout", "attribute 'b' given twice", 12));
    expected.add (said ("set.triggers", "a character reference to no character", 15));
    EXPECT_EQ (leftOut, expected);

    // The store starts with the others and keeps them at its next write.
    {
        Instance app;
        EXPECT_TRUE (app.store->loadProblem().isEmpty()) << app.store->loadProblem();
        EXPECT_EQ (app.store->getString ("sidebar.state"), "right");
        ASSERT_TRUE (app.store->setString ("hotkey.mode", "positional"));
    }
    ASSERT_TRUE (readAppSettingsFile (file, read, why)) << why;
    EXPECT_EQ (read.getAllKeys(), juce::StringArray ({ "allowMultipleInstances", "audioDeviceState", "hotkey.mode", "sidebar.state" }));

    // Unmatched tags, which the framework refused too: not a settings file.
    const auto unmatched = text.replace ("<1x/>", "<a><b></a>");
    ASSERT_TRUE (file.replaceWithText (unmatched));
    EXPECT_EQ (juce::parseXML (unmatched), nullptr);
    EXPECT_FALSE (readAppSettingsFile (file, read, why));
    EXPECT_TRUE (why.contains ("is not a settings file: malformed XML")) << why;
}

// A write parses the file again only when it holds something else than what
// the store last read or wrote: the start's writes (the device state, the
// device profile) never parse a large file a second time, and a key another
// instance saved meanwhile is still kept.
TEST_F (AppSettingsStoreTest, AWriteParsesTheFileAgainOnlyWhenItChanged)
{
    ASSERT_TRUE (appSettingsFile().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (appSettingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"kept\" val=\"1\"/>"
                                                    "<VALUE name=\"deep\">" + juce::String::repeatedString ("<a>", 100)
                                                    + juce::String::repeatedString ("</a>", 100) + "</VALUE></PROPERTIES>"));
    test::LogCapture log;
    Instance app;
    const auto leftOutLine = "[settings] the value of deep in " + appSettingsFile().getFullPathName()
                             + " is left out: XML nested deeper than 64 levels; the other settings are kept";
    EXPECT_EQ (log.count (leftOutLine), 1);
    ASSERT_TRUE (app.store->setString ("a", "1"));
    EXPECT_EQ (log.count (leftOutLine), 1) << "the file was parsed again";
    ASSERT_TRUE (app.store->setString ("b", "2"));

    Instance other;
    ASSERT_TRUE (other.store->setString ("fromOther", "x"));
    ASSERT_TRUE (app.store->setString ("c", "3"));
    EXPECT_EQ (app.store->getString ("fromOther"), "x");
    for (const auto* key : { "kept", "a", "b", "c", "fromOther" })
        EXPECT_NE (onDisk (key), "<absent>") << key;
    EXPECT_EQ (onDisk ("deep"), "<absent>");
}
} // namespace plinova
