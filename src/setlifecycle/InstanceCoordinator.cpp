/*
 * Drives services it does not own: start() stores plain pointers that heartbeat(), shutdown() and
 * listPeers() use later, so what they point to must outlive those calls. Null pointers are
 * allowed, and the step that needs one is skipped. The started_ flag gates the cycle, so
 * heartbeat() and shutdown() do nothing before start() or after a shutdown.
 */
#include "setlifecycle/InstanceCoordinator.h"

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/SetLockService.h"

namespace plinova
{
// The identity must be registered by now, because its id and number are passed on as they stand.
void InstanceCoordinator::start (InstanceIdentity* identity, RuntimeSessionStore* sessionStore,
                                 SetLockService* lockService, CoordinationLog* log, const juce::File& instancesFolder)
{
    if (started_)
        return;

    identity_ = identity;
    sessionStore_ = sessionStore;
    lockService_ = lockService;
    log_ = log;
    instancesFolder_ = instancesFolder;
    instancesFolder_.createDirectory();

    if (sessionStore_ != nullptr && identity_ != nullptr)
        sessionStore_->open (*identity_, instancesFolder_); // peers simply do not see us when this fails

    if (log_ != nullptr && identity_ != nullptr)
        log_->logInstanceRegistered (identity_->instanceId(), identity_->instanceNumber(), identity_->instanceName(),
                                     identity_->pid(), identity_->host());
    started_ = true;
}

void InstanceCoordinator::heartbeat()
{
    if (! started_)
        return;

    // A lost lock leaves the table before the refresh, so the refresh never
    // rewrites another instance's lock file.
    if (lockService_ != nullptr)
        lockService_->checkOwnership();
    if (sessionStore_ != nullptr)
        sessionStore_->heartbeat();
    if (lockService_ != nullptr)
        lockService_->refreshHeartbeats();
}

void InstanceCoordinator::shutdown()
{
    if (! started_)
        return;

    if (log_ != nullptr && identity_ != nullptr)
        log_->logInstanceClosed (identity_->instanceId(), identity_->instanceNumber());
    if (sessionStore_ != nullptr)
        sessionStore_->close();
    if (lockService_ != nullptr)
        lockService_->releaseAll();
    // A repeated shutdown() now returns early, while a new start() would run in full.
    started_ = false;
}

std::vector<RuntimeSessionStore::SessionInfo> InstanceCoordinator::listPeers() const
{
    std::vector<RuntimeSessionStore::SessionInfo> peers;
    if (! instancesFolder_.isDirectory())
        return peers;

    // Without an identity the own id is empty, so no session is filtered out as ours.
    const auto ownId = identity_ != nullptr ? identity_->instanceId() : juce::String();
    for (const auto& file : instancesFolder_.findChildFiles (juce::File::findFiles, false, InstanceIdentity::sessionFilePattern))
    {
        auto info = RuntimeSessionStore::readSessionFile (file);
        // An empty id marks a file that gave no usable session. Heartbeat age and host are not
        // checked here, so the result can include stale peers.
        if (info.instanceId.isNotEmpty() && info.instanceId != ownId)
            peers.push_back (std::move (info));
    }
    return peers;
}
} // namespace plinova
