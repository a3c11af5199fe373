/*
 * Turns a JSON manifest into a checked model admission, or into a single error text. The parser
 * reads the manifest within a size limit, then applies provenance and licence rules, checks the
 * model file and its external data blobs on disk, and lastly reads the tensor and stem details.
 * Each stage returns at its first failure, so later stages can rely on what earlier ones
 * established. Small typed readers fetch the fields; the filled manifest is then copied into the
 * admission that the load boundary checks again. The limits passed in carry the size budgets, the
 * cancel token and the choice to verify hashes.
 */
#include "analysis/OnnxStemModelManifest.h"

#include "analysis/OnnxStemModelPaths.h"
#include "platform/BoundedJson.h"
#include "platform/OpenedRegularFile.h"

#include <limits>
#include <set>

namespace plinova
{
namespace onnxStemManifest
{
constexpr int kMaxTextLength = 4096;

// Null means either that the value is no object or that the key is absent. The pointer refers into
// the object's own properties, so it must not outlive them.
const juce::var* find (const juce::var& object, const juce::Identifier& key)
{
    if (auto* obj = object.getDynamicObject())
        return obj->getProperties().getVarPointer (key);
    return nullptr;
}

// A value held as a double is refused even when whole, such as 44100.0, and so are booleans and
// numeric strings.
bool isIntegerValue (const juce::var& v)
{
    return v.isInt() || v.isInt64();
}

// Leaves ok at its default; the parser sets it to true in one place, after the last check.
OnnxStemModelLoadResult fail (const juce::String& text)
{
    OnnxStemModelLoadResult result;
    result.error = text;
    return result;
}

// A present key must be a boolean; absent leaves the value alone.
bool readOptionalBool (const juce::var& object, const juce::Identifier& key, bool& out)
{
    const auto* v = find (object, key);
    if (v == nullptr)
        return true;
    if (! v->isBool())
        return false;
    out = (bool) *v;
    return true;
}

// Absence is tested first because readPositiveInt treats a missing key as a failure. A key that is
// present with 0 or a string still fails.
bool readOptionalPositiveInt (const juce::var& object, const juce::Identifier& key, int32_t& out)
{
    if (find (object, key) == nullptr)
        return true;
    return readPositiveInt (object, key, out);
}
} // namespace onnxStemManifest

// Absent, non-string, blank and overlong values all come back as an empty string, so callers need
// a single emptiness test but cannot tell the cases apart. Length is measured after trimming: 4096
// characters pass, 4097 do not.
juce::String readManifestString (const juce::var& object, const juce::Identifier& key)
{
    const auto* v = onnxStemManifest::find (object, key);
    if (v == nullptr || ! v->isString())
        return {};
    const auto text = v->toString().trim();
    return text.length() > onnxStemManifest::kMaxTextLength ? juce::String() : text;
}

// The strict counterpart of readOptionalBool: a missing key is a failure here. On failure out
// keeps its value.
bool readManifestBool (const juce::var& object, const juce::Identifier& key, bool& out)
{
    const auto* v = onnxStemManifest::find (object, key);
    if (v == nullptr || ! v->isBool())
        return false;
    out = (bool) *v;
    return true;
}

// Zero and negative numbers fail like a missing key, and out is written on success alone.
bool readPositiveInt64 (const juce::var& object, const juce::Identifier& key, int64_t& out)
{
    const auto* v = onnxStemManifest::find (object, key);
    if (v == nullptr || ! onnxStemManifest::isIntegerValue (*v))
        return false;
    const auto value = (juce::int64) *v;
    if (value <= 0)
        return false;
    out = value;
    return true;
}

bool readPositiveInt (const juce::var& object, const juce::Identifier& key, int32_t& out)
{
    int64_t value = 0;
    // Reading at 64 bits first lets the range be tested before narrowing: 3000000000 is refused,
    // where a direct cast would give -1294967296.
    if (! readPositiveInt64 (object, key, value) || value > std::numeric_limits<int32_t>::max())
        return false;
    out = (int32_t) value;
    return true;
}

bool readOptionalStringList (const juce::var& object, const juce::Identifier& key, juce::StringArray& out)
{
    const auto* v = onnxStemManifest::find (object, key);
    if (v == nullptr)
        return true;
    const auto* array = v->getArray();
    if (array == nullptr)
        return false;
    // Entries are gathered in a local list, so one bad entry leaves out as it was and not half
    // filled. An empty array passes and clears out.
    juce::StringArray list;
    for (const auto& entry : *array)
    {
        if (! entry.isString())
            return false;
        const auto text = entry.toString().trim();
        if (text.isEmpty() || text.length() > onnxStemManifest::kMaxTextLength)
            return false;
        list.add (text);
    }
    out = list;
    return true;
}

// Success is an empty string, and so is an absent list. After a failure blobsOut may still hold
// the entries before the bad one, so the caller has to discard it.
juce::String parseExternalDataBlobs (const juce::var& manifestObject, const juce::File& manifestFile,
                                     const OnnxStemModelLimits& limits,
                                     juce::Array<OnnxStemExternalDataBlob>& blobsOut)
{
    blobsOut.clear();
    const auto* list = onnxStemManifest::find (manifestObject, "external_data_blobs");
    if (list == nullptr)
        return {};
    const auto* entries = list->getArray();
    if (entries == nullptr)
        return "ONNX stem model manifest external data blobs must be an array";
    const juce::String overTotal = "ONNX stem model external data blobs exceed the configured resource budget";
    // Once the key is present, a total budget below 1 refuses the manifest, even for an empty
    // list. It also keeps the subtraction further down within range.
    if (limits.maxTotalBlobBytes < 1)
        return overTotal;

    const auto root = manifestFile.getParentDirectory();
    int64_t total = 0;
    std::set<juce::String> seen;
    for (const auto& entry : *entries)
    {
        if (entry.getDynamicObject() == nullptr)
            return "ONNX stem model manifest external data blob entries must be objects";
        OnnxStemExternalDataBlob blob;
        blob.path = readManifestString (entry, "path");
        blob.file = resolveModelRelativeFile (manifestFile, blob.path);
        // An empty File is how the resolver reports a path it does not accept.
        if (blob.file == juce::File())
            return "ONNX stem model external data blob path must be relative to its model directory";
        blob.resolvedPath = blob.file.getFullPathName();
        // Slashes and case are folded for this comparison, so "W\A.bin" and "w/a.bin" count as the
        // same path. The stored path keeps its spelling.
        if (! seen.insert (blob.path.replaceCharacter ('\\', '/').toLowerCase()).second)
            return "ONNX stem model external data blob path is duplicated";
        if (! readPositiveInt64 (entry, "bytes", blob.bytes))
            return "ONNX stem model external data blob byte count is missing or invalid";
        // The limit test is written so that a budget of zero refuses every blob and does not mean
        // unlimited.
        if (limits.maxBlobBytes < 1 || limits.maxBlobBytes < blob.bytes)
            return "ONNX stem model external data blob exceeds the configured resource budget";
        // Subtracting from the budget avoids overflowing the sum. With a budget of 100, a total of
        // 70 and a blob of 40, 60 is less than 70 and the blob is refused; a blob of 30 gives 70
        // and just fits.
        if (limits.maxTotalBlobBytes - blob.bytes < total)
            return overTotal;
        total += blob.bytes;
        // Folded to lower case so that the plain text comparison with the digest below ignores how
        // the manifest spelled it.
        blob.sha256 = readManifestString (entry, "sha256").toLowerCase();
        if (! isSha256Hex (blob.sha256))
            return "ONNX stem model external data blob SHA-256 is missing or invalid";
        // Links are ruled out before the file's existence, size and content are examined, since
        // those tests would follow a link to its target.
        if (hasReparsePointBetween (root, blob.file))
            return "ONNX stem model external data blob path must not traverse symlinks or junctions";
        if (! blob.file.existsAsFile())
            return "ONNX stem model external data blob is missing";
        if (blob.file.getSize() != blob.bytes)
            return "ONNX stem model external data blob byte count mismatch";
        // Skipping this leaves verified unset, and revalidateExternalDataBlob later refuses such a
        // blob.
        if (limits.verifyHashes)
        {
            if (isCancelRequested (limits.cancel))
                return "canceled before ONNX stem external data SHA-256 validation";
            bool canceled = false;
            const auto digest = sha256OfFileHex (blob.file, limits.cancel, canceled);
            // Tested before the digest, so a canceled hash is not reported as a mismatch.
            if (canceled)
                return "canceled during ONNX stem external data SHA-256 validation";
            if (digest.isEmpty() || digest != blob.sha256)
                return "ONNX stem model external data blob SHA-256 mismatch";
            blob.verified = true;
        }
        blobsOut.add (blob);
    }
    return {};
}

// Copies the manifest's fields and adds what was learned while checking. A new manifest field
// reaches the load boundary only if it is copied here as well.
OnnxStemModelAdmission buildOnnxStemModelAdmission (const juce::File& manifestFile,
                                                    const OnnxStemModelManifest& m,
                                                    int64_t measuredModelBytes,
                                                    bool sha256Verified)
{
    OnnxStemModelAdmission a;
    a.manifestFile = manifestFile;
    a.manifestPath = manifestFile.getFullPathName();
    a.provenancePackId = m.provenancePackId;
    a.modelId = m.modelId;
    a.modelName = m.modelName;
    a.modelVersion = m.modelVersion;
    a.sourceUrl = m.sourceUrl;
    a.localProvenance = m.localProvenance;
    a.evaluationStatus = m.evaluationStatus;
    a.evaluationRationale = m.evaluationRationale;
    a.sourceEvidence = m.sourceEvidence;
    a.licenseEvidence = m.licenseEvidence;
    a.hashEvidence = m.hashEvidence;
    a.localOperatorApproved = m.localOperatorApproved;
    // Derived by an exact, case-sensitive match, so "Evaluation-Only" gives false.
    a.evaluationOnly = m.evaluationStatus == "evaluation-only";
    a.licenseId = m.licenseId;
    a.licenseName = m.licenseName;
    a.redistributionAllowed = m.redistributionAllowed;
    a.commercialUseAllowed = m.commercialUseAllowed;
    a.researchOnly = m.researchOnly;
    a.noncommercialOnly = m.noncommercialOnly;
    a.gplFamily = m.gplFamily;
    a.modelFile = m.modelFile;
    // Taken from modelFile itself, which is what lets hasModelIdentityPath compare the two later.
    a.modelPath = m.modelFile.getFullPathName();
    // The size measured on disk is used because the manifest may leave model_bytes out; the load
    // boundary compares the file with this number.
    a.modelBytes = measuredModelBytes;
    a.modelSha256 = m.modelSha256;
    a.sha256Verified = sha256Verified;
    // Stays false whatever localOperatorApproved says; the approval is carried along as
    // information.
    a.localAdmission = false;
    a.externalDataBlobs = m.externalDataBlobs;
    a.expectedSampleRate = m.expectedSampleRate;
    a.expectedChannels = m.expectedChannels;
    a.runtimeContract = m.runtimeContract;
    a.inputTensorName = m.inputTensorName;
    a.inputTensorRank = m.inputTensorRank;
    a.inputDynamicBatch = m.inputDynamicBatch;
    a.inputDynamicChannels = m.inputDynamicChannels;
    a.inputDynamicFrames = m.inputDynamicFrames;
    a.outputTensorRank = m.outputTensorRank;
    a.expectedOutputTensorNames = m.expectedOutputTensorNames;
    a.expectedOutputStems = m.expectedOutputStems;
    a.spectrogramChannels = m.spectrogramChannels;
    a.spectrogramFrequencyBins = m.spectrogramFrequencyBins;
    a.spectrogramTimeBins = m.spectrogramTimeBins;
    return a;
}

// The order matters: nothing about the model file is looked up until the licence rules have
// passed, and the hash, the slowest step, waits for the path and size checks. allowTwoStemOutput
// affects just the final stem list check.
OnnxStemModelLoadResult parseOnnxStemModelManifest (const juce::File& manifestFile,
                                                    const OnnxStemModelLimits& limits,
                                                    bool allowTwoStemOutput)
{
    using onnxStemManifest::fail;

    const auto manifest = OpenedRegularFile::open (manifestFile);
    if (! manifest.isOpen())
        return fail ("missing ONNX stem model manifest");
    const auto manifestSize = manifest.size();
    // An empty manifest is refused, and a limit below 1 refuses every manifest.
    if (manifestSize < 1 || limits.maxManifestBytes < 1 || limits.maxManifestBytes < manifestSize)
        return fail ("ONNX stem model manifest exceeds the configured resource budget");
    if (isCancelRequested (limits.cancel))
        return fail ("canceled before ONNX stem model manifest parse");

    juce::MemoryBlock manifestBytes;
    juce::String readError;
    // The size above was measured before this read, so the cap is handed over again.
    if (! manifest.readAll (manifestBytes, limits.maxManifestBytes, readError))
        return fail ("ONNX stem model manifest exceeds the configured resource budget");
    juce::var json;
    juce::String jsonError;
    if (! boundedJson::parseBytes (static_cast<const char*> (manifestBytes.getData()), manifestBytes.getSize(), json, jsonError))
        return fail ("malformed ONNX stem model manifest JSON");
    if (json.getDynamicObject() == nullptr)
        return fail ("ONNX stem model manifest must be a JSON object");
    // Checked before any other field, since the rest of the parser assumes this one layout.
    if (readManifestString (json, "schema") != kOnnxStemManifestSchema)
        return fail ("unsupported ONNX stem model manifest schema");

    OnnxStemModelManifest m;
    m.provenancePackId = readManifestString (json, "provenance_pack_id");
    m.modelId = readManifestString (json, "model_id");
    m.modelName = readManifestString (json, "model_name");
    m.modelVersion = readManifestString (json, "model_version");
    m.sourceUrl = readManifestString (json, "source_url");
    m.localProvenance = readManifestString (json, "local_provenance");
    m.evaluationStatus = readManifestString (json, "evaluation_status");
    m.evaluationRationale = readManifestString (json, "evaluation_rationale");
    m.sourceEvidence = readManifestString (json, "source_evidence");
    m.licenseEvidence = readManifestString (json, "license_evidence");
    m.hashEvidence = readManifestString (json, "hash_evidence");
    m.licenseId = readManifestString (json, "license_id");
    m.licenseName = readManifestString (json, "license_name");
    const auto modelShaText = readManifestString (json, "model_sha256");
    const auto modelFileText = readManifestString (json, "model_file");
    // These seven texts are required, and an overlong one counts as missing. The pack id, the
    // evaluation texts and the evidence texts may be empty. The hash and file texts are judged
    // further down with their own messages.
    if (m.modelId.isEmpty() || m.modelName.isEmpty() || m.modelVersion.isEmpty() || m.sourceUrl.isEmpty()
        || m.localProvenance.isEmpty() || m.licenseId.isEmpty() || m.licenseName.isEmpty())
        return fail ("ONNX stem model manifest is missing required provenance fields");

    // All five flags must be spelled out; a missing one is an error and is never taken as true or
    // false.
    if (! readManifestBool (json, "redistribution_allowed", m.redistributionAllowed)
        || ! readManifestBool (json, "commercial_use_allowed", m.commercialUseAllowed)
        || ! readManifestBool (json, "research_only", m.researchOnly)
        || ! readManifestBool (json, "noncommercial_only", m.noncommercialOnly)
        || ! readManifestBool (json, "gpl_family", m.gplFamily))
        return fail ("ONNX stem model manifest license flags are missing or invalid");
    if (! onnxStemManifest::readOptionalBool (json, "local_operator_approved", m.localOperatorApproved))
        return fail ("ONNX stem model manifest local admission approval is invalid");

    if (! m.redistributionAllowed)
        return fail ("ONNX stem model license does not allow redistribution");
    if (! m.commercialUseAllowed)
        return fail ("ONNX stem model license does not allow commercial use");
    if (m.researchOnly)
        return fail ("ONNX stem model is research-only");
    if (m.noncommercialOnly)
        return fail ("ONNX stem model is noncommercial-only");
    // The licence id is tested besides the flag, so a manifest with gpl_family false and a
    // copyleft id is still refused.
    if (m.gplFamily || isCopyleftLicenceId (m.licenseId))
        return fail ("ONNX stem model uses a GPL-family license");
    // An id that is not on the list is refused even when every flag is favourable.
    if (! isPermittedModelLicence (m.licenseId))
        return fail ("ONNX stem model license is not in the permitted list");

    if (! isSha256Hex (modelShaText))
        return fail ("ONNX stem model SHA-256 is missing or invalid");
    m.modelSha256 = modelShaText.toLowerCase();

    // Presence is remembered because the count is optional: absent skips the comparison below,
    // while a present 0 is an error.
    const bool modelBytesGiven = onnxStemManifest::find (json, "model_bytes") != nullptr;
    if (modelBytesGiven && ! readPositiveInt64 (json, "model_bytes", m.modelBytes))
        return fail ("ONNX stem model manifest byte count is missing or invalid");

    m.modelFile = resolveModelRelativeFile (manifestFile, modelFileText);
    if (m.modelFile == juce::File())
        return fail ("ONNX stem model file must be relative to its manifest directory");
    // The manifest is tested on its own because it does not lie on the way from its directory to
    // the model file.
    if (manifestFile.isSymbolicLink() || hasReparsePointBetween (manifestFile.getParentDirectory(), m.modelFile))
        return fail ("ONNX stem model file path must not traverse symlinks or junctions");
    if (! m.modelFile.existsAsFile())
        return fail ("ONNX stem model file is missing");
    if (! m.modelFile.getFileExtension().equalsIgnoreCase (".onnx"))
        return fail ("ONNX stem model file must use the .onnx extension");
    // This one measurement serves the limit, the comparison with model_bytes and the admission.
    const auto modelSize = m.modelFile.getSize();
    if (modelSize < 1 || limits.maxModelBytes < 1 || limits.maxModelBytes < modelSize)
        return fail ("ONNX stem model file exceeds the configured resource budget");
    if (modelBytesGiven && m.modelBytes != modelSize)
        return fail ("ONNX stem model byte count mismatch");

    // With verification off the parse can still succeed, but the admission is marked unverified
    // and revalidateAtLoadBoundary refuses it.
    if (limits.verifyHashes)
    {
        if (isCancelRequested (limits.cancel))
            return fail ("canceled before ONNX stem model SHA-256 validation");
        bool canceled = false;
        const auto digest = sha256OfFileHex (m.modelFile, limits.cancel, canceled);
        if (canceled)
            return fail ("canceled during ONNX stem model SHA-256 validation");
        if (digest.isEmpty() || digest != m.modelSha256)
            return fail ("ONNX stem model SHA-256 mismatch");
    }

    // An empty text means success; any other text is passed on unchanged.
    const auto blobError = parseExternalDataBlobs (json, manifestFile, limits, m.externalDataBlobs);
    if (blobError.isNotEmpty())
        return fail (blobError);

    if (! readPositiveInt (json, "expected_sample_rate", m.expectedSampleRate)
        || ! readPositiveInt (json, "expected_channels", m.expectedChannels))
        return fail ("ONNX stem model manifest has invalid input shape");

    using onnxStemManifest::readOptionalBool;
    using onnxStemManifest::readOptionalPositiveInt;
    // Absent keys keep the manifest structure's defaults; a present key of the wrong type or range
    // fails the parse.
    if (! readOptionalPositiveInt (json, "input_tensor_rank", m.inputTensorRank)
        || ! readOptionalBool (json, "input_tensor_dynamic_batch", m.inputDynamicBatch)
        || ! readOptionalBool (json, "input_tensor_dynamic_channels", m.inputDynamicChannels)
        || ! readOptionalBool (json, "input_tensor_dynamic_frames", m.inputDynamicFrames)
        || ! readOptionalPositiveInt (json, "output_tensor_rank", m.outputTensorRank)
        || ! readOptionalStringList (json, "expected_output_tensor_names", m.expectedOutputTensorNames)
        || ! readOptionalPositiveInt (json, "spectrogram_channels", m.spectrogramChannels)
        || ! readOptionalPositiveInt (json, "spectrogram_frequency_bins", m.spectrogramFrequencyBins)
        || ! readOptionalPositiveInt (json, "spectrogram_time_bins", m.spectrogramTimeBins))
        return fail ("ONNX stem model manifest has invalid tensor contract metadata");

    m.runtimeContract = readManifestString (json, "runtime_contract");
    // A manifest that names no contract is treated as a waveform model.
    if (m.runtimeContract.isEmpty())
        m.runtimeContract = kOnnxStemWaveformContract;
    m.inputTensorName = readManifestString (json, "input_tensor_name");

    const auto* stems = onnxStemManifest::find (json, "expected_output_stems");
    if (stems == nullptr || ! stems->isArray())
        return fail ("ONNX stem model manifest expected_output_stems must be an array");
    // Order is kept, since the load boundary compares the requested stems with this list position
    // by position. An empty array passes the loop and is left to the list check below.
    for (const auto& entry : *stems->getArray())
    {
        if (! entry.isString())
            return fail ("ONNX stem model manifest expected_output_stems entries must be strings");
        const auto text = entry.toString().trim();
        if (text.isEmpty() || text.length() > onnxStemManifest::kMaxTextLength)
            return fail ("ONNX stem model manifest expected_output_stems entries are invalid");
        m.expectedOutputStems.add (text);
    }
    if (! isSupportedStemOutputList (m.expectedOutputStems, allowTwoStemOutput))
        return fail ("ONNX stem model manifest has unsupported output stem list");

    OnnxStemModelLoadResult result;
    result.ok = true;
    // The admission has to be built before m is moved from, or it would copy emptied fields.
    // Getting here with verifyHashes on means the digests matched, so the flag can stand for the
    // result.
    result.admission = buildOnnxStemModelAdmission (manifestFile, m, modelSize, limits.verifyHashes);
    result.manifest = std::move (m);
    return result;
}

// Uses the default limits, so this form has no caller-supplied cancel token.
OnnxStemModelLoadResult parseOnnxStemModelManifest (const juce::File& manifestFile, bool allowTwoStemOutput)
{
    return parseOnnxStemModelManifest (manifestFile, OnnxStemModelLimits {}, allowTwoStemOutput);
}

// Two-stem models are not accepted through this form; callers that want them must ask explicitly.
OnnxStemModelLoadResult parseOnnxStemModelManifest (const juce::File& manifestFile)
{
    return parseOnnxStemModelManifest (manifestFile, OnnxStemModelLimits {}, false);
}
} // namespace plinova
