// Opening and switching Sets in the whole program: the start-up route, a
// switch while a cue of the old Set plays on the virtual device, the lock
// conflict's choices between two instances, and the recovery after a load
// that fails. Dialogs are answered through the program's dialog seam.

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/AudioFixtures.h"
#include "common/HostileSchemas.h"
#include "common/LogCapture.h"
#include "common/LogWait.h"
#include "common/SettingsTestSupport.h"
#include "common/TestSupport.h"
#include "common/VirtualDeviceTestSupport.h"
#include "model/DebugLogFiles.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteSetStore.h"
#include "platform/ProcessLiveness.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace plinova
{
namespace
{
constexpr const char* deviceName = "Set Switch Test Output";
constexpr int blockFrames = 256;
constexpr int waitMs = test::stateWaitMs;

struct Shown
{
    juce::String title, text;
};

// Writes a PNG into the build's screenshots folder, to look at.
bool writeScreenshot (const juce::String& fileName, const juce::Image& image)
{
    const auto folder = juce::File (PLINOVA_TEST_BINARY_DIR).getChildFile ("screenshots");
    folder.createDirectory();
    juce::FileOutputStream out (folder.getChildFile (fileName));
    out.setPosition (0);
    out.truncate();
    return juce::PNGImageFormat().writeImageToStream (image, out);
}

class SetLoadApp : public ::testing::Test
{
protected:
    void TearDown() override
    {
        test::dismissModalComponents();
        instances.clear();
    }

    // An instance whose dialogs this test answers: warnings are recorded, the
    // lock conflict is answered with `conflictAnswer`, confirmations with
    // `confirmAnswer`.
    MainComponent& startInstance()
    {
        instances.push_back (std::make_unique<MainComponent> (juce::File()));
        auto& main = *instances.back();
        main.setLoadDialogs.warning = [this] (const juce::String& title, const juce::String& text) {
            warnings.push_back ({ title, text });
        };
        main.setLoadDialogs.lockConflict = [this] (const SetLockConflictDialog::Params& params,
                                                   std::function<void (SetLockConflictDialog::Result)> onResult,
                                                   DialogOrigin) -> juce::DialogWindow* {
            conflicts.push_back (params);
            onResult (conflictAnswer);
            return nullptr;
        };
        main.setLoadDialogs.confirm = [this] (const juce::String& title, const juce::String& message,
                                              const juce::StringArray&, std::function<void (int)> onResult) {
            confirmations.push_back ({ title, message });
            onResult (confirmAnswer);
            if (afterConfirm)
                afterConfirm();
        };
        EXPECT_TRUE (test::waitForBackgroundWork (main));
        EXPECT_TRUE (main.isOpenSetFile (juce::File (main.currentSetFile())));
        return main;
    }

    static bool loadAndWait (MainComponent& main, const juce::File& file)
    {
        main.loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
        return test::runMessageLoopUntil ([&] { return main.isOpenSetFile (file) && ! main.isSetLoadBusy(); }, waitMs);
    }

    juce::File setsFolder() const { return appData.path().getChildFile ("sets"); }
    juce::Array<juce::File> lockFiles() const
    {
        return appData.path().getChildFile ("instances/locks").findChildFiles (juce::File::findFiles, false, "*.lock");
    }
    bool lockNames (const juce::File& setFile, const MainComponent& holder) const
    {
        for (const auto& f : lockFiles())
        {
            const auto text = f.loadFileAsString();
            if (text.contains (holder.instanceIdentity().instanceId()) && text.contains (setFile.getFileName()))
                return true;
        }
        return false;
    }
    bool anyLockFor (const juce::File& setFile) const
    {
        for (const auto& f : lockFiles())
            if (f.loadFileAsString().contains (setFile.getFileName()))
                return true;
        return false;
    }

    // A Set with `carts` cues of `seconds` each in Bank 1.
    juce::File makeSet (const juce::String& fileName, const juce::String& name, int carts, double seconds)
    {
        SetModel model;
        model.reset();
        model.setDisplayName (name);
        std::vector<Bank> banks = model.banks;
        std::vector<Cart> list;
        for (int i = 0; i < carts; ++i)
        {
            const auto wav = files.file (name + juce::String (i) + ".wav");
            EXPECT_TRUE (test::writeWav (wav, test::makeSine (2, (int) (48000 * seconds), 48000.0, 220.0 + 40 * i, 0.2f), 48000.0));
            Cart cart;
            cart.id = i + 1;
            cart.bankId = banks.front().id;
            cart.slot = i;
            cart.name = name + " cue " + juce::String (i);
            cart.filePath = wav.getFullPathName();
            list.push_back (cart);
        }
        model.replaceContent (std::move (banks), std::move (list));
        setsFolder().createDirectory();
        const auto file = setsFolder().getChildFile (fileName);
        SQLiteSetStore store;
        EXPECT_TRUE (store.open (file, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        EXPECT_TRUE (store.save (model)) << store.lastErrorMessage;
        store.close();
        return file;
    }

    static juce::String fingerprintOf (const juce::File& file)
    {
        juce::String id, fingerprint, name;
        SQLiteSetStore::readFileIdentity (file, id, fingerprint, name);
        return fingerprint;
    }
    static juce::String stableIdOf (const juce::File& file)
    {
        juce::String id, fingerprint, name;
        SQLiteSetStore::readFileIdentity (file, id, fingerprint, name);
        return id;
    }

    test::ScopedAppDataFolder appData;
    test::TempFolder files;
    std::vector<std::unique_ptr<MainComponent>> instances;
    std::vector<Shown> warnings;
    std::vector<SetLockConflictDialog::Params> conflicts;
    std::vector<Shown> confirmations;
    SetLockConflictDialog::Result conflictAnswer = SetLockConflictDialog::cancel;
    int confirmAnswer = 0;
    std::function<void()> afterConfirm;
};

TEST_F (SetLoadApp, AFreshStartCommitsAnUntitledSetWithItsLockAndSession)
{
    auto& main = startInstance();
    const juce::File file (main.currentSetFile());
    EXPECT_EQ (file.getParentDirectory(), setsFolder());
    EXPECT_TRUE (file.getFileName().matchesWildcard ("set_????????????????????????????????.plinova", false)) << file.getFileName();
    EXPECT_TRUE (setsFolder().findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());

    SQLiteSetStore store;
    SetModel model;
    ASSERT_TRUE (store.open (file, SQLiteSetStore::ReadOnly));
    ASSERT_TRUE (store.loadInto (model));
    store.close();
    EXPECT_EQ (model.banks.size(), 4u);
    EXPECT_EQ (model.displayName, "Untitled");
    EXPECT_FALSE (model.stableSetId.isEmpty());

    EXPECT_TRUE (lockNames (file, main));
    const auto session = appData.path().getChildFile ("instances").getChildFile (main.instanceIdentity().instanceId() + ".session.json");
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        const auto text = session.loadFileAsString();
        return text.contains (file.getFileName());
    }, waitMs));
    // The deferred tail puts the Set into the registry as opened.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return main.setsRegistry().lookup (model.stableSetId).found; }, waitMs));
}

TEST_F (SetLoadApp, TheNextStartReopensTheLastSetAndAnnouncesIt)
{
    auto& first = startInstance();
    const auto s = makeSet ("S.plinova", "Evening", 1, 1.0);
    ASSERT_TRUE (loadAndWait (first, s));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return first.setsRegistry().lookup (stableIdOf (s)).found; }, waitMs));
    instances.clear();

    auto& again = startInstance();
    EXPECT_TRUE (again.isOpenSetFile (s));
    // A new instance: its record starts with its first message.
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return again.statusMessagesSince (0).contains ("Loaded \"Evening\""); }, waitMs))
        << again.statusMessagesSince (0).joinIntoString (" | ");
    EXPECT_EQ (setsFolder().findChildFiles (juce::File::findFiles, false, "set_*.plinova").size(), 1)
        << "no new untitled Set when one can be restored";
}

TEST_F (SetLoadApp, ASwitchKeepsTheOldSetsCuePlayingAndHandsItsLockAndUsageBack)
{
    auto& main = startInstance();
    const auto s = makeSet ("S.plinova", "S", 1, 20.0);
    const auto t = makeSet ("T.plinova", "T", 2, 2.0);
    ASSERT_TRUE (loadAndWait (main, s));
    const auto sFingerprint = fingerprintOf (s);
    ASSERT_FALSE (sFingerprint.isEmpty());

    auto* type = test::openHandClockedDevice (main, deviceName, 2, blockFrames, 48000 * 30);
    ASSERT_NE (type, nullptr);
    auto& device = *type->findDevice (deviceName);
    ASSERT_TRUE (test::waitForBackgroundWork (main, device));
    ASSERT_EQ (main.sampleCache().getSampleRate(), 48000.0);

    main.refreshPadButtons();
    auto* pad = main.findPadButton (0, 0);
    ASSERT_NE (pad, nullptr);
    pad->onPress_ (0);
    pad->onRelease_ (0);
    const int startFrame = (int) type->getCapture (deviceName)->getTotalFramesWritten();
    device.renderBlocks (8);
    ASSERT_EQ (main.engine().core().activeVoiceCount.load(), 1);

    test::LogCapture logs;
    main.loadSetFile (t, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        device.renderBlocks (1);
        return main.isOpenSetFile (t) && ! main.isSetLoadBusy()
               && ! logs.linesStartingWith ("[store-finalize] closed off-MT file=" + s.getFullPathName()).isEmpty()
               && ! anyLockFor (s);
    }, waitMs));
    device.renderBlocks (8);

    EXPECT_EQ (main.switchTimings().underrunDelta(), 0);
    EXPECT_EQ (main.engine().core().activeVoiceCount.load(), 1) << "the old Set's cue plays on";
    const auto captured = type->getCapture (deviceName)->read();
    const int endFrame = (int) type->getCapture (deviceName)->getTotalFramesWritten();
    const int firstCaptured = endFrame - captured.getNumSamples();
    ASSERT_LE (firstCaptured, startFrame);
    for (int frame = startFrame + blockFrames; frame + blockFrames <= endFrame; frame += blockFrames)
        ASSERT_GT (captured.getRMSLevel (0, frame - firstCaptured, blockFrames), 0.01f) << "silence at frame " << frame;

    EXPECT_FALSE (logs.linesStartingWith ("[set-async] gen=").isEmpty());
    EXPECT_TRUE (logs.lines().joinIntoString ("\n").contains ("decision=Apply -> atomic commit (applySnapshot)"));
    EXPECT_EQ (logs.linesStartingWith ("[set-switch] gen=").size() >= 3, true);
    EXPECT_TRUE (lockNames (t, main));
    EXPECT_FALSE (anyLockFor (s));

    // The press was written into S's own file, and S itself was not changed.
    SQLiteSetStore sStore;
    std::vector<CueUsageRow> rows;
    ASSERT_TRUE (sStore.open (s, SQLiteSetStore::ReadOnly));
    ASSERT_TRUE (sStore.loadCueUsage (rows));
    sStore.close();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].slot, 0);
    EXPECT_EQ (rows[0].playCount, 1);
    EXPECT_GT (rows[0].score, 0.0);
    EXPECT_EQ (rows[0].title, "S cue 0");
    EXPECT_TRUE (rows[0].lastPlayedIso.matchesWildcard ("????????T??????.???*", false)) << rows[0].lastPlayedIso;
    EXPECT_FALSE (rows[0].lastPlayedIso.containsChar (':'));
    EXPECT_EQ (fingerprintOf (s), sFingerprint);
    EXPECT_FALSE (main.isSetModified());
}

TEST_F (SetLoadApp, ASwitchTimesTheReadinessFeedApartFromTheHostSwap)
{
    auto& main = startInstance();
    // A running device, so that the planner host can be parked behind its fence.
    ASSERT_NE (test::openVirtualDevice (main.engine().deviceManager(), deviceName, 2, blockFrames, 48000,
                                        VirtualAudioIODevice::ClockMode::realTime),
               nullptr);
    ASSERT_TRUE (test::waitForBackgroundWork (main));
    const auto s = makeSet ("S.plinova", "S", 2, 1.0);
    test::LogCapture logs;
    ASSERT_TRUE (loadAndWait (main, s));
    // The host is swapped once the audio thread has answered the fence.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! main.isPlannerHostParkWaiting(); }, waitMs));
    ASSERT_TRUE (logs.linesStartingWith ("[planner.park] TIMEOUT").isEmpty());
    const auto& timings = main.switchTimings();
    EXPECT_GT (timings.readinessRebuildMs, 0.0);
    EXPECT_GT (timings.parkRebuildMs, 0.0);
    EXPECT_EQ (timings.binds, 2);
    const auto subphase = timings.subphaseLine();
    EXPECT_TRUE (subphase.contains (" readinessRebuild=" + juce::String (timings.readinessRebuildMs, 2) + " ")) << subphase;
}

// A park still waiting for the audio thread when the next switch comes (the
// device's callback not run yet) swaps for that switch too: the switch gets
// its timings, from the one swap.
TEST_F (SetLoadApp, AParkStillWaitingWhenASwitchComesSwapsForIt)
{
    auto& main = startInstance();
    auto* type = test::openHandClockedDevice (main, deviceName, 2, blockFrames, 48000);
    ASSERT_NE (type, nullptr);
    auto& device = *type->findDevice (deviceName);
    // The park the device's new rate began swaps at a block; then none is rendered.
    ASSERT_TRUE (test::waitForBackgroundWork (main, device));
    const auto r = makeSet ("R.plinova", "R", 1, 1.0);
    const auto s = makeSet ("S.plinova", "S", 2, 1.0);
    ASSERT_TRUE (loadAndWait (main, r));
    ASSERT_TRUE (main.isPlannerHostParkWaiting()) << "no block rendered: the fence is not answered";

    test::LogCapture logs;
    ASSERT_TRUE (loadAndWait (main, s));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        device.renderBlocks (1);
        return ! main.isPlannerHostParkWaiting();
    }, waitMs));
    ASSERT_TRUE (logs.linesStartingWith ("[planner.park] TIMEOUT").isEmpty());
    EXPECT_EQ (logs.linesStartingWith ("[planner.park] swapped ").size(), 1u) << logs.lines().joinIntoString ("\n");
    const auto& timings = main.switchTimings();
    EXPECT_GT (timings.parkRebuildMs, 0.0);
    EXPECT_EQ (timings.binds, 2);
}

// A Set file and a cue file named with a line feed forge no line of the debug
// log: when the Set opens and when the cue is pressed, each message that
// names them is one line, the line feed in it escaped.
TEST_F (SetLoadApp, NamesWithALineFeedAddOneLineForEachMessageToTheDebugLog)
{
    auto& main = startInstance();
    const juce::String forged = "[app] forged";
    const auto s = makeSet ("Night\n" + forged + ".plinova", "Night\n" + forged, 1, 1.0);
    SQLiteSetStore store;
    SetModel model;
    ASSERT_TRUE (store.open (s, SQLiteSetStore::ReadOnly));
    ASSERT_TRUE (store.loadInto (model));
    store.close();
    ASSERT_EQ (model.carts.size(), 1u);
    const juce::File cue (model.carts.front()->filePath);
    ASSERT_TRUE (cue.getFileName().containsChar ('\n'));
    // Gone, so that its press names it in the log.
    ASSERT_TRUE (cue.deleteFile());

    auto* type = test::openHandClockedDevice (main, deviceName, 2, blockFrames, 48000);
    ASSERT_NE (type, nullptr);
    ASSERT_TRUE (test::waitForBackgroundWork (main, *type->findDevice (deviceName)));
    ASSERT_TRUE (loadAndWait (main, s));
    main.refreshPadButtons();
    auto* pad = main.findPadButton (0, 0);
    ASSERT_NE (pad, nullptr);
    pad->onPress_ (0);
    pad->onRelease_ (0);

    const auto escaped = [] (const juce::File& file) { return file.getFullPathName().replace ("\n", "\\x0A"); };
    const auto log = debugLogFileForProcess (currentProcessId());
    const auto pressLine = "[trigger] no audio cartId=" + juce::String (model.carts.front()->id) + " reason=missing file="
                           + escaped (cue);
    // Written by the logger thread: read until it has the press.
    ASSERT_TRUE (test::logSays (test::logFile (log, waitMs), pressLine));

    juce::StringArray lines;
    lines.addLines (log.loadFileAsString());
    int naming = 0;
    for (const auto& line : lines)
    {
        EXPECT_FALSE (line.startsWith (forged)) << line;
        if (line.contains (forged))
        {
            ++naming;
            EXPECT_TRUE (line.contains ("Night\\x0A" + forged)) << line;
        }
    }
    EXPECT_GE (naming, 2);
    EXPECT_TRUE (lines.contains (pressLine));
    int opened = 0;
    for (const auto& line : lines)
        opened += line.matchesWildcard ("[set-switch] gen=* phase=begin file=" + escaped (s), false) ? 1 : 0;
    EXPECT_EQ (opened, 1);
}

// A Set whose full path is longer than SQLite's file layer takes (a show
// kept deep in folders) opens for editing, read ahead on the loader's thread
// as any other, and a save reaches its file.
TEST_F (SetLoadApp, ASetDeepInFoldersOpensForEditingAndSaves)
{
    auto& main = startInstance();
    juce::String relative;
    while ((size_t) setsFolder().getChildFile (relative + "Deep.plinova").getFullPathName().getNumBytesAsUTF8() < 619)
        relative << juce::String::repeatedString ("d", 100) << "/";
    const auto deepFolder = setsFolder().getChildFile (relative);
    ASSERT_TRUE (deepFolder.createDirectory().wasOk());
    const auto file = makeSet (relative + "Deep.plinova", "Deep", 1, 1.0);
    ASSERT_GT ((int) file.getFullPathName().getNumBytesAsUTF8(), SQLiteDatabase::longestPathBytes());

    ASSERT_TRUE (loadAndWait (main, file));
    EXPECT_TRUE (warnings.empty()) << warnings.front().text;
    EXPECT_EQ (main.instanceStatus().getStatus().mode, (int) InstanceMode::Normal);
    EXPECT_EQ (main.setModel().displayName, "Deep");
    ASSERT_NE (main.setModel().findCart (0, 0), nullptr);

    main.setModel().findCart (0, 0)->name = "Deeper";
    main.markDirty();
    bool saved = false;
    main.saveSetThen ([&saved] (bool ok) { saved = ok; });
    EXPECT_TRUE (saved) << main.statusMessage();
    SQLiteDatabase db;
    ASSERT_TRUE (db.openReadOnly (file)) << db.lastErrorMessage();
    auto query = db.prepare ("SELECT name FROM carts WHERE slot = 0;");
    ASSERT_TRUE (query.step());
    EXPECT_EQ (query.columnText (0), "Deeper");
}

TEST_F (SetLoadApp, TwoQuickRequestsCommitOnlyTheSecond)
{
    auto& main = startInstance();
    const auto a = makeSet ("A.plinova", "A", 1, 1.0);
    const auto b = makeSet ("B.plinova", "B", 1, 1.0);
    test::LogCapture logs;
    main.loadSetFile (a, true, nullptr, SetLoadRecovery::Normal);
    main.loadSetFile (b, true, nullptr, SetLoadRecovery::Normal);
    EXPECT_TRUE (main.isSetLoadBusy());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main.isOpenSetFile (b) && ! main.isSetLoadBusy(); }, waitMs));
    int begins = 0;
    for (const auto& line : logs.linesStartingWith ("[set-switch] gen="))
        begins += line.contains (" phase=begin file=" + a.getFullPathName()) ? 1 : 0;
    EXPECT_EQ (begins, 0);
}

TEST_F (SetLoadApp, AnEditWhileAReadIsPendingKeepsTheOpenSet)
{
    auto& main = startInstance();
    const juce::File open (main.currentSetFile());
    const auto other = makeSet ("Other.plinova", "Other", 1, 1.0);
    const auto later = makeSet ("Later.plinova", "Later", 1, 1.0);
    test::LogCapture logs;
    main.loadSetFile (other, true, nullptr, SetLoadRecovery::Normal);
    main.markDirty();
    EXPECT_FALSE (main.isSetLoadBusy());
    EXPECT_TRUE (main.isOpenSetFile (open));
    // A later switch goes through; the cancelled one never began.
    main.editState().clearDirty();
    ASSERT_TRUE (loadAndWait (main, later));
    for (const auto& line : logs.linesStartingWith ("[set-switch] gen="))
        EXPECT_FALSE (line.contains (other.getFullPathName())) << line;
}

// Two instances: the second asks for the Set the first holds.
class SetLoadConflict : public SetLoadApp
{
protected:
    void SetUp() override
    {
        first = &startInstance();
        s = makeSet ("S.plinova", "S", 2, 1.0);
        ASSERT_TRUE (loadAndWait (*first, s));
        // The second's start-up route finds S as the most recently opened Set:
        // Cancel there leaves it with a committed untitled Set.
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return first->setsRegistry().lookup (stableIdOf (s)).found; }, waitMs));
        second = &startInstance();
        conflicts.clear();
        ASSERT_FALSE (second->isOpenSetFile (s));
        ASSERT_TRUE (juce::File (second->currentSetFile()).getFileName().startsWith ("set_"));
    }

    void askSecondFor (SetLockConflictDialog::Result answer)
    {
        conflictAnswer = answer;
        second->loadSetFile (s, true, nullptr, SetLoadRecovery::Normal);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! conflicts.empty(); }, waitMs));
        ASSERT_EQ (conflicts.size(), 1u);
        EXPECT_EQ (conflicts[0].setName, "S");
        EXPECT_EQ (conflicts[0].setPath, s.getFullPathName());
        EXPECT_EQ (conflicts[0].holderInstanceNumber, 1);
        EXPECT_FALSE (conflicts[0].lockIsStale);
    }

    static juce::String label (MainComponent& m) { return m.statusBar().instanceLabel; }
    static juce::String dot() { return juce::String::fromUTF8 ("\xc2\xb7"); }

    MainComponent* first = nullptr;
    MainComponent* second = nullptr;
    juce::File s;
};

TEST_F (SetLoadConflict, CancelKeepsTheOpenSet)
{
    const juce::File before (second->currentSetFile());
    askSecondFor (SetLockConflictDialog::cancel);
    EXPECT_TRUE (second->isOpenSetFile (before));
    EXPECT_EQ (second->statusMessage(), "Set load cancelled");
}

TEST_F (SetLoadConflict, PlaybackOnlyTakesNoLockAndRefusesEdits)
{
    const auto locksBefore = lockFiles().size();
    const int mark = second->statusMessageCount();
    askSecondFor (SetLockConflictDialog::openPlaybackOnly);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return second->isOpenSetFile (s) && second->currentSetFile() == s.getFullPathName(); }, waitMs));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return second->statusMessagesSince (mark).contains ("Opened S (playback-only)"); }, waitMs))
        << second->statusMessagesSince (mark).joinIntoString (" | ");
    const auto status = second->instanceStatus().getStatus();
    EXPECT_EQ (status.mode, (int) InstanceMode::PlaybackOnly);
    EXPECT_EQ (status.lockMode, (int) SetLockService::LockMode::PlaybackOnly);
    EXPECT_EQ (status.otherOwnerNumber, 1);
    // The untitled Set's lock was given up; no lock was taken for S.
    EXPECT_EQ (lockFiles().size(), locksBefore - 1);
    EXPECT_TRUE (lockNames (s, *first));
    EXPECT_FALSE (second->isSetWritable());
    const auto fingerprint = fingerprintOf (s);
    EXPECT_TRUE (second->blockIfNotWritable ("cart.clear"));
    EXPECT_EQ (fingerprintOf (s), fingerprint);
    EXPECT_EQ (second->setModel().carts.size(), 2u);
    const auto events = test::recordsOfKind (appData.path().getChildFile ("coordination.log"), "set.opened_playback_only");
    EXPECT_EQ (events.size(), 1);
}

TEST_F (SetLoadConflict, TakeOverMovesTheLockAndTheFirstBecomesReadOnly)
{
    askSecondFor (SetLockConflictDialog::takeOverLock);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return second->isOpenSetFile (s) && ! second->isSetLoadBusy(); }, waitMs));
    EXPECT_TRUE (lockNames (s, *second));
    EXPECT_FALSE (lockNames (s, *first));
    EXPECT_EQ (second->instanceStatus().getStatus().ownership, (int) InstanceStatusRecord::ownerAfterTakeOver);
    // The first learns of it at its next ownership check (the 5 s heartbeat).
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return label (*first) == "Instance 1 " + dot() + " R/O"; }))
        << label (*first);
}

TEST_F (SetLoadConflict, TemporaryCopyOpensACopyWithoutTheOriginalsIdentity)
{
    const auto copy = setsFolder().getChildFile ("S copy.plinova");
    juce::String copyIdRightAfter = "unread";
    afterConfirm = [&] { copyIdRightAfter = stableIdOf (copy); };
    askSecondFor (SetLockConflictDialog::createTemporaryCopy);
    ASSERT_EQ (confirmations.size(), 1u);
    EXPECT_EQ (confirmations[0].title, "Create Temporary Copy");
    EXPECT_TRUE (confirmations[0].text.contains (copy.getFullPathName()));
    EXPECT_TRUE (copy.existsAsFile());
    EXPECT_EQ (copyIdRightAfter, "");

    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return second->isOpenSetFile (copy) && ! second->isSetLoadBusy(); }, waitMs));
    // The copy has no fingerprint yet, so its read falls back to a synchronous
    // pass, which must still show the copy's mode.
    EXPECT_EQ (second->instanceStatus().getStatus().mode, (int) InstanceMode::EditCopy);
    EXPECT_TRUE (label (*second).endsWith ("Copy R/W")) << label (*second);
    {
        // The main window of the instance editing the copy, for a look.
        second->setSize (1280, 800);
        EXPECT_TRUE (writeScreenshot ("set-temporary-copy-open.png", second->createComponentSnapshot (second->getLocalBounds())));
    }
    EXPECT_TRUE (lockNames (copy, *second));
    EXPECT_TRUE (lockNames (s, *first));
}

TEST_F (SetLoadApp, ATruncatedSetWarnsAndThePreviousSetOpensAgain)
{
    auto& main = startInstance();
    const auto good = makeSet ("Good.plinova", "Good", 1, 1.0);
    ASSERT_TRUE (loadAndWait (main, good));
    const auto source = makeSet ("Cut.plinova", "Cut", 3, 1.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (source.loadFileAsData (bytes));
    const auto cut = setsFolder().getChildFile ("Truncated.plinova");
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 3));

    test::LogCapture logs;
    main.loadSetFile (cut, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! warnings.empty() && main.isOpenSetFile (good) && ! main.isSetLoadBusy(); }, waitMs));
    EXPECT_EQ (warnings[0].title, "Plinova");
    EXPECT_TRUE (warnings[0].text.startsWith ("Could not open the set file:\n")
                 || warnings[0].text.startsWith ("Couldn't read the Set \"")) << warnings[0].text;
    const auto all = logs.lines().joinIntoString ("\n");
    EXPECT_TRUE (all.contains ("decision=SyncFallback -> sync re-entry"));
    EXPECT_TRUE (all.contains ("[set-recover] re-home: reopening prior Set " + good.getFullPathName()));
    EXPECT_FALSE (anyLockFor (cut));
}

// A Set file that lost its table of Banks cannot be opened without losing
// its pads: the load refuses it with the reason, leaves every byte of it as
// it was, and the previous Set opens again.
TEST_F (SetLoadApp, ASetWithoutItsBanksTableIsRefusedWithTheReasonAndLeftAsItIs)
{
    auto& main = startInstance();
    const auto good = makeSet ("Good.plinova", "Good", 1, 1.0);
    ASSERT_TRUE (loadAndWait (main, good));
    const auto broken = makeSet ("Broken.plinova", "Broken", 2, 1.0);
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (broken));
        ASSERT_TRUE (db.exec ("PRAGMA foreign_keys = OFF; DROP TABLE banks;"));
        db.close();
    }
    auto bytesOf = [&broken] {
        juce::MemoryBlock data;
        broken.loadFileAsData (data);
        return data;
    };
    const auto before = bytesOf();

    main.loadSetFile (broken, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! warnings.empty() && main.isOpenSetFile (good) && ! main.isSetLoadBusy(); }, waitMs));
    EXPECT_TRUE (warnings[0].text.contains ("Broken.plinova is damaged: its Banks table is missing")) << warnings[0].text;
    EXPECT_TRUE (bytesOf() == before) << "the refused file was changed";
    EXPECT_FALSE (anyLockFor (broken));

    // Read-only (another instance holds it) the load names what it missed.
    warnings.clear();
    main.loadSetFileNonExclusive (broken, stableIdOf (broken), InstanceMode::ReadOnly, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! warnings.empty() && main.isOpenSetFile (good) && ! main.isSetLoadBusy(); }, waitMs));
    EXPECT_TRUE (warnings[0].text.contains ("Could not read the Banks of Broken.plinova")) << warnings[0].text;
    EXPECT_TRUE (bytesOf() == before) << "the refused file was changed";
}

// The same damaged Set, opened from the Sets folder and from anywhere else
// (which copies it into the Sets folder first): both say why in the same
// words, naming the file the operator chose, and the open Set stays.
TEST_F (SetLoadApp, ADamagedSetGivesTheSameReasonFromInsideOrOutsideTheSetsFolder)
{
    auto& main = startInstance();
    const auto good = makeSet ("Good.plinova", "Good", 1, 1.0);
    ASSERT_TRUE (loadAndWait (main, good));
    // Two damaged Sets of that name, each with an identity of its own (the one
    // outside is not known to this installation).
    const auto inside = makeSet ("Broken.plinova", "Broken", 2, 1.0);
    const auto outside = files.file ("elsewhere/Broken.plinova");
    {
        SetModel model;
        model.reset();
        model.setDisplayName ("Broken");
        SQLiteSetStore store;
        ASSERT_TRUE (store.open (outside, SQLiteSetStore::ReadWrite)) << store.lastErrorMessage;
        ASSERT_TRUE (store.save (model)) << store.lastErrorMessage;
    }
    for (const auto& file : { inside, outside })
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (file));
        ASSERT_TRUE (db.exec ("PRAGMA foreign_keys = OFF; DROP TABLE banks;"));
        db.close();
    }
    ASSERT_FALSE (main.setsRegistry().lookup (stableIdOf (outside)).found);
    auto adoptedNames = [this] {
        juce::StringArray names;
        for (const auto& f : setsFolder().findChildFiles (juce::File::findFiles, false, "set_*.plinova*"))
            names.addIfNotAlreadyThere (f.getFileName().upToFirstOccurrenceOf (".plinova", true, false));
        names.sort (false);
        return names;
    };
    const auto setsBefore = adoptedNames();

    struct Route { const char* what; juce::File file; };
    juce::StringArray reasons;
    for (const auto& route : { Route { "inside the Sets folder", inside }, Route { "outside it", outside } })
    {
        SCOPED_TRACE (route.what);
        warnings.clear();
        const int mark = main.statusMessageCount();
        main.openOrAdoptSetFile (route.file);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! warnings.empty() && main.isOpenSetFile (good) && ! main.isSetLoadBusy(); }, waitMs));
        EXPECT_EQ (warnings[0].title, "Plinova");
        reasons.add (warnings[0].text);
        EXPECT_FALSE (main.statusMessagesSince (mark).joinIntoString ("\n").contains ("set_")) << "names a copy the operator never chose";
    }
    EXPECT_EQ (reasons[0], "Could not open the set file:\nBroken.plinova is damaged: its Banks table is missing");
    EXPECT_EQ (reasons[1], reasons[0]);
    EXPECT_EQ (adoptedNames(), setsBefore) << "no copy is left behind";
}

// A Set file may carry SQL of its own: triggers, or a CHECK constraint that
// would take minutes on every save. Opened from the sidebar or with Open Set
// from another folder, it is refused with what it holds, every byte of it
// stays as it was, and the previous Set stays open.
TEST_F (SetLoadApp, ASetFileCarryingSqlOfItsOwnIsRefusedWithTheReasonAndLeftAsItIs)
{
    auto& main = startInstance();
    const auto good = makeSet ("Good.plinova", "Good", 1, 1.0);
    ASSERT_TRUE (loadAndWait (main, good));
    const auto armed = makeSet ("Armed.plinova", "Armed", 3, 1.0);
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (armed));
        ASSERT_TRUE (db.exec (
            "CREATE TABLE canary (n INTEGER);"
            "CREATE TRIGGER wipe_on_update AFTER UPDATE ON sets BEGIN DELETE FROM carts; INSERT INTO canary VALUES (1); END;"
            "CREATE TRIGGER count_on_cart AFTER INSERT ON carts BEGIN"
            "  INSERT INTO canary WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) SELECT x FROM c;"
            " END;"));
        db.close();
    }
    const auto probe = setsFolder().getChildFile ("Probe.plinova");
    const auto outside = appData.path().getChildFile ("elsewhere/Sent.plinova");
    const auto check = test::hostile::shapes().front();
    juce::String error;
    ASSERT_TRUE (test::hostile::writeSetFile (probe, check, error)) << error;
    ASSERT_TRUE (test::hostile::writeSetFile (outside, check, error)) << error;
    {
        // Another Set than the probe in the Sets folder.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (outside));
        ASSERT_TRUE (db.exec ("PRAGMA journal_mode = DELETE; UPDATE sets SET stable_set_id = 'b54f3c07-0d2e-4a53-9a55-7c0e8d1f2b02';"));
        db.close();
    }
    const auto checkFound = test::hostile::foundIn (check, "carts");
    auto bytesOf = [] (const juce::File& file) {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    };

    for (const auto& [file, found] : { std::pair { armed, juce::String ("a trigger \"wipe_on_update\"") },
                                       std::pair { probe, checkFound } })
    {
        SCOPED_TRACE (file.getFileName());
        const auto before = bytesOf (file);
        warnings.clear();
        main.loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! warnings.empty() && main.isOpenSetFile (good) && ! main.isSetLoadBusy(); }, waitMs));
        EXPECT_TRUE (warnings[0].text.contains (file.getFileName() + " holds " + found
                                                + ", which Plinova never creates; it is not opened"))
            << warnings[0].text;
        EXPECT_TRUE (bytesOf (file) == before) << "the refused file was changed";
        EXPECT_FALSE (anyLockFor (file));
    }

    // Open Set on a file elsewhere: not even copied into the Sets folder.
    const auto setsBefore = setsFolder().findChildFiles (juce::File::findFiles, false).size();
    const auto before = bytesOf (outside);
    const int mark = main.statusMessageCount();
    main.openOrAdoptSetFile (outside);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main.statusMessageCount() > mark && ! main.isSetLoadBusy(); }, waitMs));
    EXPECT_EQ (main.statusMessage(), "Sent.plinova holds " + checkFound + ", which Plinova never creates; it is not opened");
    EXPECT_TRUE (main.isOpenSetFile (good));
    EXPECT_EQ (setsFolder().findChildFiles (juce::File::findFiles, false).size(), setsBefore);
    EXPECT_TRUE (bytesOf (outside) == before);
}

// A Set holding a value no save can write back (a row holds at most
// SQLiteDatabase::maxValueBytes) opens read-only, saying which value; it is
// never opened for an editing session whose every save would fail.
TEST_F (SetLoadApp, ASetThatCouldNeverBeSavedOpensReadOnlyNamingTheValue)
{
    auto& main = startInstance();
    const auto good = makeSet ("Good.plinova", "Good", 1, 1.0);
    ASSERT_TRUE (loadAndWait (main, good));
    // The Sets list's scan that the load began reads every Set file in the
    // folder: once it has ended, Big's journal mode is changed unread.
    ASSERT_TRUE (test::waitForBackgroundWork (main));
    const auto big = makeSet ("Big.plinova", "Big", 2, 1.0);
    {
        // Another program's connection, without the program's limit.
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (big));
        sqlite3_limit (db.handle(), SQLITE_LIMIT_LENGTH, 4 * SQLiteDatabase::maxValueBytes);
        ASSERT_TRUE (db.exec ("PRAGMA journal_mode = DELETE; UPDATE carts SET notes = replace(hex(zeroblob("
                              + juce::String (SQLiteDatabase::maxValueBytes / 2) + ")), '0', 'n') WHERE slot = 0;"))
            << db.lastErrorMessage();
    }
    juce::MemoryBlock before;
    big.loadFileAsData (before);

    warnings.clear();
    main.loadSetFile (big, true, nullptr, SetLoadRecovery::Normal);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! warnings.empty() && main.isOpenSetFile (big) && ! main.isSetLoadBusy(); },
                                            waitMs));
    EXPECT_EQ (warnings[0].title, "Opened Read-Only");
    EXPECT_TRUE (warnings[0].text.startsWith ("Big.plinova holds a value of " + juce::String (SQLiteDatabase::maxValueBytes)
                                              + " bytes in column \"notes\" of table \"carts\""))
        << warnings[0].text;
    EXPECT_EQ (main.instanceStatus().getStatus().mode, (int) InstanceMode::ReadOnly);
    juce::MemoryBlock after;
    big.loadFileAsData (after);
    EXPECT_TRUE (after == before) << "the Set was written";
}

// The start-up's notice that it restored a Set speaks of its own load only: a
// Set it found held and then opened playback-only keeps saying so.
TEST_F (SetLoadApp, TheStartupNoticeDoesNotHideAPlaybackOnlyOpen)
{
    auto& first = startInstance();
    const auto s = makeSet ("S.plinova", "S", 2, 1.0);
    ASSERT_TRUE (loadAndWait (first, s));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return first.setsRegistry().lookup (stableIdOf (s)).found; }, waitMs));

    conflictAnswer = SetLockConflictDialog::openPlaybackOnly;
    auto& second = startInstance();
    ASSERT_EQ (second.currentSetFile(), s.getFullPathName());
    // The notice is due a fixed time after the start-up asked for its load; a
    // call asked for later with the same delay comes after it.
    auto noticeDue = std::make_shared<bool> (false);
    juce::Timer::callAfterDelay (MainComponent::loadedCheckDelayMs, [noticeDue] { *noticeDue = true; });
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return *noticeDue; }, waitMs));
    const auto shown = second.statusMessagesSince (0);
    EXPECT_TRUE (shown.contains ("Opened S (playback-only)")) << shown.joinIntoString (" | ");
    EXPECT_FALSE (shown.contains ("Loaded \"S\"")) << shown.joinIntoString (" | ");
    // No Set-load notice comes after it to take its place.
    const int opened = shown.indexOf ("Opened S (playback-only)");
    ASSERT_GE (opened, 0) << shown.joinIntoString (" | ");
    for (int i = opened + 1; i < shown.size(); ++i)
        EXPECT_FALSE (shown[i].startsWith ("Loaded ") || shown[i].startsWith ("Opened ")) << shown.joinIntoString (" | ");
}

// A notice about the start itself comes after what the start-up says of the
// Set it opened (its load's notice and the check that follows it), so that
// word does not hide it, whether the start-up opens the last Set again or
// makes a new one; it is said once.
TEST_F (SetLoadApp, NoticesAboutTheStartComeAfterTheStartupsOwnWord)
{
    const juce::String notice ("Second starts cannot hand files to this window: a reason.");
    const auto shownAfterStartup = [&] (const juce::String& expectedBefore) {
        instances.push_back (std::make_unique<MainComponent> (juce::File()));
        auto& main = *instances.back();
        main.setLoadDialogs.warning = [this] (const juce::String& title, const juce::String& text) { warnings.push_back ({ title, text }); };
        main.showStatusMessageAfterStartup (notice);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main.statusMessage() == notice; }, waitMs))
            << main.statusMessagesSince (0).joinIntoString (" | ");
        const auto shown = main.statusMessagesSince (0);
        EXPECT_EQ (shown.indexOf (notice), shown.size() - 1) << shown.joinIntoString (" | ");
        EXPECT_TRUE (shown.contains (expectedBefore)) << shown.joinIntoString (" | ");
        EXPECT_TRUE (main.isOpenSetFile (juce::File (main.currentSetFile())));
        EXPECT_FALSE (main.isSetLoadBusy());
        ASSERT_TRUE (test::runPendingMessages());
        EXPECT_EQ (main.statusMessagesSince (0).size(), shown.size());
    };

    shownAfterStartup ("Loaded \"Untitled\"");
    const auto show = makeSet ("Show.plinova", "Show", 1, 1.0);
    ASSERT_TRUE (loadAndWait (*instances.back(), show));
    instances.clear();
    shownAfterStartup ("Loaded \"Show\"");
}

TEST_F (SetLoadApp, AnOldSchemaSetOpenedReadOnlyNamesBothVersionsAndGoesBack)
{
    auto& main = startInstance();
    const juce::File previous (main.currentSetFile());
    const auto old = makeSet ("Old.plinova", "Old", 1, 1.0);
    {
        SQLiteDatabase db;
        ASSERT_TRUE (db.open (old));
        ASSERT_TRUE (db.exec ("UPDATE meta SET value = '16' WHERE key = 'schema_version';"));
        db.close();
    }
    main.loadSetFileNonExclusive (old, stableIdOf (old), InstanceMode::ReadOnly, {});
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! warnings.empty() && main.isOpenSetFile (previous) && ! main.isSetLoadBusy(); }, waitMs));
    EXPECT_EQ (warnings[0].title, "Schema Update Required");
    EXPECT_EQ (warnings[0].text, "This Set requires a schema update and cannot be opened read-only.\n\nOpen it as the read-write owner "
                                 "to update the Set, or create a temporary copy.\n\n(File schema_version = 16; this build requires 17.)");
    const auto blocked = test::recordsOfKind (appData.path().getChildFile ("coordination.log"), "set.open_read_only_blocked_schema_update");
    ASSERT_EQ (blocked.size(), 1);
    EXPECT_EQ ((int) blocked[0]["data"]["stored_schema_version"], 16);
    EXPECT_EQ (main.instanceStatus().getStatus().mode, (int) InstanceMode::Normal);
}
} // namespace
} // namespace plinova

namespace plinova
{
namespace
{
// The real dialog on screen: drawn for a look, and Escape counts as Cancel.
TEST_F (SetLoadConflict, TheDialogOnScreenAnswersEscapeAsCancel)
{
    second->setLoadDialogs = SetLoadDialogs::onScreen (second);
    const juce::File before (second->currentSetFile());
    second->loadSetFile (s, true, nullptr, SetLoadRecovery::Normal);
    juce::DialogWindow* window = nullptr;
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
        return window != nullptr;
    }, waitMs));
    auto* dialog = dynamic_cast<SetLockConflictDialog*> (window->getContentComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getWidth(), SetLockConflictDialog::dialogWidth);
    EXPECT_EQ (dialog->getHeight(), SetLockConflictDialog::dialogHeight);
    EXPECT_EQ (dialog->params.setName, "S");
    EXPECT_EQ (SetLockConflictDialog::holderText (dialog->params).upToFirstOccurrenceOf ("   ", false, false), "Instance 1");

    ASSERT_TRUE (writeScreenshot ("set-lock-conflict.png", window->createComponentSnapshot (window->getLocalBounds())));

    const int mark = second->statusMessageCount();
    static_cast<juce::Component*> (window)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return second->statusMessagesSince (mark).contains ("Set load cancelled"); }, waitMs))
        << second->statusMessagesSince (mark).joinIntoString (" | ");
    EXPECT_TRUE (second->isOpenSetFile (before));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}
} // namespace
} // namespace plinova
