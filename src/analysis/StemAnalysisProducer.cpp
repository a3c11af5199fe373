/*
 * Runs a stem separator into a fresh staging directory and describes the result as an artifact
 * still to be published. analyse checks the job and the separator before it creates anything on
 * disk. Once staging exists, a failed or canceled separation discards it, while a success leaves
 * it in place and passes its path on in the output.
 */
#include "analysis/StemAnalysisProducer.h"

#include "analysis/ArtifactStore.h"

namespace plinova
{
StemAnalysisProducer::StemAnalysisProducer (StemAnalysisConfig config, std::shared_ptr<StemSeparator> separator)
    : enabled_ (config.enabled),
      artifactRoot_ (config.artifactRoot),
      artifactByteBudget_ (config.artifactByteBudget),
      separator_ (std::move (separator))
{
}

IngestAnalysisDescriptor StemAnalysisProducer::descriptor() const
{
    return { "plinova.analysis.stems", 1, IngestAnalysisOutputClass::Artifacts, "Plinova Stem Artifacts" };
}

IngestAnalysisOutput StemAnalysisProducer::analyse (const IngestAnalysisJob& job, const IngestAnalysisCancel& cancel)
{
    if (isCancelRequested (cancel))
        return makeCanceledOutput ("canceled before stem analysis");
    if (! enabled_)
        return makeFailedOutput ("stem analysis is disabled");
    // The separator may be null; a job then ends here, before the first call through the pointer.
    if (separator_ == nullptr)
        return makeFailedOutput ("stem analysis blocked by model licensing");
    if (job.mediaAssetId.isEmpty() || job.mediaPath.isEmpty())
        return makeFailedOutput ("missing stem analysis input");
    if (! juce::File::isAbsolutePath (job.mediaPath) || ! juce::File (job.mediaPath).existsAsFile())
        return makeFailedOutput ("missing stem source media");
    const auto files = separator_->declaredOutputFiles();
    if (files.isEmpty())
        return makeFailedOutput ("stem separator declared no output files");

    // An empty or relative root is no root: the store would resolve it
    // against the working folder.
    const bool rootUsable = artifactRoot_.isNotEmpty() && juce::File::isAbsolutePath (artifactRoot_);
    const ArtifactStore store (rootUsable ? juce::File (artifactRoot_) : juce::File());
    juce::String error;
    // Repeats the id and version given by descriptor(); change them together, or the staged
    // artifact and the descriptor disagree.
    const auto staging = store.createStaging (job.mediaAssetId, "plinova.analysis.stems", 1, error);
    if (staging.getFullPathName().isEmpty() || ! staging.isDirectory())
        return makeFailedOutput (error);

    juce::String separatorError;
    if (separator_->separate (job, staging, separatorError, cancel))
    {
        // A cancel that arrives during a successful separation still wins, and the finished files
        // are dropped.
        if (isCancelRequested (cancel))
        {
            store.discardStaging (staging);
            return makeCanceledOutput ("canceled before stem artifact publish");
        }
        IngestAnalysisOutput out;
        out.status = IngestAnalysisStatus::Ready;
        out.outputClass = IngestAnalysisOutputClass::Artifacts;
        out.artifactPath = staging.getFullPathName();
        // From here the staging directory belongs to whoever receives the output; it is not
        // discarded on this path.
        out.hasStagedArtifact = true;
        out.artifactRoot = store.root().getFullPathName();
        out.requiredFiles = files;
        out.artifactByteBudget = artifactByteBudget_;
        return out;
    }
    store.discardStaging (staging);
    // A separator stopped by a cancel also returns false, so the cancel is tested first to keep it
    // from being reported as a failure.
    if (isCancelRequested (cancel))
        return makeCanceledOutput (separatorError.isNotEmpty() ? separatorError : juce::String ("canceled during stem analysis"));
    return makeFailedOutput (separatorError.isNotEmpty() ? separatorError : juce::String ("stem separator failed"));
}
} // namespace plinova
