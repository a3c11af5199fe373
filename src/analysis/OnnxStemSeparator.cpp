/*
 * Keeps a configuration and a back end for a separator that refuses its work, and loads stem
 * models from the same configuration. The loader needs no separator object: it turns the
 * configuration into parse limits, then picks by admission mode whether the manifest is also
 * compared with a built-in pack.
 */
#include "analysis/OnnxStemSeparator.h"

#include "analysis/OnnxStemProvenancePack.h"

namespace plinova
{
OnnxStemSeparator::OnnxStemSeparator (Config config, std::shared_ptr<OnnxStemInferenceBackend> backend)
    : config_ (std::move (config)), backend_ (std::move (backend))
{
}

juce::StringArray OnnxStemSeparator::declaredOutputFiles() const
{
    return {};
}

bool OnnxStemSeparator::separate (const IngestAnalysisJob&, const juce::File&, juce::String& error,
                                  const IngestAnalysisCancel&)
{
    error = "ONNX stem separator runtime is disabled in this build";
    return false;
}

OnnxStemModelLimits makeSeparatorModelLimits (const OnnxStemSeparator::Config& config, bool verifySha256,
                                              IngestAnalysisCancel cancel)
{
    OnnxStemModelLimits limits;
    // The two limits for external data blobs keep their defaults, so lowering maxModelBytes does
    // not lower them.
    limits.maxManifestBytes = config.maxManifestBytes;
    limits.maxModelBytes = config.maxModelBytes;
    limits.verifyHashes = verifySha256;
    limits.cancel = std::move (cancel);
    return limits;
}

OnnxStemModelLoadResult loadStemModelForSeparator (const OnnxStemSeparator::Config& config, bool verifySha256,
                                                   const IngestAnalysisCancel& cancel)
{
    const auto limits = makeSeparatorModelLimits (config, verifySha256, cancel);
    switch (config.admissionMode)
    {
        case 1: return loadOnnxStemModelForPack (config.manifestFile, uvrMdxEvalPack(), limits);
        case 2: return loadOnnxStemModelForPack (config.manifestFile, uvrMdxLocalAdmissionPack(), limits);
        case 3: return loadOnnxStemModelForPack (config.manifestFile, uvrMdxAdapterEvalPack(), limits);
        case 4: return loadOnnxStemModelForPack (config.manifestFile, uvrMdxAdapterLocalAdmissionPack(), limits);
        // Mode 0, the default, lands here, as do negative numbers and those above 4. No pack is
        // compared, and the parser is told not to allow two-stem output.
        default: return parseOnnxStemModelManifest (config.manifestFile, limits, false);
    }
}
} // namespace plinova
