/*
 * Runs a stem separation model over a whole source file, with checks around the costly steps.
 * run() first sends UVR MDX models down their own path; for the rest it compares the model's
 * tensors with the request, decodes the source into one planar tensor, runs the session, validates
 * what comes back and only then writes the stems. The checks report through a bool and an error
 * text, and run() stops at the first failure. Waveform tensors are laid out as batch, channel,
 * frame, with a batch of one.
 */
#include "analysis/WaveformStemSession.h"

#include "analysis/OnnxStemWriter.h"
#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace plinova
{
namespace waveformStem
{
// Returns false in every case, so a check can set its message and fail in one return statement.
bool failWith (juce::String& error, const juce::String& text)
{
    error = text;
    return false;
}

// True means stop: the message is set only when a cancel has been requested, and any earlier one
// is then replaced.
bool canceled (const IngestAnalysisCancel& cancel, juce::String& error, const char* text)
{
    if (! isCancelRequested (cancel))
        return false;
    error = text;
    return true;
}

class LoadedOnnxRuntimeStemSession final : public OnnxRuntimeStemSession
{
public:
    LoadedOnnxRuntimeStemSession (std::shared_ptr<OnnxRuntimeStemExecutionSession> session, FullScaleRiskReporter reporter)
        : session_ (std::move (session)), reporter_ (std::move (reporter))
    {
    }

    ~LoadedOnnxRuntimeStemSession() override
    {
        reporter_ = nullptr;
        session_.reset();
    }

    bool run (const OnnxStemInferenceRequest& request, const juce::File& stagingDirectory, juce::String& error,
              const IngestAnalysisCancel& cancel) override
    {
        // Tested again between the costly steps; inspection, binding and inference also receive
        // the cancel object themselves.
        if (canceled (cancel, error, "canceled before ONNX Runtime stem contract inspection"))
            return false;
        if (session_ == nullptr)
            return failWith (error, "ONNX Runtime stem execution session is not configured");
        // Branches off before the contract inspection, because the checks below accept only
        // waveform tensors of batch, channels and frames. The reporter is used on this path alone.
        if (usesUvrMdxContract (request))
            return runUvrMdxInference (*session_, request, stagingDirectory, error, cancel, reporter_);

        OnnxRuntimeStemContract contract;
        if (! session_->inspectContract (contract, error, cancel))
        {
            if (error.isEmpty())
                error = "ONNX Runtime stem session contract inspection failed";
            return false;
        }
        // A model that does not fit is refused here, before the source is opened and decoded.
        if (! checkWaveformStemContract (contract, request, error))
            return false;
        if (canceled (cancel, error, "canceled before ONNX Runtime stem tensor allocation"))
            return false;
        OnnxRuntimeStemInputTensor input;
        if (! bindWaveformInputTensor (request, input, error, cancel))
            return false;
        if (canceled (cancel, error, "canceled before ONNX Runtime stem inference"))
            return false;
        std::vector<OnnxRuntimeStemOutputTensor> outputs;
        if (! session_->run (input, outputs, error, cancel))
        {
            if (error.isEmpty())
                error = "ONNX Runtime stem inference failed";
            return false;
        }
        // All outputs are validated before the first stem is written, so a rejected result puts
        // nothing into the staging directory.
        if (! validateWaveformStemOutputs (outputs, request, error))
            return false;
        if (canceled (cancel, error, "canceled after ONNX Runtime stem inference"))
            return false;
        return writeStemOutputs (outputs, request, stagingDirectory, error);
    }

private:
    std::shared_ptr<OnnxRuntimeStemExecutionSession> session_;
    FullScaleRiskReporter reporter_;
};
} // namespace waveformStem

std::shared_ptr<OnnxRuntimeStemSession> makeLoadedOnnxRuntimeStemSession (std::shared_ptr<OnnxRuntimeStemExecutionSession> session,
                                                                          FullScaleRiskReporter reporter)
{
    // An empty reporter is replaced by the log, so the session object does not receive an empty
    // function; a null session is accepted here and reported by run().
    if (! reporter)
        reporter = logFullScaleRiskSamples;
    return std::make_shared<waveformStem::LoadedOnnxRuntimeStemSession> (std::move (session), std::move (reporter));
}

void logFullScaleRiskSamples (uint64_t count)
{
    juce::Logger::writeToLog ("UVR MDX full-scale risk samples: " + juce::String ((juce::uint64) count));
}

bool usesUvrMdxContract (const OnnxStemInferenceRequest& request)
{
    return request.model.runtimeContract == kUvrMdxSpectrogramContract;
}

bool isFiniteSample (float sample)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &sample, sizeof bits);
    // All eight exponent bits set means infinity or NaN. For 1.0 the bits are 0x3f800000, so the
    // masked value differs and the sample is finite.
    return (bits & 0x7f800000u) != 0x7f800000u;
}

bool checkedSampleCount (int64_t channels, int64_t frames, uint64_t& count)
{
    // Refused before the casts: as unsigned, -1 would turn into a huge count.
    if (channels < 1 || frames < 1)
        return false;
    return checkedProduct ((uint64_t) channels, (uint64_t) frames, count);
}

bool checkStemTensorDims (const std::vector<int64_t>& dims, int64_t channels, int64_t frames, const juce::String& label,
                          juce::String& error)
{
    if (dims.size() != 3)
        return waveformStem::failWith (error, label + " tensor rank is unsupported");
    // A dimension of -1 is one the model leaves open. For two channels and 1000 frames, {1, 2,
    // 1000} and {-1, 2, -1} pass, {1, 1, 1000} does not.
    if ((dims[0] != 1 && dims[0] != -1) || (dims[1] != channels && dims[1] != -1) || (dims[2] != frames && dims[2] != -1))
        return waveformStem::failWith (error, label + " tensor dimensions do not match the stem request");
    return true;
}

bool checkStemTensorInfo (const OnnxRuntimeStemTensorInfo& info, const juce::String& expectedName, int32_t rank,
                          int64_t channels, int64_t frames, const juce::String& label, juce::String& error)
{
    if (info.name != expectedName)
        return waveformStem::failWith (error, label + " tensor name does not match the stem contract");
    if (info.elementType != kOnnxTensorElementFloat)
        return waveformStem::failWith (error, label + " tensor element type is unsupported");
    // A rank of 0 or less counts as not given and becomes 3; any other rank than 3 is refused,
    // even when the tensor itself has three dimensions.
    const int32_t effective = rank > 0 ? rank : 3;
    if (effective != 3 || (int64_t) info.dimensions.size() != effective)
        return waveformStem::failWith (error, label + " tensor rank is unsupported");
    return checkStemTensorDims (info.dimensions, channels, frames, label, error);
}

bool checkWaveformStemContract (const OnnxRuntimeStemContract& contract, const OnnxStemInferenceRequest& request,
                                juce::String& error)
{
    using waveformStem::failWith;
    if (request.sampleRate <= 0 || request.channels <= 0 || request.frames <= 0 || request.requestedStems.isEmpty())
        return failWith (error, "ONNX Runtime stem request shape is missing");
    if (contract.inputs.size() != 1)
        return failWith (error, "ONNX Runtime stem session must expose exactly one input tensor");
    const auto& m = request.model;
    const auto inputName = m.inputTensorName.isNotEmpty() ? m.inputTensorName : juce::String ("mix");
    if (! checkStemTensorInfo (contract.inputs[0], inputName, m.inputTensorRank, request.channels, request.frames,
                               "ONNX Runtime stem input", error))
        return false;
    const auto names = m.expectedOutputTensorNames.isEmpty() ? request.requestedStems : m.expectedOutputTensorNames;
    // Order counts as well as spelling, because outputs are paired with stems by position: drums,
    // vocals does not match vocals, drums.
    if (names != request.requestedStems)
        return failWith (error, "ONNX Runtime stem tensor outputs do not match the validated stems");
    if ((int) contract.outputs.size() != names.size())
        return failWith (error, "ONNX Runtime stem session output count does not match the validated stems");
    for (int i = 0; i < names.size(); ++i)
        if (! checkStemTensorInfo (contract.outputs[(size_t) i], names[i], m.outputTensorRank, request.channels,
                                   request.frames, "ONNX Runtime stem output", error))
            return false;
    return true;
}

bool bindWaveformInputTensor (const OnnxStemInferenceRequest& request, OnnxRuntimeStemInputTensor& input,
                              juce::String& error, const IngestAnalysisCancel& cancel)
{
    using waveformStem::failWith;
    const juce::String overflow = "ONNX Runtime stem tensor allocation would overflow";
    if (waveformStem::canceled (cancel, error, "canceled before ONNX Runtime stem tensor allocation"))
        return false;
    if (request.source == juce::File() || ! request.source.existsAsFile())
        return failWith (error, "ONNX Runtime stem source media is missing");
    if (request.channels != 1 && request.channels != 2)
        return failWith (error, "ONNX Runtime stem source channel count is unsupported");
    // The buffer and the reader take int lengths, so a longer source would not survive the casts
    // below.
    if (request.frames < 1 || request.frames > std::numeric_limits<int32_t>::max())
        return failWith (error, "ONNX Runtime stem source frame count is unsupported");

    juce::AudioFormatManager formats;
    registerProgramAudioFormats (formats);
    auto reader = createReaderForAudioFile (formats, request.source);
    if (reader == nullptr)
        return failWith (error, "could not open ONNX Runtime stem source media");
    // The finite test comes first, as casting NaN or infinity to an integer is undefined. The
    // fraction of the rate is dropped in the comparison.
    if (! std::isfinite (reader->sampleRate) || (int64_t) reader->sampleRate != request.sampleRate
        || (int) reader->numChannels != request.channels)
        return failWith (error, "ONNX Runtime stem source metadata changed before tensor binding");
    const auto exact = exactLengthForReader (request.source, *reader);
    // Both the status and the number must agree, because the tensor is sized from request.frames
    // and filled from the source in one read.
    if (exact.status != ExactLength::exact || exact.length != request.frames)
        return failWith (error, "ONNX Runtime stem source exact length changed before tensor binding");

    // The decode buffer and the planar tensor are both held at once: bound
    // them together before allocating either.
    uint64_t count = 0;
    // Two floats per sample take 8 bytes, so 1,000,000 stereo frames need 16,000,000. Dividing the
    // budget avoids an overflow in the multiplication.
    if (! checkedSampleCount (request.channels, request.frames, count)
        || count > (uint64_t) kWaveformStemTensorBudgetBytes / (2 * sizeof (float)))
        return failWith (error, overflow);

    try
    {
        input.sampleRate = request.sampleRate;
        input.channels = request.channels;
        input.frames = request.frames;
        input.shape.clear();
        input.samples.assign ((size_t) count, 0.0f);

        juce::AudioBuffer<float> buffer (request.channels, (int) request.frames);
        if (! reader->read (&buffer, 0, (int) request.frames, 0, true, request.channels == 2))
            return failWith (error, "could not decode ONNX Runtime stem source media");
        // Channels lie one after the other: with 1000 stereo frames the right channel starts at
        // sample 1000.
        for (int c = 0; c < request.channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + request.frames,
                       input.samples.begin() + (std::ptrdiff_t) ((int64_t) c * request.frames));
    }
    catch (const std::bad_alloc&)
    {
        input.samples = {};
        return failWith (error, overflow);
    }
    // A cancel at this point gives false although the tensor is complete; callers must go by the
    // return value.
    return ! waveformStem::canceled (cancel, error, "canceled after ONNX Runtime stem tensor allocation");
}

bool validateWaveformStemOutputs (const std::vector<OnnxRuntimeStemOutputTensor>& outputs,
                                  const OnnxStemInferenceRequest& request, juce::String& error)
{
    using waveformStem::failWith;
    if ((int) outputs.size() != request.requestedStems.size())
        return failWith (error, "ONNX Runtime stem inference output count does not match the validated stems");
    // Derived from the request, not from the output's own fields: 2 channels of 1000 frames need
    // 2000 samples.
    uint64_t count = 0;
    if (! checkedSampleCount (request.channels, request.frames, count))
        return failWith (error, "ONNX Runtime stem output sample count would overflow");
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& out = outputs[i];
        if (out.name != request.requestedStems[(int) i])
            return failWith (error, "ONNX Runtime stem inference output name does not match the validated stems");
        if (out.channels != request.channels || out.frames != request.frames)
            return failWith (error, "ONNX Runtime stem inference output shape does not match the source");
        // The shape fields and the sample vector are separate, so a matching shape alone does not
        // prove that the data is there.
        if ((uint64_t) out.samples.size() != count)
            return failWith (error, "ONNX Runtime stem inference output sample count is truncated");
        // One infinite or NaN sample rejects the whole result, including the stems that passed.
        for (const float s : out.samples)
            if (! isFiniteSample (s))
                return failWith (error, "ONNX Runtime stem inference output contains non-finite samples");
    }
    return true;
}
} // namespace plinova
