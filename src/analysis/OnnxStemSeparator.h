#pragma once

#include "analysis/OnnxStemInferenceBackend.h"
#include "analysis/OnnxStemModelManifest.h"
#include "analysis/StemAnalysisProducer.h"

#include <memory>

namespace plinova
{
// The stem separator of the stem analysis producer over the ONNX back end. No
// model runtime is linked, so it declares no files and refuses every separation.
class OnnxStemSeparator final : public StemSeparator
{
public:
    struct Config
    {
        juce::File manifestFile;
        int32_t admissionMode = 0; // which provenance pack the manifest must match; see loadStemModelForSeparator
        int64_t maxManifestBytes = 1048576;
        int64_t maxModelBytes = 1073741824;
        // Kept for a working back end; nothing reads them yet.
        int64_t maxSourceBytes = 0;
        int64_t maxOutputBytes = 0;
        int64_t maxSourceFrames = 0;
        int32_t intraOpThreads = 0;
        int64_t runTimeoutMs = 0;
    };

    OnnxStemSeparator (Config config, std::shared_ptr<OnnxStemInferenceBackend> backend);

    juce::StringArray declaredOutputFiles() const override;
    bool separate (const IngestAnalysisJob& job, const juce::File& outputDirectory, juce::String& error,
                   const IngestAnalysisCancel& cancel) override;

    const Config& config() const noexcept { return config_; }

private:
    const Config config_;
    const std::shared_ptr<OnnxStemInferenceBackend> backend_;
};

OnnxStemModelLimits makeSeparatorModelLimits (const OnnxStemSeparator::Config& config, bool verifySha256,
                                              IngestAnalysisCancel cancel);

// Admission modes 1 to 4 pick the UVR MDX-Net 9482 packs (eval, local admission,
// adapter eval, adapter local admission); any other parses the manifest alone.
OnnxStemModelLoadResult loadStemModelForSeparator (const OnnxStemSeparator::Config& config, bool verifySha256,
                                                   const IngestAnalysisCancel& cancel);
} // namespace plinova
