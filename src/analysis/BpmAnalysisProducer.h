#pragma once

#include "analysis/IngestAnalysisTypes.h"

namespace plinova
{
// Estimates the BPM of the first 90 seconds of the job's media file; stateless.
class BpmAnalysisProducer : public IngestAnalysisProducer
{
public:
    IngestAnalysisDescriptor descriptor() const override;
    IngestAnalysisOutput analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel) override;
};
} // namespace plinova
