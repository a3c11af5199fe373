#include "setlifecycle/InstanceCoordinator.h"

#include "setlifecycle/CoordinationLog.h"
#include "setlifecycle/InstanceIdentity.h"
#include "setlifecycle/RuntimeSessionStore.h"
#include "setlifecycle/SetLockService.h"

namespace plinova
{
void InstanceCoordinator::start (InstanceIdentity& identity, RuntimeSessionStore& sessions, SetLockService& locks,
                                 CoordinationLog& log, const juce::File& instancesFolder)
{
    identity_ = &identity;
    sessions_ = &sessions;
    locks_ = &locks;
    log_ = &log;
    sessions.open (instancesFolder.getChildFile (identity.instanceId() + ".session.json"), identity);

    juce::NamedValueSet fields;
    fields.set ("instance_id", identity.instanceId());
    fields.set ("pid", identity.processId());
    log.logEvent ("instance.session_opened", fields);
}

void InstanceCoordinator::heartbeat()
{
    if (sessions_ != nullptr)
        sessions_->heartbeat();
    if (locks_ != nullptr)
        locks_->heartbeat();
}

void InstanceCoordinator::shutdown()
{
    if (sessions_ == nullptr)
        return;
    juce::NamedValueSet fields;
    fields.set ("instance_id", identity_->instanceId());
    fields.set ("pid", identity_->processId());
    log_->logEvent ("instance.closing", fields);
    sessions_->close();
    locks_->releaseAll();
    sessions_ = nullptr;
}
} // namespace plinova
