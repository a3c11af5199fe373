#include "setlifecycle/CoordinationLog.h"

namespace plinova
{
void CoordinationLog::setFile (const juce::File& file)
{
    file_ = file;
    file_.getParentDirectory().createDirectory();
}

void CoordinationLog::logEvent (const juce::String& event, const juce::NamedValueSet& fields)
{
    if (file_ == juce::File())
        return;
    auto* object = new juce::DynamicObject();
    object->setProperty ("ts", juce::Time::getCurrentTime().toISO8601 (true));
    object->setProperty ("event", event);
    for (const auto& field : fields)
        object->setProperty (field.name, field.value);
    const auto line = juce::JSON::toString (juce::var (object), true) + "\n";
    std::lock_guard<std::mutex> lock (mutex_);
    file_.appendText (line, false, false, "\n");
}

void CoordinationLog::logSetLockLostOwnership (const juce::String& setPath, const juce::String& newHolderId,
                                               int newHolderNumber, int newHolderPid)
{
    juce::NamedValueSet fields;
    fields.set ("set_path", setPath);
    fields.set ("holder_instance_id", newHolderId);
    fields.set ("holder_instance_number", newHolderNumber);
    fields.set ("holder_pid", newHolderPid);
    logEvent ("set_lock.lost_ownership", fields);
}
} // namespace plinova
