/*
 * Checks, just before a model would be loaded, that the files on disk still match the admission
 * built from the manifest. revalidateAtLoadBoundary tests the model itself and then hands over to
 * inspectExternalData, which scans the model's bytes for external file names and has each matching
 * blob revalidated. The first failed test fills the caller's error text and ends the whole run
 * with false. Cheap tests come before hashing, and cancellation is polled around the slow steps.
 */
#include "analysis/OnnxRuntimeStemSessionRequest.h"

#include "analysis/OnnxExternalDataScan.h"
#include "analysis/OnnxStemModelPaths.h"
#include "platform/MappedRegularFile.h"

namespace plinova
{
namespace onnxLoadBoundary
{
// Returns false in every case, so a check can set its text and leave in one statement.
bool failWith (juce::String& error, const char* text)
{
    error = text;
    return false;
}
} // namespace onnxLoadBoundary

OnnxRuntimeStemSessionRequest OnnxRuntimeStemSessionRequest::from (const OnnxStemInferenceRequest& request)
{
    OnnxRuntimeStemSessionRequest result;
    result.model = request.model;
    result.requestedStems = request.requestedStems;
    return result;
}

bool OnnxRuntimeStemSessionRequest::revalidateAtLoadBoundary (juce::String& error, const IngestAnalysisCancel& cancel) const
{
    using onnxLoadBoundary::failWith;
    // Later steps rely on these fields: the size and digest comparisons mean nothing against an
    // empty hash or a byte count of zero.
    if (model.modelId.isEmpty() || model.modelSha256.isEmpty() || model.modelBytes <= 0
        || model.expectedOutputStems.isEmpty() || ! hasModelIdentityPath (*this))
        return failWith (error, "ONNX Runtime stem model identity is missing");
    // An admission parsed with hash verification turned off stops here, even if its file would
    // match.
    if (! model.sha256Verified)
        return failWith (error, "ONNX Runtime stem model identity is not verified");
    if (! isSha256Hex (model.modelSha256))
        return failWith (error, "ONNX Runtime stem model identity SHA-256 is invalid");
    if (! model.modelFile.existsAsFile())
        return failWith (error, "ONNX Runtime stem model file is missing at load boundary");
    if (model.modelFile.getSize() != model.modelBytes)
        return failWith (error, "ONNX Runtime stem model size changed before load");
    // The lists are compared element by element, so order and case count: "vocals, drums" does not
    // match "drums, vocals".
    if (requestedStems != model.expectedOutputStems)
        return failWith (error, "ONNX Runtime stem request does not match validated model outputs");
    if (isCancelRequested (cancel))
        return failWith (error, "canceled before ONNX Runtime stem model SHA-256 revalidation");
    // The digest is compared as plain text, which relies on the lower-case form the manifest
    // parser stores. An empty digest counts as a mismatch.
    const auto digest = sha256OfFileHex (model.modelFile);
    if (digest.isEmpty() || digest != model.modelSha256)
        return failWith (error, "ONNX Runtime stem model SHA-256 mismatch at load boundary");
    // The hash call above gets no cancel token, so a cancel made while it runs is first noticed
    // here.
    if (isCancelRequested (cancel))
        return failWith (error, "canceled after ONNX Runtime stem model SHA-256 revalidation");
    return inspectExternalData (error, cancel);
}

bool OnnxRuntimeStemSessionRequest::inspectExternalData (juce::String& error, const IngestAnalysisCancel& cancel) const
{
    using onnxLoadBoundary::failWith;
    if (isCancelRequested (cancel))
        return failWith (error, "canceled before ONNX Runtime stem external-data inspection");

    juce::StringArray locations;
    {
        // This block ends the mapping's lifetime before any blob is hashed; locations holds its
        // own strings and outlives it.
        juce::String unreadable;
        const MappedRegularFile mapped (model.modelFile, unreadable);
        if (mapped.data() == nullptr || mapped.size() == 0)
            return failWith (error, "ONNX Runtime stem model could not be inspected for external data");
        // The scan writes its own text to error, so none is set here.
        if (! scanExternalDataLocations ((const uint8_t*) mapped.data(), mapped.size(), locations, error))
            return false;
    }

    // With no names in the model, a manifest that still lists blobs is refused too, as the two
    // must agree in both directions.
    if (locations.isEmpty())
    {
        if (! model.externalDataBlobs.isEmpty())
            return failWith (error, "ONNX Runtime stem external data manifest does not match model references");
    }
    else
    {
        // The locations are distinct and each must equal one blob's path, so equal counts make the
        // match one to one. With two locations and three blobs, one blob would be left over, and
        // the request is refused.
        if (locations.size() != model.externalDataBlobs.size())
            return failWith (error, "ONNX Runtime stem model uses manifest-unbound external data");
        for (const auto& location : locations)
        {
            if (! isSafeExternalDataLocation (location))
                return failWith (error, "ONNX Runtime stem external data location is unsafe");
            const auto* blob = findBlobForLocation (model.externalDataBlobs, location);
            if (blob == nullptr)
                return failWith (error, "ONNX Runtime stem model uses manifest-unbound external data");
            if (! revalidateExternalDataBlob (*this, *blob, error, cancel))
                return false;
        }
    }

    if (isCancelRequested (cancel))
        return failWith (error, "canceled after ONNX Runtime stem external-data inspection");
    return true;
}

bool revalidateExternalDataBlob (const OnnxRuntimeStemSessionRequest& request, const OnnxStemExternalDataBlob& blob,
                                 juce::String& error, const IngestAnalysisCancel& cancel)
{
    using onnxLoadBoundary::failWith;
    // Tests the admission's own record before the disk is touched; a blob parsed without hash
    // verification has not had verified set and fails here.
    if (blob.path.isEmpty() || blob.resolvedPath.isEmpty() || blob.file == juce::File() || ! blob.verified
        || ! isSha256Hex (blob.sha256) || blob.bytes <= 0)
        return failWith (error, "ONNX Runtime stem external data identity is missing or unverified");
    if (! isSafeExternalDataLocation (blob.path))
        return failWith (error, "ONNX Runtime stem external data path is unsafe");
    // Both values were taken from the same file object at parse time, so a difference means one
    // was altered since.
    if (blob.resolvedPath != blob.file.getFullPathName())
        return failWith (error, "ONNX Runtime stem external data path changed before load");
    const auto modelDirectory = request.model.modelFile.getParentDirectory();
    // The child test comes first, so the climb to the model directory has an end to reach.
    if (! blob.file.isAChildOf (modelDirectory) || traversesLinkBetween (modelDirectory, blob.file))
        return failWith (error, "ONNX Runtime stem external data path must not traverse symlinks or junctions");
    if (! blob.file.existsAsFile())
        return failWith (error, "ONNX Runtime stem external data blob is missing at load boundary");
    if (blob.file.getSize() != blob.bytes)
        return failWith (error, "ONNX Runtime stem external data blob size changed before load");
    if (isCancelRequested (cancel))
        return failWith (error, "canceled before ONNX Runtime stem external-data SHA-256 revalidation");
    const auto digest = sha256OfFileHex (blob.file);
    if (digest.isEmpty() || digest != blob.sha256)
        return failWith (error, "ONNX Runtime stem external data blob SHA-256 mismatch at load boundary");
    if (isCancelRequested (cancel))
        return failWith (error, "canceled after ONNX Runtime stem external-data SHA-256 revalidation");
    return true;
}

bool isSafeExternalDataLocation (const juce::String& text)
{
    return isSafeModelRelativePath (text);
}

// Climbs from the target one parent at a time. For root /m and target /m/w/a.bin it tests a.bin,
// then w, and stops at /m.
bool traversesLinkBetween (const juce::File& root, const juce::File& target)
{
    if (root == juce::File() || target == juce::File())
        return true;
    auto current = target;
    while (current != root)
    {
        if (current == juce::File() || current.isSymbolicLink())
            return true;
        const auto parent = current.getParentDirectory();
        // A file system root is its own parent; without this test a target outside the root would
        // loop forever.
        if (parent == current)
            return true;
        current = parent;
    }
    return false;
}

// The stored path text must still name the stored file, so an admission with just one of the two
// changed is refused.
bool hasModelIdentityPath (const OnnxRuntimeStemSessionRequest& request)
{
    return request.model.modelPath.isNotEmpty() && request.model.modelFile != juce::File()
        && request.model.modelPath == request.model.modelFile.getFullPathName();
}

// Only the blob's side has its slashes converted, so a location spelled with backslashes finds
// nothing. The pointer refers into the array and is valid as long as the array is unchanged.
const OnnxStemExternalDataBlob* findBlobForLocation (const juce::Array<OnnxStemExternalDataBlob>& blobs,
                                                     const juce::String& location)
{
    for (const auto& blob : blobs)
        if (blob.path.replaceCharacter ('\\', '/') == location)
            return &blob;
    return nullptr;
}
} // namespace plinova
