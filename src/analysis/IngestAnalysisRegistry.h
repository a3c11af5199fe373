#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace plinova
{
// Maps producer ids to descriptors and producers. Entries are never removed.
// A producer id always has a descriptor; a descriptor may stand alone (an
// analysis written by other code, or whose producer comes later). Every
// operation may be called from any thread.
class IngestAnalysisRegistry
{
public:
    // False for an invalid descriptor or an id already registered.
    bool registerDescriptor (const IngestAnalysisDescriptor& descriptor);
    // False for no producer, an invalid descriptor, an id that already has a
    // producer, or a registered descriptor of another version or output class.
    // Otherwise the producer's descriptor replaces any stored one.
    bool registerProducer (std::shared_ptr<IngestAnalysisProducer> producer);

    std::optional<IngestAnalysisDescriptor> findDescriptor (const juce::String& id) const;
    std::shared_ptr<IngestAnalysisProducer> findProducer (const juce::String& id) const;
    // In id order.
    std::vector<IngestAnalysisDescriptor> listDescriptors() const;

private:
    mutable juce::CriticalSection lock_;
    std::map<juce::String, IngestAnalysisDescriptor> descriptors_;
    std::map<juce::String, std::shared_ptr<IngestAnalysisProducer>> producers_;
};

// The six built-in registrations (waveform, auto-trim and loudness
// descriptors, the BPM and key producers, the stem descriptor); answers how
// many succeeded.
int registerBuiltinIngestAnalysisProducers (IngestAnalysisRegistry& registry);
} // namespace plinova
