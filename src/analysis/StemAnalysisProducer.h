#pragma once

#include "analysis/IngestAnalysisTypes.h"

#include <memory>

namespace plinova
{
struct StemAnalysisConfig
{
    bool enabled = false;
    juce::String artifactRoot;
    int64_t artifactByteBudget = 0; // 0 or less: no eviction at publication
};

// Splits a media file into stem files inside a given output directory.
class StemSeparator
{
public:
    virtual ~StemSeparator() = default;
    // The file names a successful separation writes.
    virtual juce::StringArray declaredOutputFiles() const = 0;
    // outputDirectory exists and is empty; on failure error may stay empty.
    virtual bool separate (const IngestAnalysisJob& job, const juce::File& outputDirectory, juce::String& error,
                           const IngestAnalysisCancel& cancel) = 0;
};

// Hands the separator's stems over as a staged artifact directory, which the
// scheduler publishes or discards; no signal processing of its own.
class StemAnalysisProducer : public IngestAnalysisProducer
{
public:
    StemAnalysisProducer (StemAnalysisConfig config, std::shared_ptr<StemSeparator> separator);

    IngestAnalysisDescriptor descriptor() const override;
    IngestAnalysisOutput analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel) override;

private:
    const bool enabled_;
    const juce::String artifactRoot_;
    const int64_t artifactByteBudget_;
    const std::shared_ptr<StemSeparator> separator_;
};
} // namespace plinova
