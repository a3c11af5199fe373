#pragma once

#include "analysis/OnnxStemInferenceBackend.h"

namespace plinova
{
// The shipped back end: no model runtime is linked, so it refuses every request.
class OnnxRuntimeStemInferenceBackend final : public OnnxStemInferenceBackend
{
public:
    explicit OnnxRuntimeStemInferenceBackend (std::shared_ptr<OnnxRuntimeStemSessionLoader> loader, bool unused = false);

    bool separate (const OnnxStemInferenceRequest& request, const juce::File& stagingDirectory,
                   juce::String& error, const IngestAnalysisCancel& cancel) override;

private:
    std::shared_ptr<OnnxRuntimeStemSessionLoader> loader_;
};

// The shipped loader: refuses every load without asking its factory.
class OnnxRuntimeStemSessionLoaderAdapter final : public OnnxRuntimeStemSessionLoader
{
public:
    // An empty factory is replaced by the default one.
    OnnxRuntimeStemSessionLoaderAdapter (bool unused, std::shared_ptr<OnnxRuntimeStemSessionFactory> factory);

    std::shared_ptr<OnnxRuntimeStemSession> load (const OnnxRuntimeStemSessionRequest& request, juce::String& error,
                                                  const IngestAnalysisCancel& cancel) override;

    const std::shared_ptr<OnnxRuntimeStemSessionFactory>& factory() const noexcept { return factory_; }

private:
    std::shared_ptr<OnnxRuntimeStemSessionFactory> factory_;
};

std::shared_ptr<OnnxRuntimeStemSessionLoaderAdapter> makeOnnxRuntimeStemSessionLoaderAdapter (bool unused);
} // namespace plinova
