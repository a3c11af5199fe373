#include "app/MainComponent.h"
#include "common/SettingsTestSupport.h"
#include "setlifecycle/InstanceTestSupport.h"

#include <gtest/gtest.h>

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
        EXPECT_TRUE (test::runMessageLoopUntil ([raw] { return raw->currentSetFile().isNotEmpty(); }));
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
    juce::MemoryBlock bytes;
    EXPECT_TRUE (test::runMessageLoopUntil ([&] {
        return secondSession.loadFileAsData (bytes) && bytes.toString().contains ("\"instance_mode\": \"read_only\"");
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
} // namespace
} // namespace plinova
