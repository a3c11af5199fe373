/*
 * Checks the functions that carry instance events into the status model. At start-up the identity
 * and coordination settings are published; when a lock is lost, the log, the session and the model
 * change together, but only if the lock belonged to the open Set. Both tests start a real instance
 * layer in a private folder and then read the model, the session snapshot and the log.
 */
#include "setlifecycle/InstanceStatusUpdates.h"

#include "setlifecycle/InstanceLayer.h"
#include "setlifecycle/InstanceStatusModel.h"
#include "setlifecycle/InstanceTestSupport.h"
#include "setlifecycle/WriteGuard.h"

#include <gtest/gtest.h>

using namespace plinova;

TEST (InstanceStatusUpdates, StartUpPublishesTheIdentityAndCoordinationValues)
{
    test::InstanceFolders folders;
    InstanceLayer layer;
    layer.start (folders.root);

    InstanceStatusModel model;
    // The model starts out with leftovers of a lost lock, so the checks below show that publishing
    // clears them rather than finding them empty anyway.
    auto dirty = model.getStatus();
    dirty.ownership = InstanceStatusRecord::lost;
    dirty.otherOwnerName = "Instance 9";
    model.setStatus (dirty);

    publishStartupInstanceStatus (model, layer.identity, { CoordinationAction::StopOthers, "Main Show", InstanceProtectionLevel::Normal });
    const auto s = model.getStatus();
    EXPECT_EQ (s.instanceName, layer.identity.instanceName());
    EXPECT_EQ (s.ownership, InstanceStatusRecord::none);
    EXPECT_TRUE (s.otherOwnerName.isEmpty());
    EXPECT_EQ (s.coordinationAction, (int) CoordinationAction::StopOthers);
    EXPECT_EQ (s.coordinationGroup, "Main Show");
}

TEST (InstanceStatusUpdates, LosingTheOpenSetsLockMakesTheInstanceReadOnly)
{
    test::InstanceFolders folders;
    InstanceLayer layer;
    layer.start (folders.root);
    InstanceStatusModel model;

    // The Set files are never created; the outgoing and the open Set are told apart by path.
    const auto openSet = folders.root.getChildFile ("sets/Show.plinova");
    SetLockService::LockInfo holder;
    holder.instanceId = "taker";
    holder.instanceNumber = 2;
    holder.instanceName = "Instance 2";
    holder.pid = 4321;

    // An outgoing Set's lock: logged, nothing else changes.
    EXPECT_EQ (applyLockLost (folders.root.getChildFile ("sets/Old.plinova"), holder, openSet, "stable-7", layer.log,
                              layer.session, model), "");
    // Losing the outgoing Set's lock gives an empty notice and leaves the instance able to save.
    EXPECT_TRUE (isSetWritable (model.getStatus()));

    const auto notice = applyLockLost (openSet, holder, openSet, "stable-7", layer.log, layer.session, model);
    EXPECT_EQ (notice, "Set lock taken over by Instance 2. Save is disabled.");

    const auto s = model.getStatus();
    EXPECT_EQ (s.mode, (int) InstanceMode::ReadOnly);
    EXPECT_EQ (s.ownership, InstanceStatusRecord::lost);
    EXPECT_EQ (s.otherOwnerNumber, 2);
    EXPECT_EQ (s.otherOwnerPid, 4321);
    // The label carries this instance's own number, 1, not the new holder's 2. The two escaped
    // bytes are a middle dot in UTF-8, so the text needs the explicit UTF-8 pointer.
    EXPECT_EQ (instanceStatusLabel (s), juce::String (juce::CharPointer_UTF8 ("Instance 1 \xc2\xb7 R/O")));
    EXPECT_EQ (layer.session.snapshot().instanceMode, InstanceMode::ReadOnly);
    EXPECT_EQ (layer.session.snapshot().openStableSetId, "stable-7");

    const auto lost = test::recordsOfKind (folders.logFile, "set_lock.lost_ownership");
    // Both losses were logged, the outgoing Set's first, so index 1 is the open Set's record.
    ASSERT_EQ (lost.size(), 2);
    // The whole text is compared, which fixes the order of the keys as well as their values.
    EXPECT_EQ (juce::JSON::toString (lost[1]["data"], true),
               "{\"set_path\": \"" + openSet.getFullPathName() + "\", \"stable_set_id\": \"stable-7\", \"new_owner_instance_id\": "
               "\"taker\", \"new_owner_instance_number\": 2, \"new_owner_pid\": 4321}");

    // Without a name, the notice builds "Instance 2" from the holder's number, so the wording
    // stays the same.
    holder.instanceName = {};
    EXPECT_EQ (lockTakenOverNotice (holder), "Set lock taken over by Instance 2. Save is disabled.");
}
