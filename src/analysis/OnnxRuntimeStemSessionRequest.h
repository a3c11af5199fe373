#pragma once

#include "analysis/IngestAnalysisTypes.h"
#include "analysis/OnnxStemInferenceRequest.h"

namespace plinova
{
// What a loader is given: the admitted model and the stems asked of it. Before
// a session is created the files are checked again against the admission, so a
// model swapped, grown or re-pointed since its manifest passed is never loaded.
struct OnnxRuntimeStemSessionRequest
{
    OnnxStemModelAdmission model;
    juce::StringArray requestedStems;

    static OnnxRuntimeStemSessionRequest from (const OnnxStemInferenceRequest& request);

    // Identity, size, a fresh SHA-256 and then the external data inspection.
    bool revalidateAtLoadBoundary (juce::String& error, const IngestAnalysisCancel& cancel) const;
    // The external data the model file names must be exactly the manifest's blobs.
    bool inspectExternalData (juce::String& error, const IngestAnalysisCancel& cancel) const;
};

bool revalidateExternalDataBlob (const OnnxRuntimeStemSessionRequest& request, const OnnxStemExternalDataBlob& blob,
                                 juce::String& error, const IngestAnalysisCancel& cancel);
// A relative path of plain names (no drive, no colon, no empty, "." or ".." piece).
bool isSafeExternalDataLocation (const juce::String& text);
// True when the way from the target up to the root is unsafe: a symbolic link on
// it, the root never met, or either empty. The root itself is not examined.
bool traversesLinkBetween (const juce::File& root, const juce::File& target);
bool hasModelIdentityPath (const OnnxRuntimeStemSessionRequest& request);
// The first blob whose path, with forward slashes, equals the location.
const OnnxStemExternalDataBlob* findBlobForLocation (const juce::Array<OnnxStemExternalDataBlob>& blobs,
                                                     const juce::String& location);
} // namespace plinova
