/*
 * Turns a job's media file into a BPM payload by decoding a mono prefix, estimating its tempo and
 * formatting the numbers. Cancellation is tested after each slow step and before that step's own
 * failure.
 */
#include "analysis/BpmAnalysisProducer.h"

#include "analysis/BpmAnalysis.h"
#include "analysis/IngestAnalysisPrefixDecode.h"

namespace plinova
{
IngestAnalysisDescriptor BpmAnalysisProducer::descriptor() const
{
    return { "plinova.analysis.bpm", 1, IngestAnalysisOutputClass::Scalar, "BPM Analysis Producer" };
}

IngestAnalysisOutput BpmAnalysisProducer::analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel)
{
    if (isCancelRequested (cancel))
        return makeCanceledOutput ("canceled before BPM analysis");
    const auto prefix = decodeAnalysisPrefix (job, cancel, "BPM");
    // The decoder reports a cancel as an ordinary error with ok false, so testing ok first would
    // turn a canceled job into a failed one.
    if (isCancelRequested (cancel))
        return makeCanceledOutput ("canceled during BPM analysis");
    if (! prefix.ok)
        return makeFailedOutput (prefix.error);
    const auto estimate = estimateBpm (prefix.samples, prefix.sampleRate, cancel);
    if (estimate.canceled || isCancelRequested (cancel))
        return makeCanceledOutput ("canceled during BPM estimation");
    if (! estimate.ok)
        return makeFailedOutput ("Could not estimate BPM");
    return makeReadyScalarOutput (formatBpmJson (estimate.bpm, estimate.confidence, (double) prefix.frames / prefix.sampleRate));
}
} // namespace plinova
