/*
 * Answers each step of the stem back end chain with a refusal: false or an empty pointer, plus a
 * text in error. Backend, loader adapter and default factory each refuse by themselves, so a call
 * to one never reaches the next. Nothing is read from the request or written to the staging
 * directory.
 */
#include "analysis/OnnxRuntimeStemInferenceBackend.h"

namespace plinova
{
namespace onnxStemBackend
{
// The default factory: no runtime to create sessions with.
class DefaultOnnxRuntimeStemSessionFactory final : public OnnxRuntimeStemSessionFactory
{
public:
    std::shared_ptr<OnnxRuntimeStemSession> createSession (const OnnxRuntimeStemSessionRequest&, juce::String& error,
                                                           const IngestAnalysisCancel& cancel) override
    {
        // Cancellation changes the text and not the outcome, so a caller can report a canceled job
        // as such.
        error = isCancelRequested (cancel) ? juce::String ("canceled before ONNX Runtime stem session creation")
                                           : juce::String (kOnnxStemBackendDisabledText);
        return {};
    }
};
} // namespace onnxStemBackend

OnnxRuntimeStemInferenceBackend::OnnxRuntimeStemInferenceBackend (std::shared_ptr<OnnxRuntimeStemSessionLoader> loader, bool)
    : loader_ (std::move (loader))
{
}

bool OnnxRuntimeStemInferenceBackend::separate (const OnnxStemInferenceRequest&, const juce::File&, juce::String& error,
                                                const IngestAnalysisCancel&)
{
    error = kOnnxStemBackendDisabledText;
    return false;
}

// Replacing a null factory here means factory() never returns an empty pointer after construction.
OnnxRuntimeStemSessionLoaderAdapter::OnnxRuntimeStemSessionLoaderAdapter (bool, std::shared_ptr<OnnxRuntimeStemSessionFactory> factory)
    : factory_ (factory != nullptr ? std::move (factory)
                                   : std::make_shared<onnxStemBackend::DefaultOnnxRuntimeStemSessionFactory>())
{
}

std::shared_ptr<OnnxRuntimeStemSession> OnnxRuntimeStemSessionLoaderAdapter::load (const OnnxRuntimeStemSessionRequest&,
                                                                                   juce::String& error,
                                                                                   const IngestAnalysisCancel&)
{
    error = kOnnxStemBackendDisabledText;
    return {};
}

// The null factory makes the constructor install DefaultOnnxRuntimeStemSessionFactory.
std::shared_ptr<OnnxRuntimeStemSessionLoaderAdapter> makeOnnxRuntimeStemSessionLoaderAdapter (bool unused)
{
    return std::make_shared<OnnxRuntimeStemSessionLoaderAdapter> (unused, nullptr);
}
} // namespace plinova
