/*
 * Answers an ingest job with a constant scalar payload after checking only the cancel signal and
 * the asset id.
 */
#include "analysis/IngestAnalysisNoopProducer.h"

namespace plinova
{
IngestAnalysisDescriptor NoopIngestAnalysisProducer::descriptor() const
{
    return { "plinova.analysis.noop", 1, IngestAnalysisOutputClass::Scalar, "No-Op Ingest Analysis Producer" };
}

IngestAnalysisOutput NoopIngestAnalysisProducer::analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel)
{
    // Tested before the id, so a canceled job without an id counts as canceled, not failed.
    if (isCancelRequested (cancel))
        return makeCanceledOutput ("canceled before no-op analysis");
    if (job.mediaAssetId.isEmpty())
        return makeFailedOutput ("missing media asset id");
    return makeReadyScalarOutput ("{\"producer\":\"plinova.analysis.noop\",\"status\":\"noop-ready\"}");
}
} // namespace plinova
