/*
 * Separates a stereo file into vocals and a remainder with a spectrogram model. runUvrMdxInference
 * first compares request and session with a fixed contract; a model that is not admitted gets one
 * run on zeros and ends in an error, while an admitted one goes on to processUvrMdx. That function
 * decodes the source, walks it in overlapping chunks, passes each window through forward
 * transform, model and inverse transform, and subtracts the vocals from the source. The two stems
 * then go to writeStemOutputs. Cancellation is polled between the costly steps.
 */
#include "analysis/UvrMdxInference.h"

#include "analysis/OnnxStemProvenancePack.h"
#include "analysis/OnnxStemWriter.h"
#include "engine/ProgramAudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace plinova
{
namespace uvrMdx
{
// Returns false in every case, so a caller can set the text and leave in one statement.
bool failWith (juce::String& error, const juce::String& text)
{
    error = text;
    return false;
}

// Returns true when canceled, the opposite sense of failWith, so callers must turn it into their
// own false. Without a cancel, error is left untouched.
bool canceled (const IngestAnalysisCancel& cancel, juce::String& error, const char* text)
{
    if (! isCancelRequested (cancel))
        return false;
    error = text;
    return true;
}

bool allFinite (const std::vector<float>& samples)
{
    for (const float s : samples)
        if (! std::isfinite (s))
            return false;
    return true;
}
} // namespace uvrMdx

// The factors are taken by value, so a caller may pass the same variable as factor and as product.
// On overflow product keeps its old value; the test for zero guards the division.
bool checkedProduct (uint64_t a, uint64_t b, uint64_t& product)
{
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return false;
    product = a * b;
    return true;
}

bool shapeElementCount (const std::vector<int64_t>& shape, uint64_t& count)
{
    if (shape.empty())
        return false;
    uint64_t total = 1;
    // Rejecting dimensions below 1 comes before the cast, which would turn -1 into a huge unsigned
    // number. A shape of 1 x 4 x 2048 x 256 gives 2097152.
    for (const auto d : shape)
        if (d < 1 || ! checkedProduct (total, (uint64_t) d, total))
            return false;
    count = total;
    return true;
}

std::vector<int64_t> makeUvrMdxShape (const OnnxStemModelAdmission& model)
{
    return { 1, model.spectrogramChannels, model.spectrogramFrequencyBins, model.spectrogramTimeBins };
}

bool checkUvrMdxTensorDims (const std::vector<int64_t>& dims, const OnnxStemInferenceRequest& request,
                            const juce::String& label, juce::String& error)
{
    if (dims.size() != 4)
        return uvrMdx::failWith (error, label + " tensor rank is unsupported");
    const auto& m = request.model;
    // A batch size of -1 is accepted because ONNX Runtime reports a dynamic dimension that way;
    // the other three must match exactly. In a Run output, -1 passes here but is then refused by
    // shapeElementCount.
    if ((dims[0] != 1 && dims[0] != -1) || dims[1] != m.spectrogramChannels || dims[2] != m.spectrogramFrequencyBins
        || dims[3] != m.spectrogramTimeBins)
        return uvrMdx::failWith (error, label + " tensor dimensions do not match the UVR MDX contract");
    return true;
}

bool checkUvrMdxTensorInfo (const OnnxRuntimeStemTensorInfo& info, const juce::String& expectedName,
                            const OnnxStemInferenceRequest& request, const juce::String& label, juce::String& error)
{
    if (info.name != expectedName)
        return uvrMdx::failWith (error, label + " tensor name does not match the UVR MDX contract");
    if (info.elementType != kOnnxTensorElementFloat)
        return uvrMdx::failWith (error, label + " tensor element type is unsupported");
    return checkUvrMdxTensorDims (info.dimensions, request, label, error);
}

bool checkUvrMdxContract (const OnnxRuntimeStemContract& contract, const OnnxStemInferenceRequest& request,
                          juce::String& error)
{
    const auto& m = request.model;
    // Pins the request's model to one exact identity before the session is looked at. The later
    // dimension checks compare against these same model fields, so they rely on the values fixed
    // here.
    if (m.runtimeContract != kUvrMdxSpectrogramContract || m.inputTensorName != "input" || m.inputTensorRank != 4
        || m.outputTensorRank != 4 || m.expectedOutputTensorNames != juce::StringArray ("output")
        || m.expectedOutputStems.isEmpty() || m.spectrogramChannels != 4 || m.spectrogramFrequencyBins != 2048
        || m.spectrogramTimeBins != 256)
        return uvrMdx::failWith (error, "UVR MDX adapter identity is missing or unsupported");
    if (! m.externalDataBlobs.isEmpty())
        return uvrMdx::failWith (error, "UVR MDX adapter candidate must not use external data");
    if (request.requestedStems != m.expectedOutputStems)
        return uvrMdx::failWith (error, "UVR MDX adapter request stems do not match the validated identity");
    // The count is settled before element 0 is read; the outputs are handled the same way below.
    if (contract.inputs.size() != 1)
        return uvrMdx::failWith (error, "UVR MDX adapter session must expose exactly one input tensor");
    if (! checkUvrMdxTensorInfo (contract.inputs[0], "input", request, "UVR MDX input", error))
        return false;
    if (contract.outputs.size() != 1)
        return uvrMdx::failWith (error, "UVR MDX adapter session output count must be the single model output");
    return checkUvrMdxTensorInfo (contract.outputs[0], "output", request, "UVR MDX output", error);
}

// Builds an all-zero input of the contract's shape, which exercises the session without decoding
// any audio.
bool prepareUvrMdxProbeInput (const OnnxStemInferenceRequest& request, OnnxRuntimeStemInputTensor& input,
                              juce::String& error, const IngestAnalysisCancel& cancel)
{
    if (uvrMdx::canceled (cancel, error, "canceled before UVR MDX spectrogram preprocessing"))
        return false;
    const auto shape = makeUvrMdxShape (request.model);
    uint64_t count = 0;
    if (! shapeElementCount (shape, count) || count > (uint64_t) std::numeric_limits<int32_t>::max())
        return uvrMdx::failWith (error, "UVR MDX adapter tensor allocation would overflow");
    input.sampleRate = request.sampleRate;
    input.channels = request.model.spectrogramChannels;
    // Widened to 64 bits before multiplying. This counts one channel only: 2048 * 256 is 524288,
    // while samples holds four times as many values.
    input.frames = (int64_t) request.model.spectrogramFrequencyBins * request.model.spectrogramTimeBins;
    input.shape = shape;
    input.samples.assign ((size_t) count, 0.0f);
    return ! uvrMdx::canceled (cancel, error, "canceled after UVR MDX spectrogram preprocessing");
}

// Goes from cheap to costly: count, name and shape first, then the scan of every sample. The size
// must equal the product of the shape, so code that indexes by shape stays within samples.
bool validateUvrMdxRunOutputs (const std::vector<OnnxRuntimeStemOutputTensor>& outputs,
                               const OnnxStemInferenceRequest& request, juce::String& error)
{
    if (outputs.size() != 1)
        return uvrMdx::failWith (error, "UVR MDX adapter Run output count must be the single model output");
    const auto& out = outputs[0];
    if (request.model.expectedOutputTensorNames.isEmpty() || out.name != request.model.expectedOutputTensorNames[0])
        return uvrMdx::failWith (error, "UVR MDX adapter Run output name does not match the validated identity");
    if (! checkUvrMdxTensorDims (out.shape, request, "UVR MDX Run output", error))
        return false;
    uint64_t count = 0;
    if (! shapeElementCount (out.shape, count))
        return uvrMdx::failWith (error, "UVR MDX adapter Run output sample count would overflow");
    if ((uint64_t) out.samples.size() != count)
        return uvrMdx::failWith (error, "UVR MDX adapter Run output sample count is truncated");
    if (! uvrMdx::allFinite (out.samples))
        return uvrMdx::failWith (error, "UVR MDX adapter Run output contains non-finite samples");
    return true;
}

bool processUvrMdx (const UvrMdxProcessorConfig& config, const juce::File& source, const UvrMdxModelCallback& model,
                    UvrMdxSeparation& result, juce::String& error, const IngestAnalysisCancel& cancel)
{
    using uvrMdx::canceled;
    using uvrMdx::failWith;
    // Cleared at once and filled only at the very end, so a failed or canceled call leaves an
    // empty result.
    result = {};
    if (canceled (cancel, error, "canceled before UVR MDX source validation"))
        return false;
    // generatedLength() must be at least 1 because it is both the divisor in M % G and the step of
    // the window loop.
    if (! isPowerOfTwoSize (config.fftSize) || config.channels != 2 || config.frequencyBins != config.fftSize / 2
        || config.timeBins < 2 || config.hop < 1 || config.chunk < 1 || config.margin < 0
        || config.margin > std::numeric_limits<int32_t>::max() || config.generatedLength() < 1)
        return failWith (error, "UVR MDX processor configuration is unsupported");
    if (! source.existsAsFile() || ! model)
        return failWith (error, "UVR MDX source or model execution callback is unavailable");

    // The framework's basic formats only (no AAC/M4A), each read as the
    // program reads it.
    juce::AudioFormatManager formats;
    registerProgramBasicFormats (formats);
    auto reader = createReaderForAudioFile (formats, source);
    if (reader == nullptr)
        return failWith (error, "could not decode UVR MDX source audio");
    // Nothing here resamples, so a source at another rate is refused rather than converted.
    if ((int64_t) std::llround (reader->sampleRate) != config.sampleRate)
        return failWith (error, "UVR MDX source must be 44100 Hz");
    if ((int) reader->numChannels != config.channels)
        return failWith (error, "UVR MDX source must be stereo");
    const int64_t L = reader->lengthInSamples;
    // The int32_t limit keeps the later casts of L to int exact, as AudioBuffer and the reader
    // count frames in int.
    if (L < 1 || L > config.frameLimit || L > std::numeric_limits<int32_t>::max())
        return failWith (error, "UVR MDX source exceeds the bounded frame budget");
    uint64_t bytes = 0;
    // Charges 20 bytes per channel and frame before the large buffers are allocated: a stereo
    // source of 1000000 frames counts as 40000000 bytes.
    if (! checkedProduct ((uint64_t) config.channels * 20u, (uint64_t) L, bytes) || bytes > (uint64_t) config.memoryBudget)
        return failWith (error, "UVR MDX source exceeds the bounded memory budget");
    if (canceled (cancel, error, "canceled before UVR MDX source decode"))
        return false;

    // The inner block frees the decode buffer once its samples are copied, so it does not take up
    // memory during the chunk loop.
    std::vector<float> sourceSamples[2];
    {
        juce::AudioBuffer<float> buffer (2, (int) L);
        if (! reader->read (&buffer, 0, (int) L, 0, true, true))
            return failWith (error, "could not read UVR MDX source audio");
        for (int c = 0; c < 2; ++c)
            sourceSamples[c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + L);
    }
    reader.reset();
    if (canceled (cancel, error, "canceled after UVR MDX source decode"))
        return false;

    std::vector<float> vocals[2];
    for (auto& v : vocals)
        v.reserve ((size_t) L);

    UvrMdxSpectrogram transform (config);
    const int64_t W = config.windowLength();
    const int64_t G = config.generatedLength();
    const int64_t T = config.trim();
    for (int64_t p = 0;;)
    {
        if (canceled (cancel, error, "canceled between UVR MDX chunks"))
            return false;
        // Each chunk is read with margin extra frames on both sides as context, clipped to the
        // source. With chunk 1000, margin 100 and L 2500, the ranges read are 0 to 1100, 900 to
        // 2100 and 1900 to 2500.
        const int64_t start = std::max<int64_t> (0, p - config.margin);
        const int64_t end = std::min<int64_t> (p + config.chunk + config.margin, L);
        const int64_t M = end - start;
        // Fills M up to a multiple of G, and adds a whole G when M already is one: with G 1000, M
        // 2500 gets 500 and M 2000 gets 1000.
        const int64_t pad = G - (M % G);

        std::vector<float> padded[2];
        for (int c = 0; c < 2; ++c)
        {
            // The audio sits between T zeros on each side. The last window starts at M + pad - G,
            // so the copies below stay in range as long as W is at most G + 2T.
            padded[c].assign ((size_t) (T + M + pad + T), 0.0f);
            std::copy (sourceSamples[c].begin() + start, sourceSamples[c].begin() + end, padded[c].begin() + T);
        }

        std::vector<float> chunkVocals[2];
        // Windows advance by G but are W long, so neighbours overlap when W is larger. Only the
        // inverse transform's output is joined, end to end.
        for (int64_t i = 0; i < M + pad; i += G)
        {
            if (canceled (cancel, error, "canceled before UVR MDX preprocessing"))
                return false;
            std::vector<float> window[2];
            for (int c = 0; c < 2; ++c)
                window[c].assign (padded[c].begin() + i, padded[c].begin() + i + W);
            OnnxRuntimeStemInputTensor input;
            if (! transform.forwardChunk (window[0], window[1], input, error))
                return false;
            if (canceled (cancel, error, "canceled before UVR MDX ORT Run"))
                return false;
            std::vector<OnnxRuntimeStemOutputTensor> outputs;
            if (! model (input, outputs, error, cancel))
            {
                // The callback may fail without a text; this keeps the caller from getting an
                // empty error.
                if (error.isEmpty())
                    error = "UVR MDX ORT Run failed";
                return false;
            }
            if (canceled (cancel, error, "canceled after UVR MDX ORT Run"))
                return false;
            if (outputs.size() != 1)
                return failWith (error, "UVR MDX ORT Run must return exactly one vocal spectrum");
            std::vector<float> left, right;
            if (! transform.inverseChunk (outputs[0], left, right, error))
                return false;
            chunkVocals[0].insert (chunkVocals[0].end(), left.begin(), left.end());
            chunkVocals[1].insert (chunkVocals[1].end(), right.begin(), right.end());
        }

        // Tested before the crop, which copies by offsets up to M and would run past a short
        // result.
        if ((int64_t) chunkVocals[0].size() < M + pad || chunkVocals[0].size() != chunkVocals[1].size())
            return failWith (error, "UVR MDX postprocessing produced incomplete audio");
        // Cuts the context away again, except at the true start and end of the source. In the
        // example of chunk 1000, margin 100 and L 2500, the parts kept are 0 to 1000, 1000 to 2000
        // and 2000 to 2500, which join without gap or overlap.
        const int64_t keepFrom = p == 0 ? 0 : config.margin;
        const int64_t keepTo = end == L ? M : M - config.margin;
        // A middle chunk shorter than two margins would give a reversed range, which insert must
        // not receive.
        if (keepTo < keepFrom)
            return failWith (error, "UVR MDX chunk context crop is invalid");
        for (int c = 0; c < 2; ++c)
            vocals[c].insert (vocals[c].end(), chunkVocals[c].begin() + keepFrom, chunkVocals[c].begin() + keepTo);

        // Stops as soon as a chunk reaches the end, even if its margin got it there: that chunk
        // kept its tail, so another pass would add those frames twice.
        if (end == L)
            break;
        p += config.chunk;
    }

    // A final check on the joins, needed because the loops below index both channels up to L.
    if ((int64_t) vocals[0].size() != L || (int64_t) vocals[1].size() != L)
        return failWith (error, "UVR MDX assembled vocal length does not match the source");

    UvrMdxSeparation separation;
    auto& v = separation.vocals;
    auto& inst = separation.instrumental;
    v.name = "vocals";
    inst.name = "instrumental";
    v.channels = inst.channels = 2;
    v.frames = inst.frames = L;
    v.shape = inst.shape = { 1, 2, L };
    v.samples.resize ((size_t) (2 * L));
    inst.samples.resize ((size_t) (2 * L));
    for (int c = 0; c < 2; ++c)
        for (int64_t j = 0; j < L; ++j)
        {
            const float vocal = vocals[c][(size_t) j];
            // The instrumental is whatever the vocals leave over, so the two stems add up to the
            // source again apart from float rounding.
            const float rest = sourceSamples[c][(size_t) j] - vocal;
            if (! std::isfinite (vocal) || ! std::isfinite (rest))
                return failWith (error, "UVR MDX postprocessing produced non-finite samples");
            // Planar layout, all of channel 0 and then channel 1, as writeStemWav expects it.
            v.samples[(size_t) (c * L + j)] = vocal;
            inst.samples[(size_t) (c * L + j)] = rest;
            // Counts samples at or beyond full scale without changing them. Both stems count, so
            // one position in one channel can add 2.
            separation.fullScaleRiskCount += (std::abs (vocal) >= 1.0f ? 1u : 0u) + (std::abs (rest) >= 1.0f ? 1u : 0u);
        }
    if (canceled (cancel, error, "canceled after UVR MDX postprocessing"))
        return false;
    // Handed over only after the last cancel check; clearing error drops any text left behind by a
    // step that succeeded.
    result = std::move (separation);
    error.clear();
    return true;
}

bool runUvrMdxInference (OnnxRuntimeStemExecutionSession& session, const OnnxStemInferenceRequest& request,
                         const juce::File& outputDirectory, juce::String& error, const IngestAnalysisCancel& cancel,
                         const FullScaleRiskReporter& reporter)
{
    using uvrMdx::canceled;
    using uvrMdx::failWith;
    OnnxRuntimeStemContract contract;
    if (! session.inspectContract (contract, error, cancel))
    {
        if (error.isEmpty())
            error = "UVR MDX adapter session contract inspection failed";
        return false;
    }
    if (! checkUvrMdxContract (contract, request, error))
        return false;

    // Both the pack id and the flag are required; either one alone leads to the probe branch.
    const bool admitted = request.model.provenancePackId == kUvrMdxAdapterLocalAdmissionPackId
                       && request.model.localAdmission;
    if (! admitted)
    {
        OnnxRuntimeStemInputTensor probe;
        if (! prepareUvrMdxProbeInput (request, probe, error, cancel))
            return false;
        if (canceled (cancel, error, "canceled before UVR MDX ORT Run"))
            return false;
        std::vector<OnnxRuntimeStemOutputTensor> outputs;
        if (! session.run (probe, outputs, error, cancel))
        {
            if (error.isEmpty())
                error = "UVR MDX adapter ORT Run failed";
            return false;
        }
        if (canceled (cancel, error, "canceled after UVR MDX ORT Run"))
            return false;
        // This branch returns false even when the probe works. The text tells the cases apart: a
        // valid output gets this message, an invalid one keeps the text set by the validation.
        if (validateUvrMdxRunOutputs (outputs, request, error))
            error = "UVR MDX adapter contract proven but inference is not admitted";
        return false;
    }

    // StringArray compares in order, so the names must come in the same order in which the stems
    // are pushed below.
    if (request.requestedStems != juce::StringArray ({ "vocals", "instrumental" }))
        return failWith (error, "UVR MDX admitted inference requires vocals and instrumental stems");

    UvrMdxProcessorConfig config;
    // The request's frame count becomes the upper limit, so a longer source is refused before it
    // is decoded.
    config.frameLimit = request.frames;
    // Captures by reference, which holds because the callback is used only during the
    // processUvrMdx call below. Each output is validated here before the inverse transform reads
    // it.
    const UvrMdxModelCallback callback = [&session, &request] (const OnnxRuntimeStemInputTensor& input,
                                                                std::vector<OnnxRuntimeStemOutputTensor>& outputs,
                                                                juce::String& runError, const IngestAnalysisCancel& probe)
    {
        if (session.run (input, outputs, runError, probe))
            return validateUvrMdxRunOutputs (outputs, request, runError);
        if (runError.isEmpty())
            runError = "UVR MDX adapter ORT Run failed";
        return false;
    };

    UvrMdxSeparation separation;
    if (! processUvrMdx (config, request.source, callback, separation, error, cancel))
    {
        if (error.isEmpty())
            error = "UVR MDX spectrogram processing failed";
        return false;
    }
    if (canceled (cancel, error, "canceled before UVR MDX stem publication"))
        return false;
    // The reporter is optional and is called before the files are written, so a report does not
    // mean that the stems were published.
    if (separation.fullScaleRiskCount > 0 && reporter)
        reporter (separation.fullScaleRiskCount);

    std::vector<OnnxRuntimeStemOutputTensor> stems;
    // Moved to avoid copying two full-length sample buffers; separation must not be read after
    // this.
    stems.push_back (std::move (separation.vocals));
    stems.push_back (std::move (separation.instrumental));
    return writeStemOutputs (stems, request, outputDirectory, error);
}
} // namespace plinova
