/*
 * Replaces the held record before signalling, so listeners that call getStatus see the new one.
 */
#include "setlifecycle/InstanceStatusModel.h"

namespace plinova
{
void InstanceStatusModel::setStatus (const InstanceStatusRecord& status)
{
    if (status == status_)
        return;
    status_ = status;
    sendChangeMessage();
}
} // namespace plinova
