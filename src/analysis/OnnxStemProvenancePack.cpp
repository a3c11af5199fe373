/*
 * Holds four fixed descriptions of one stem model and compares parsed manifests with them. A load
 * parses the manifest first and goes on to the comparison only if that succeeded; the first
 * difference becomes the error. After a match the admission is built anew and marked according to
 * the pack. The two local admission packs are altered copies of the evaluation packs, so a changed
 * evaluation value also reaches its local counterpart unless that one overrides it.
 */
#include "analysis/OnnxStemProvenancePack.h"

namespace plinova
{
namespace onnxStemPack
{
OnnxStemModelLoadResult mismatch (const juce::String& reason)
{
    // A fresh result leaves ok false and drops the parsed manifest and admission, so a caller
    // cannot pick up a model that failed the comparison.
    OnnxStemModelLoadResult result;
    result.error = "ONNX stem model provenance pack mismatch: " + reason;
    return result;
}

// The reason of the first check the manifest fails, or an empty text.
juce::String firstMismatch (const OnnxStemModelManifest& m, int64_t measuredBytes, const OnnxStemProvenancePack& pack)
{
    // An empty pack id fails at once, whereas for texts such as the model name or source URL an
    // empty pack value switches the comparison off.
    if (pack.packId.isEmpty() || pack.packId != m.provenancePackId)
        return "unexpected provenance pack id";
    if ((pack.modelId.isNotEmpty() && pack.modelId != m.modelId)
        || (pack.modelName.isNotEmpty() && pack.modelName != m.modelName)
        || (pack.modelVersion.isNotEmpty() && pack.modelVersion != m.modelVersion))
        return "unexpected model identity";
    if (pack.modelFileName.isNotEmpty() && pack.modelFileName != m.modelFile.getFileName())
        return "unexpected model file name";
    if (pack.sourceUrl.isNotEmpty() && pack.sourceUrl != m.sourceUrl)
        return "unexpected source reference";
    // This text has to be present even if the pack names no model. The id is searched for inside
    // it without regard to case, so longer wording around it is fine.
    if (m.localProvenance.isEmpty()
        || (pack.modelId.isNotEmpty() && ! m.localProvenance.containsIgnoreCase (pack.modelId)))
        return "local provenance does not identify the candidate";
    if (pack.evaluationStatus.isNotEmpty() && pack.evaluationStatus != m.evaluationStatus)
        return "unexpected evaluation status";
    if (m.evaluationRationale.isEmpty()
        || (pack.rationaleText.isNotEmpty() && ! m.evaluationRationale.containsIgnoreCase (pack.rationaleText)))
        return "missing evaluation rationale";
    if (pack.requireLocalAdmission
        && (m.sourceEvidence.isEmpty() || m.licenseEvidence.isEmpty() || m.hashEvidence.isEmpty()
            || ! m.localOperatorApproved))
        return "missing local admission evidence";
    if (pack.requireModelBytes && (m.modelBytes <= 0 || m.modelBytes != measuredBytes))
        return "unexpected model byte count";
    if (! pack.allowExternalData && ! m.externalDataBlobs.isEmpty())
        return "external data blobs are not allowed for this pack";
    // These numbers are compared as they stand, so a pack left at 0 matches only a manifest that
    // also holds 0. The spectrogram sizes below differ: there 0 skips the check.
    if (m.expectedSampleRate != pack.sampleRate || m.expectedChannels != pack.channels)
        return "unexpected source tensor shape";
    if (pack.runtimeContract.isNotEmpty() && pack.runtimeContract != m.runtimeContract)
        return "unexpected runtime contract";
    if ((pack.inputTensorName.isNotEmpty() && pack.inputTensorName != m.inputTensorName)
        || pack.inputTensorRank != m.inputTensorRank || pack.inputDynamicBatch != m.inputDynamicBatch
        || pack.inputDynamicChannels != m.inputDynamicChannels || pack.inputDynamicFrames != m.inputDynamicFrames)
        return "unexpected input tensor contract";
    if ((pack.spectrogramChannels > 0 && pack.spectrogramChannels != m.spectrogramChannels)
        || (pack.spectrogramFrequencyBins > 0 && pack.spectrogramFrequencyBins != m.spectrogramFrequencyBins)
        || (pack.spectrogramTimeBins > 0 && pack.spectrogramTimeBins != m.spectrogramTimeBins))
        return "unexpected spectrogram tensor contract";
    if (pack.outputTensorRank != m.outputTensorRank || m.expectedOutputTensorNames != pack.outputTensorNames
        || m.expectedOutputStems != pack.outputStems
        || (pack.outputNamesAreStems && m.expectedOutputTensorNames != m.expectedOutputStems))
        return "unexpected output tensor contract";
    return {};
}

OnnxStemProvenancePack makeEvalPack (bool adapter)
{
    OnnxStemProvenancePack p;
    p.modelId = "UVR_MDXNET_9482";
    p.modelVersion = "UVR_MDXNET_9482";
    p.modelName = "UVR MDX-Net 9482 evaluation candidate";
    p.modelFileName = "UVR_MDXNET_9482.onnx";
    p.sourceUrl = "local-provenance:uvr-mdxnet-9482";
    p.evaluationStatus = "evaluation-only";
    p.sampleRate = 44100;
    p.channels = 2;
    p.outputStems = { "vocals", "drums", "bass", "other" };
    if (! adapter)
    {
        p.packId = "plinova.uvr-mdxnet-9482.eval.v1";
        p.rationaleText = "not broadly blessed";
        p.runtimeContract = kOnnxStemWaveformContract;
        p.inputTensorName = "mix";
        p.inputTensorRank = 3;
        p.inputDynamicBatch = p.inputDynamicChannels = p.inputDynamicFrames = true;
        p.outputTensorRank = 3;
        p.outputTensorNames = p.outputStems;
        return p;
    }
    p.packId = "plinova.uvr-mdxnet-9482.mdx-adapter-eval.v1";
    p.rationaleText = "inference not admitted";
    p.runtimeContract = "plinova.onnx.stem.uvr-mdx-spectrogram.v1";
    p.inputTensorName = "input";
    p.inputTensorRank = 4;
    // Channels and frames keep their default of false. The flags must match exactly, so a manifest
    // that declares either of them dynamic is refused.
    p.inputDynamicBatch = true;
    p.outputTensorRank = 4;
    p.outputTensorNames = { "output" };
    p.spectrogramChannels = 4;
    p.spectrogramFrequencyBins = 2048;
    p.spectrogramTimeBins = 256;
    // The single tensor "output" carries no stem name. With the default of true, the manifest's
    // tensor names would have to equal both "output" and the list of four stems, and no manifest
    // could match.
    p.outputNamesAreStems = false;
    return p;
}
} // namespace onnxStemPack

const OnnxStemProvenancePack& uvrMdxEvalPack()
{
    static const OnnxStemProvenancePack pack = onnxStemPack::makeEvalPack (false);
    return pack;
}

const OnnxStemProvenancePack& uvrMdxLocalAdmissionPack()
{
    static const OnnxStemProvenancePack pack = []
    {
        // This is a copy, so the shared evaluation pack stays as it is. The copy keeps the
        // evaluation status, so a manifest for local admission still has to say "evaluation-only".
        auto p = uvrMdxEvalPack();
        p.packId = "plinova.uvr-mdxnet-9482.local-admission.v1";
        p.rationaleText = "local operator admitted exact candidate";
        p.requireLocalAdmission = true;
        p.requireModelBytes = true;
        p.allowExternalData = true;
        return p;
    }();
    return pack;
}

const OnnxStemProvenancePack& uvrMdxAdapterEvalPack()
{
    static const OnnxStemProvenancePack pack = onnxStemPack::makeEvalPack (true);
    return pack;
}

const OnnxStemProvenancePack& uvrMdxAdapterLocalAdmissionPack()
{
    static const OnnxStemProvenancePack pack = []
    {
        auto p = uvrMdxAdapterEvalPack();
        p.packId = kUvrMdxAdapterLocalAdmissionPackId;
        p.rationaleText = "local operator admitted exact UVR MDX adapter candidate";
        // Two stems replace the four inherited ones, while the tensor name stays "output".
        // External data stays refused, as that flag is not raised here.
        p.outputStems = { "vocals", "instrumental" };
        p.requireLocalAdmission = true;
        p.requireModelBytes = true;
        return p;
    }();
    return pack;
}

OnnxStemModelLoadResult loadOnnxStemModelForPack (const juce::File& manifestFile,
                                                  const OnnxStemProvenancePack& pack,
                                                  const OnnxStemModelLimits& limits)
{
    // The permission hangs on the pack id, not on the pack's stem list, so a further pack with two
    // stems would also have to be named here.
    const bool allowTwoStems = pack.packId == kUvrMdxAdapterLocalAdmissionPackId;
    auto parsed = parseOnnxStemModelManifest (manifestFile, limits, allowTwoStems);
    if (! parsed.ok)
        return parsed;
    const auto reason = onnxStemPack::firstMismatch (parsed.manifest, parsed.admission.modelBytes, pack);
    if (reason.isNotEmpty())
        return onnxStemPack::mismatch (reason);
    // The measured size is read from the old admission before the assignment replaces it. The last
    // argument says whether this parse was asked to verify hashes. The local admission mark has to
    // follow, or the rebuild would overwrite it.
    parsed.admission = buildOnnxStemModelAdmission (manifestFile, parsed.manifest, parsed.admission.modelBytes,
                                                    limits.verifyHashes);
    parsed.admission.localAdmission = pack.requireLocalAdmission;
    return parsed;
}

OnnxStemModelLoadResult loadOnnxStemModelForPack (const juce::File& manifestFile, const OnnxStemProvenancePack& pack)
{
    return loadOnnxStemModelForPack (manifestFile, pack, OnnxStemModelLimits {});
}
} // namespace plinova
