#pragma once

#include "analysis/IngestAnalysisTypes.h"
#include "analysis/OnnxStemInferenceRequest.h"

#include <memory>
#include <vector>

namespace plinova
{
struct OnnxRuntimeStemSessionRequest;

// The object chain of the stem back end, from the outside in. Every failure is
// false (or an empty pointer) plus a text; nothing throws.

class OnnxStemInferenceBackend
{
public:
    virtual ~OnnxStemInferenceBackend() = default;
    virtual bool separate (const OnnxStemInferenceRequest& request, const juce::File& stagingDirectory,
                           juce::String& error, const IngestAnalysisCancel& cancel) = 0;
};

// One model loaded and ready to run: from the request's source to stem files
// published in the staging directory.
class OnnxRuntimeStemSession
{
public:
    virtual ~OnnxRuntimeStemSession() = default;
    virtual bool run (const OnnxStemInferenceRequest& request, const juce::File& stagingDirectory,
                      juce::String& error, const IngestAnalysisCancel& cancel) = 0;
};

class OnnxRuntimeStemSessionLoader
{
public:
    virtual ~OnnxRuntimeStemSessionLoader() = default;
    virtual std::shared_ptr<OnnxRuntimeStemSession> load (const OnnxRuntimeStemSessionRequest& request,
                                                          juce::String& error,
                                                          const IngestAnalysisCancel& cancel) = 0;
};

class OnnxRuntimeStemSessionFactory
{
public:
    virtual ~OnnxRuntimeStemSessionFactory() = default;
    virtual std::shared_ptr<OnnxRuntimeStemSession> createSession (const OnnxRuntimeStemSessionRequest& request,
                                                                   juce::String& error,
                                                                   const IngestAnalysisCancel& cancel) = 0;
};

// What a model runtime outside the program provides: one loaded model. Nothing
// in the program implements it. A false with an empty error lets the caller
// supply its own message.
class OnnxRuntimeStemExecutionSession
{
public:
    virtual ~OnnxRuntimeStemExecutionSession() = default;
    virtual bool inspectContract (OnnxRuntimeStemContract& contract, juce::String& error,
                                  const IngestAnalysisCancel& cancel) = 0;
    virtual bool run (const OnnxRuntimeStemInputTensor& input, std::vector<OnnxRuntimeStemOutputTensor>& outputs,
                      juce::String& error, const IngestAnalysisCancel& cancel) = 0;
};

inline constexpr const char* kOnnxStemBackendDisabledText = "ONNX Runtime stem backend is disabled in this build";
} // namespace plinova
