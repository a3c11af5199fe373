#pragma once

#include "setlifecycle/InstanceStatusRecord.h"

#include <juce_events/juce_events.h>

namespace plinova
{
// Owns the one InstanceStatusRecord. setStatus broadcasts (asynchronously) only
// when some field really changed. Message thread only.
class InstanceStatusModel : public juce::ChangeBroadcaster
{
public:
    InstanceStatusModel() = default;
    ~InstanceStatusModel() override = default;

    InstanceStatusRecord getStatus() const { return status_; }
    void setStatus (const InstanceStatusRecord& status);

private:
    InstanceStatusRecord status_;
};
} // namespace plinova
