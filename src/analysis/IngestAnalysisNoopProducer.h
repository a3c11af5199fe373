#pragma once

#include "analysis/IngestAnalysisTypes.h"

namespace plinova
{
// A producer that opens nothing and answers a fixed payload; not registered
// by the built-in registration.
class NoopIngestAnalysisProducer : public IngestAnalysisProducer
{
public:
    IngestAnalysisDescriptor descriptor() const override;
    IngestAnalysisOutput analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel) override;
};
} // namespace plinova
