#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace plinova
{
// coordination.log: one JSON line per coordination event. Stand-in for the
// coordination log of the instance-coordination work: appends the events
// this program start needs.
class CoordinationLog
{
public:
    void setFile (const juce::File& file);
    const juce::File& getFile() const noexcept { return file_; }

    // Appends {"ts":..., "event": event, ...fields}.
    void logEvent (const juce::String& event, const juce::NamedValueSet& fields);

    void logSetLockLostOwnership (const juce::String& setPath, const juce::String& newHolderId, int newHolderNumber,
                                  int newHolderPid);

private:
    juce::File file_;
    std::mutex mutex_;
};
} // namespace plinova
