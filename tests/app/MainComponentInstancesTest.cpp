#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "common/SettingsTestSupport.h"
#include "model/SQLiteSetStore.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace plinova
{
namespace
{
// Main components on one fresh per-user folder: each is an instance of its own,
// as two program processes sharing one home folder would be.
class MainComponentInstances : public ::testing::Test
{
protected:
    std::unique_ptr<MainComponent> startInstance()
    {
        auto main = std::make_unique<MainComponent> (juce::File());
        // A Set held by another instance is opened read-only.
        main->setLoadDialogs.lockConflict = [] (const SetLockConflictDialog::Params&,
                                                std::function<void (SetLockConflictDialog::Result)> onResult,
                                                DialogOrigin) -> juce::DialogWindow* {
            onResult (SetLockConflictDialog::openReadOnly);
            return nullptr;
        };
        const auto* raw = main.get();
        EXPECT_TRUE (test::waitForBackgroundWork (*raw));
        return main;
    }

    void TearDown() override
    {
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            juce::Component::SafePointer<juce::Component> dismissed (modal);
            modal->exitModalState (0);
            test::runMessageLoopUntil ([&dismissed] {
                return dismissed == nullptr || juce::Component::getCurrentlyModalComponent() != dismissed.getComponent();
            });
        }
    }

    juce::File folder() const { return appData.path(); }
    juce::File logFile() const { return folder().getChildFile ("coordination.log"); }
    juce::File sessionFileOf (MainComponent& main) const
    {
        return folder().getChildFile ("instances").getChildFile (main.instanceIdentity().instanceId() + ".session.json");
    }
    juce::Array<juce::File> lockFiles() const
    {
        return folder().getChildFile ("instances/locks").findChildFiles (juce::File::findFiles, false, "*.lock");
    }

    static juce::String middleDot() { return juce::String::fromUTF8 ("\xc2\xb7"); }

    test::ScopedAppDataFolder appData;
};

TEST_F (MainComponentInstances, TwoInstancesNumberThemselvesAndTheSecondOpensTheHeldSetReadOnly)
{
    auto first = startInstance();
    auto second = startInstance();

    EXPECT_EQ (first->statusBar().instanceLabel, "Instance 1 " + middleDot() + " R/W");
    // The start-up route opens the same Set in both; the first holds its lock.
    ASSERT_EQ (second->currentSetFile(), first->currentSetFile());
    EXPECT_EQ (second->statusBar().instanceLabel, "Instance 2 " + middleDot() + " R/O");
    const auto status = second->instanceStatus().getStatus();
    EXPECT_EQ (status.ownership, (int) InstanceStatusRecord::none);
    EXPECT_EQ (status.otherOwnerNumber, 1);
    EXPECT_EQ (lockFiles().size(), 1);

    const auto firstSession = sessionFileOf (*first);
    const auto secondSession = sessionFileOf (*second);
    ASSERT_TRUE (firstSession.existsAsFile());
    ASSERT_TRUE (secondSession.existsAsFile());
    // The session writer thread records the read-only mode soon after the open.
    // Each poll reads the file afresh: loadFileAsData appends to its block.
    juce::MemoryBlock bytes;
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        juce::MemoryBlock read;
        if (! secondSession.loadFileAsData (read))
            return false;
        bytes = std::move (read);
        return bytes.toString().contains ("\"instance_mode\": \"read_only\"");
    }));
    ASSERT_GT (bytes.getSize(), 1u);
    EXPECT_EQ (bytes[bytes.getSize() - 1], 0);

    second.reset();
    EXPECT_FALSE (secondSession.existsAsFile());
    const auto closed = test::recordsOfKind (logFile(), "instance.closed");
    ASSERT_EQ (closed.size(), 1);
    EXPECT_EQ ((int) closed[0]["data"]["instance_number"], 2);
    EXPECT_EQ (lockFiles().size(), 1) << "the first instance keeps its lock";

    first.reset();
    EXPECT_FALSE (firstSession.existsAsFile());
    EXPECT_TRUE (lockFiles().isEmpty());
}

TEST_F (MainComponentInstances, ANewSetTakesItsLockAndReleasesThePreviousOne)
{
    auto main = startInstance();
    const auto before = lockFiles();
    ASSERT_EQ (before.size(), 1);
    const juce::File firstSet (main->currentSetFile());

    main->openCommittedUntitledSet (false);
    // The previous Set's lock goes once its file has closed.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] {
        return juce::File (main->currentSetFile()) != firstSet && ! main->isSetLoadBusy() && lockFiles().size() == 1;
    }));
    const auto after = lockFiles();
    ASSERT_EQ (after.size(), 1);
    EXPECT_NE (after[0], before[0]);
    EXPECT_TRUE (after[0].loadFileAsString().contains (main->instanceIdentity().instanceId()));
}

TEST_F (MainComponentInstances, ReadOnlyStatusRefusesAnEditWithActionDisabledAndLogsIt)
{
    auto main = startInstance();
    EXPECT_FALSE (main->blockIfNotWritable ("cart.clear"));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    auto record = main->instanceStatus().getStatus();
    record.mode = (int) InstanceMode::ReadOnly;
    main->instanceStatus().setStatus (record);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main->statusBar().instanceLabel.endsWith ("R/O"); }));

    EXPECT_TRUE (main->blockIfNotWritable ("cart.clear"));
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
    auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Action Disabled");

    const auto blocked = test::recordsOfKind (logFile(), "write.blocked_read_only");
    ASSERT_EQ (blocked.size(), 1);
    EXPECT_EQ (blocked[0]["data"]["action_label"].toString(), "cart.clear");
    EXPECT_FALSE (main->isSetModified());

    // Close the box and let it go before the main component does.
    EXPECT_TRUE (test::dismissModalComponents());
}
using test::BrokenLocksFolder;
using test::brokenLocksFolders;

// One program instance on a profile of its own whose locks folder is broken;
// the warnings it shows are counted.
class InstanceWithBrokenLocks
{
public:
    explicit InstanceWithBrokenLocks (const BrokenLocksFolder& breakage) : breakage_ (breakage) {}

    ~InstanceWithBrokenLocks()
    {
        test::dismissModalComponents();
        main.reset();
        ::chmod (locks().getFullPathName().toRawUTF8(), 0755);
    }

    bool breakLocks() { return breakage_.make (locks()); }

    void start()
    {
        main = std::make_unique<MainComponent> (juce::File());
        main->setLoadDialogs.warning = [this] (const juce::String& title, const juce::String& text) {
            warnings.add (title + ": " + text);
        };
    }

    // The Set opened read-only and nothing more pending.
    bool settledReadOnlyOn (const juce::File& file)
    {
        return test::runMessageLoopUntil ([&] {
                   return main->isOpenSetFile (file) && ! main->isSetLoadBusy()
                          && main->instanceStatus().getStatus().mode == (int) InstanceMode::ReadOnly
                          && main->statusMessage().endsWith ("(read-only)");
               })
               && test::runPendingMessages();
    }

    juce::Array<juce::File> setFiles() const
    {
        return appData.path().getChildFile ("sets").findChildFiles (juce::File::findFiles, false, "*.plinova");
    }

    juce::File locks() const { return appData.path().getChildFile ("instances/locks"); }

    // What a lock failure there says: the folder and the system's reason.
    juce::String lockFailure() const
    {
        return "Failed to write lock file in " + locks().getFullPathName() + " (" + breakage_.reason + ")";
    }

    // The text of the alert Save shows, once it is up.
    juce::String saveRefusal()
    {
        bool saved = true;
        main->saveSetThen ([&saved] (bool ok) { saved = ok; });
        EXPECT_FALSE (saved);
        juce::String text;
        test::runMessageLoopUntil ([&text] {
            if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
                text = box->getDescription();
            return text.isNotEmpty();
        });
        test::dismissModalComponents();
        return text;
    }

    test::ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
    juce::StringArray warnings;

private:
    const BrokenLocksFolder& breakage_;
};

// At start-up the program makes its first, untitled Set; its lock fails, and
// with no Set open that Set opens read-only: one Set file, one warning that
// names the locks folder and the system's reason, no second attempt. Save
// then names that cause.
TEST (SetLockFailure, AtStartUpTheFirstSetOpensReadOnlyOnce)
{
    for (const auto& breakage : brokenLocksFolders)
    {
        if (breakage.needsNonRoot && ::geteuid() == 0)
            continue;
        SCOPED_TRACE (breakage.what);
        InstanceWithBrokenLocks instance (breakage);
        ASSERT_TRUE (instance.locks().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (instance.breakLocks());
        instance.start();
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return instance.setFiles().size() > 0; }));
        const auto first = instance.setFiles()[0];
        ASSERT_TRUE (instance.settledReadOnlyOn (first)) << instance.main->statusMessage();

        EXPECT_EQ (instance.setFiles().size(), 1);
        ASSERT_EQ (instance.warnings.size(), 1) << instance.warnings.joinIntoString ("\n");
        EXPECT_EQ (instance.warnings[0], "Set Lock Failed: Could not acquire a lock on the Set:\n\n" + instance.lockFailure()
                                             + "\n\nThe Set opens read-only: it plays, but changes to it cannot be saved.");
        EXPECT_FALSE (instance.main->setModel().banks.empty());
        EXPECT_TRUE (instance.main->statusBar().instanceLabel.endsWith ("R/O"));

        EXPECT_EQ (instance.saveRefusal(), "Save Disabled. This Set is open read-only because its lock could not be taken:\n\n"
                                               + instance.lockFailure()
                                               + "\n\nUse Save As to write the current state to a new Set file.");
    }
}

// With a Set open for writing, the operator opens another one after the locks
// folder broke: the open Set stays open as it was (its content, its lock, its
// status), the warning names the locks folder and the system's reason, and
// the other Set is neither opened nor copied.
TEST (SetLockFailure, ASetOpenedLaterLeavesTheOpenSetAsItWasAndWarns)
{
    for (const auto& breakage : brokenLocksFolders)
    {
        if (breakage.needsNonRoot && ::geteuid() == 0)
            continue;
        SCOPED_TRACE (breakage.what);
        InstanceWithBrokenLocks instance (breakage);
        instance.start();
        auto& main = *instance.main;
        ASSERT_TRUE (test::waitForBackgroundWork (main));
        const juce::File first (main.currentSetFile());
        main.setModel().getOrCreateCart (0, 0)->name = "Opening music";

        const auto next = instance.appData.path().getChildFile ("sets/Next.plinova");
        {
            SetModel model;
            model.reset();
            model.setDisplayName ("Next");
            model.getOrCreateCart (0, 0)->name = "Walk-in";
            SQLiteSetStore store;
            ASSERT_TRUE (store.open (next, SQLiteSetStore::ReadWrite));
            ASSERT_TRUE (store.save (model));
        }
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return main.statusBar().instanceLabel.endsWith ("R/W"); }));
        const auto status = main.instanceStatus().getStatus();
        ASSERT_EQ (status.ownership, (int) InstanceStatusRecord::owner);
        const auto lockOfFirst = instance.locks().getChildFile (SetLockService::pathKey (first) + ".lock");
        ASSERT_TRUE (instance.breakLocks());
        const bool lockFileKept = lockOfFirst.existsAsFile();
        const auto filesBefore = instance.setFiles().size();

        main.loadSetFile (next, true, nullptr, SetLoadRecovery::Normal);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return instance.warnings.size() > 0 && ! main.isSetLoadBusy(); }));
        ASSERT_TRUE (test::runPendingMessages());

        ASSERT_EQ (instance.warnings.size(), 1) << instance.warnings.joinIntoString ("\n");
        EXPECT_EQ (instance.warnings[0], "Set Lock Failed: Could not acquire a lock on the Set:\n\n" + instance.lockFailure());
        EXPECT_TRUE (main.isOpenSetFile (first));
        EXPECT_EQ (main.instanceStatus().getStatus(), status);
        EXPECT_TRUE (main.statusBar().instanceLabel.endsWith ("R/W"));
        ASSERT_NE (main.setModel().findCart (0, 0), nullptr);
        EXPECT_EQ (main.setModel().findCart (0, 0)->name, "Opening music");
        EXPECT_EQ (instance.setFiles().size(), filesBefore);
        if (lockFileKept)
            EXPECT_TRUE (lockOfFirst.loadFileAsString().contains (main.instanceIdentity().instanceId()));
        EXPECT_TRUE (test::recordsOfKind (instance.appData.path().getChildFile ("coordination.log"), "set.opened_read_only").isEmpty());
    }
}
} // namespace
} // namespace plinova
