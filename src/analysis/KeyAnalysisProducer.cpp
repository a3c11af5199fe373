/*
 * Runs the key analysis for one job: decode the start of the media file, estimate the key from its
 * samples, and return the result as scalar JSON. Cancellation is asked for before and after each
 * of the two long steps.
 */
#include "analysis/KeyAnalysisProducer.h"

#include "analysis/IngestAnalysisPrefixDecode.h"
#include "analysis/KeyAnalysis.h"

namespace plinova
{
IngestAnalysisDescriptor KeyAnalysisProducer::descriptor() const
{
    return { "plinova.analysis.key", 1, IngestAnalysisOutputClass::Scalar, "Key Analysis Producer" };
}

IngestAnalysisOutput KeyAnalysisProducer::analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel)
{
    if (isCancelRequested (cancel))
        return makeCanceledOutput ("canceled before key analysis");
    const auto prefix = decodeAnalysisPrefix (job, cancel, "key");
    // Tested before prefix.ok, so a decode cut short by cancellation is reported as canceled and
    // not as failed.
    if (isCancelRequested (cancel))
        return makeCanceledOutput ("canceled during key analysis");
    if (! prefix.ok)
        return makeFailedOutput (prefix.error);
    const auto estimate = estimateKey (prefix.samples, prefix.sampleRate, cancel);
    if (estimate.canceled || isCancelRequested (cancel))
        return makeCanceledOutput ("canceled during key estimation");
    if (! estimate.ok)
        return makeFailedOutput ("Could not estimate key");
    // The length in seconds is that of the decoded prefix: 441000 frames at 44100 Hz give 10.00.
    return makeReadyScalarOutput (formatKeyJson (estimate, (double) prefix.frames / prefix.sampleRate));
}
} // namespace plinova
