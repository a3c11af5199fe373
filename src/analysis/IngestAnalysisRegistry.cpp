/*
 * Keeps one map of descriptors and one of producers, both keyed by id and guarded by one lock.
 * Registering a producer stores its descriptor too, so a later registerDescriptor for that id is
 * refused, while a descriptor registered first can still gain a matching producer. Lookups return
 * copies or shared pointers, which stay usable after the lock is released.
 */
#include "analysis/IngestAnalysisRegistry.h"

#include "analysis/BpmAnalysisProducer.h"
#include "analysis/KeyAnalysisProducer.h"

namespace plinova
{
bool IngestAnalysisRegistry::registerDescriptor (const IngestAnalysisDescriptor& descriptor)
{
    if (! isValidIngestAnalysisDescriptor (descriptor))
        return false;
    const juce::ScopedLock sl (lock_);
    // emplace leaves an existing entry untouched and then answers false in second, so the first
    // descriptor for an id stays.
    return descriptors_.emplace (descriptor.id, descriptor).second;
}

bool IngestAnalysisRegistry::registerProducer (std::shared_ptr<IngestAnalysisProducer> producer)
{
    if (producer == nullptr)
        return false;
    // Asked before the lock is taken, so that producer code does not run under it.
    const auto descriptor = producer->descriptor();
    if (! isValidIngestAnalysisDescriptor (descriptor))
        return false;

    const juce::ScopedLock sl (lock_);
    if (producers_.count (descriptor.id) != 0)
        return false;
    // A descriptor already stored must agree in version and output class: with version 1 stored, a
    // producer declaring version 2 is refused. The display name may differ, and the producer's own
    // then replaces the stored one.
    if (const auto known = descriptors_.find (descriptor.id); known != descriptors_.end())
        if (known->second.version != descriptor.version || known->second.outputClass != descriptor.outputClass)
            return false;
    producers_[descriptor.id] = std::move (producer);
    descriptors_[descriptor.id] = descriptor;
    return true;
}

std::optional<IngestAnalysisDescriptor> IngestAnalysisRegistry::findDescriptor (const juce::String& id) const
{
    const juce::ScopedLock sl (lock_);
    if (const auto it = descriptors_.find (id); it != descriptors_.end())
        return it->second;
    return std::nullopt;
}

std::shared_ptr<IngestAnalysisProducer> IngestAnalysisRegistry::findProducer (const juce::String& id) const
{
    const juce::ScopedLock sl (lock_);
    if (const auto it = producers_.find (id); it != producers_.end())
        return it->second;
    return nullptr;
}

std::vector<IngestAnalysisDescriptor> IngestAnalysisRegistry::listDescriptors() const
{
    const juce::ScopedLock sl (lock_);
    std::vector<IngestAnalysisDescriptor> list;
    list.reserve (descriptors_.size());
    for (const auto& entry : descriptors_)
        list.push_back (entry.second);
    return list;
}

int registerBuiltinIngestAnalysisProducers (IngestAnalysisRegistry& registry)
{
    using Class = IngestAnalysisOutputClass;
    // Ids already present add 0, so a second call on the same registry does not count them again.
    int registered = 0;
    registered += registry.registerDescriptor ({ "plinova.waveform", 3, Class::Artifacts, "Plinova Waveform Peaks" }) ? 1 : 0;
    registered += registry.registerDescriptor ({ "plinova.auto-trim", 2, Class::Regions, "Plinova Auto Trim" }) ? 1 : 0;
    registered += registry.registerDescriptor ({ "plinova.loudness", 1, Class::Scalar, "Plinova Loudness" }) ? 1 : 0;
    registered += registry.registerProducer (std::make_shared<BpmAnalysisProducer>()) ? 1 : 0;
    registered += registry.registerProducer (std::make_shared<KeyAnalysisProducer>()) ? 1 : 0;
    registered += registry.registerDescriptor ({ "plinova.analysis.stems", 1, Class::Artifacts, "Plinova Stem Artifacts" }) ? 1 : 0;
    return registered;
}
} // namespace plinova
