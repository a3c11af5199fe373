// The UVR MDX adapter and the waveform stem session against fake execution
// sessions, on small generated WAV sources.

#include <gtest/gtest.h>

#include "analysis/OnnxStemProvenancePack.h"
#include "analysis/UvrMdxInference.h"
#include "analysis/WaveformStemSession.h"
#include "common/AudioFixtures.h"
#include "common/TestSupport.h"
#include "engine/ProgramAudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

namespace plinova
{
namespace
{
// A band-limited stereo signal (two partials per channel, far below Nyquist).
float stemSourceSample (int channel, int64_t frame, float gain)
{
    // Time is counted at 44100 Hz whatever rate the file is written with, so a 48 kHz file from
    // the writer below holds the same sample values and differs in its header only.
    const double t = (double) frame / 44100.0;
    const double a = channel == 0 ? 220.0 : 330.0;
    // The two partials add up to at most 0.5 times the gain: the default gain of 1 stays well
    // below full scale, and a gain of 4 can reach 2.0. The channel number also shifts the second
    // partial by one radian, so swapped channels would not compare equal.
    return (float) (gain * (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * a * t)
                            + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 1234.5 * t + channel)));
}

// Writes a 32-bit float WAV; answers the planar samples written.
std::vector<float> writeStemSource (const juce::File& file, int64_t frames, int channels = 2, double rate = 44100.0,
                                    float gain = 1.0f)
{
    // Planar means one whole channel after the other: with 1000 frames, frame 5 of channel 1 lies
    // at index 1 * 1000 + 5 = 1005. The tests index the result the same way.
    std::vector<float> planar ((size_t) (frames * channels));
    juce::AudioBuffer<float> buffer (channels, (int) frames);
    for (int c = 0; c < channels; ++c)
        for (int64_t j = 0; j < frames; ++j)
        {
            const float s = stemSourceSample (c, j, gain);
            buffer.setSample (c, (int) j, s);
            planar[(size_t) (c * frames + j)] = s;
        }
    // A JUCE file output stream opens an existing file at its end, so an old file of this name has
    // to go first or the new WAV would be appended to it.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when it is destroyed at the end of
    // this function, so the file is ready to read once the function has returned. At 32 bits JUCE
    // writes floats, which keeps values beyond 1.0 unclipped.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, (int) frames);
    return planar;
}

// The default element type 1 is the one the contract checks accept; the contract test sets 11 to
// have a tensor of doubles refused. A dimension of -1 stands for a dynamic one.
OnnxRuntimeStemTensorInfo tensorInfo (const char* name, std::vector<int64_t> dims, int32_t type = 1)
{
    return { name, type, std::move (dims) };
}

OnnxStemInferenceRequest mdxRequest (const juce::File& source, int64_t frames)
{
    // Builds the request that is admitted to run: the pack id and the localAdmission flag are both
    // needed for that. The refusal tests start from this request and change what they are about,
    // so a new mandatory field belongs here.
    OnnxStemInferenceRequest r;
    auto& m = r.model;
    m.provenancePackId = kUvrMdxAdapterLocalAdmissionPackId;
    m.localAdmission = true;
    m.runtimeContract = kUvrMdxSpectrogramContract;
    m.inputTensorName = "input";
    m.inputTensorRank = 4;
    m.outputTensorRank = 4;
    m.expectedOutputTensorNames = { "output" };
    m.expectedOutputStems = { "vocals", "instrumental" };
    m.spectrogramChannels = 4;
    m.spectrogramFrequencyBins = 2048;
    m.spectrogramTimeBins = 256;
    r.source = source;
    r.requestedStems = m.expectedOutputStems;
    r.sampleRate = 44100;
    r.channels = 2;
    // The adapter takes this as an upper bound on the source length: a file one frame longer than
    // the request says is refused.
    r.frames = frames;
    return r;
}

// An execution session whose answers a test chooses.
struct FakeExecutionSession final : OnnxRuntimeStemExecutionSession
{
    OnnxRuntimeStemContract contract;
    // Has to be set before run is called, since calling an empty std::function throws. The return
    // value becomes the result of run, so an answer can also stand for a failed execution.
    std::function<bool (const OnnxRuntimeStemInputTensor&, std::vector<OnnxRuntimeStemOutputTensor>&)> answer;
    int runs = 0;
    // Starts true and is cleared for good by the first input sample that is not zero. It is also
    // true when nothing ran, so a test has to check the run count along with it.
    bool allZeroInput = true;

    bool inspectContract (OnnxRuntimeStemContract& out, juce::String&, const IngestAnalysisCancel&) override
    {
        out = contract;
        return true;
    }

    bool run (const OnnxRuntimeStemInputTensor& input, std::vector<OnnxRuntimeStemOutputTensor>& outputs,
              juce::String&, const IngestAnalysisCancel&) override
    {
        ++runs;
        for (const float s : input.samples)
            allZeroInput = allZeroInput && s == 0.0f;
        return answer (input, outputs);
    }

    // Builds a session with the contract the MDX adapter expects and applies map to each value of
    // the spectrum it is handed. The identity makes the vocals equal the source, and a map to zero
    // leaves all of the source to the instrumental. With an empty map only the contract is usable,
    // because a run would call the empty function.
    static std::shared_ptr<FakeExecutionSession> mdx (std::function<float (float)> map)
    {
        auto s = std::make_shared<FakeExecutionSession>();
        // The batch dimension is dynamic and the other three are fixed. The contract check accepts
        // -1 in the first place but refuses it for the time bins.
        s->contract.inputs = { tensorInfo ("input", { -1, 4, 2048, 256 }) };
        s->contract.outputs = { tensorInfo ("output", { -1, 4, 2048, 256 }) };
        s->answer = [map] (const OnnxRuntimeStemInputTensor& in, std::vector<OnnxRuntimeStemOutputTensor>& out)
        {
            // The shape is copied from the input and not from the contract: a run output has to
            // state its real batch size, and one that still says -1 is refused.
            OnnxRuntimeStemOutputTensor o { "output", in.channels, in.frames, in.shape, in.samples };
            for (auto& v : o.samples)
                v = map (v);
            out.push_back (std::move (o));
            return true;
        };
        return s;
    }
};

UvrMdxModelCallback callbackOf (FakeExecutionSession& session)
{
    // The callback holds a reference, so the session has to outlive it. Going through run, and not
    // straight to answer, keeps the run count and the silence flag correct for the processor tests
    // too.
    return [&session] (const OnnxRuntimeStemInputTensor& in, std::vector<OnnxRuntimeStemOutputTensor>& out,
                       juce::String& error, const IngestAnalysisCancel& cancel) { return session.run (in, out, error, cancel); };
}

int countFiles (const juce::File& folder)
{
    // A folder that was never created counts as empty, so a refusal passes whether it came before
    // or after the staging folder was made. The count goes into subfolders and includes
    // directories, so a leftover empty directory fails the test as well.
    return folder.isDirectory() ? folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) : 0;
}

// The model reads an unscaled, Hann-windowed spectrum: a cosine of amplitude A
// on bin k, in a frame that lies wholly inside the window, shows A * N / 4 on
// bin k and -A * N / 8 on each neighbour, all real. The way back is scaled by
// 1 / N and gives the window's middle back.
TEST (UvrMdxSpectrogram, ForwardIsUnscaledAndInverseRestoresTheWindow)
{
    // A small transform keeps the expected numbers easy to work out. With 128 bins for an FFT of
    // 256, the bins run from 0 to 127 and the Nyquist bin 128 is left out.
    UvrMdxProcessorConfig config;
    config.fftSize = 256;
    config.hop = 64;
    config.frequencyBins = 128;
    config.timeBins = 16;
    const int N = config.fftSize;
    const int frames = config.timeBins;
    const auto W = (size_t) config.windowLength();
    // Bin 8 of 256 has a period of 32 samples, and the hop of 64 is two whole periods. Each frame
    // inside the window therefore sees the cosine at the same phase, and the expected values do
    // not depend on the frame.
    const int k = 8;
    const float amplitude = 0.5f;
    std::vector<float> left (W), right (W);
    for (size_t i = 0; i < W; ++i)
    {
        left[i] = amplitude * (float) std::cos (2.0 * juce::MathConstants<double>::pi * k * (double) i / N);
        // This sine is not tied to a bin and differs from the left channel, so the round trip also
        // covers a spectrum spread over many bins and would show mixed-up channels.
        right[i] = 0.25f * (float) std::sin (0.0713 * (double) i);
    }

    UvrMdxSpectrogram transform (config);
    OnnxRuntimeStemInputTensor input;
    juce::String error;
    ASSERT_TRUE (transform.forwardChunk (left, right, input, error)) << error;
    ASSERT_EQ (input.shape, (std::vector<int64_t> { 1, 4, config.frequencyBins, frames }));
    const size_t layer = (size_t) config.frequencyBins * (size_t) frames;
    // The tensor is stored layer by layer, then bin by bin, with the frames of a bin next to each
    // other. With 128 bins and 16 frames, layer 1, bin 8, frame 2 is at 1 * 2048 + 8 * 16 + 2 =
    // 2178.
    const auto at = [&] (int layerIndex, int bin, int frame)
    { return input.samples[(size_t) layerIndex * layer + (size_t) bin * (size_t) frames + (size_t) frame]; };
    // With amplitude 0.5 and N = 256 the peak is 32 and its neighbours are -16; the tolerance is
    // 0.128. A transform scaled by 1 / N would miss these values by far.
    const float tolerance = 1e-3f * amplitude * (float) N;
    for (int t = 2; t < frames - 2; ++t) // frames 2..13 start at a whole period and end inside
    {
        SCOPED_TRACE (t);
        EXPECT_NEAR (at (0, k, t), amplitude * (float) N / 4.0f, tolerance);
        EXPECT_NEAR (at (0, k - 1, t), -amplitude * (float) N / 8.0f, tolerance);
        EXPECT_NEAR (at (0, k + 1, t), -amplitude * (float) N / 8.0f, tolerance);
        // These are bins 0, 6, 10, 24 and 127: the Hann window spreads a cosine on a bin to the
        // direct neighbours only, so the bins two away must already be empty.
        for (int bin : { 0, k - 2, k + 2, 3 * k, config.frequencyBins - 1 })
            EXPECT_NEAR (at (0, bin, t), 0.0f, tolerance);
        // Layer 1 holds the imaginary part of the left channel, which vanishes for a cosine that
        // starts at phase zero. A frame starting at the wrong sample would show up here.
        for (int bin : { k - 1, k, k + 1 })
            EXPECT_NEAR (at (1, bin, t), 0.0f, tolerance);
    }

    // Passing the forward spectrum on untouched plays the part of an identity model, so the
    // inverse has to undo the forward transform alone.
    OnnxRuntimeStemOutputTensor output { "output", input.channels, input.frames, input.shape, input.samples };
    std::vector<float> backLeft, backRight;
    ASSERT_TRUE (transform.inverseChunk (output, backLeft, backRight, error)) << error;
    ASSERT_EQ ((int64_t) backLeft.size(), config.generatedLength());
    ASSERT_EQ (backRight.size(), backLeft.size());
    float worst = 0.0f;
    for (size_t j = 0; j < backLeft.size(); ++j)
    {
        // The inverse gives back only the part of the window that starts half an FFT in: sample 0
        // of the result belongs to input sample 128.
        worst = std::max (worst, std::abs (backLeft[j] - left[j + (size_t) N / 2]));
        worst = std::max (worst, std::abs (backRight[j] - right[j + (size_t) N / 2]));
    }
    EXPECT_LT (worst, 1e-3f); // the zero-padded edge frames lose a little with their Nyquist bin
}

TEST (UvrMdxInference, IdentityModelGivesTheSourceAsVocals)
{
    test::TempFolder temp;
    const auto source = temp.file ("source.wav");
    // The length is 1324000 frames, 1000 more than twice 661500, which is 15 seconds at 44100 Hz.
    // The run count below expects two chunks, so this tail must not get a chunk of its own.
    const int64_t L = 2 * 661500 + 1000;
    const auto planar = writeStemSource (source, L);

    auto session = FakeExecutionSession::mdx ([] (float v) { return v; });
    uint64_t reported = 0;
    const auto staging = temp.file ("stems");
    juce::String error;
    ASSERT_TRUE (runUvrMdxInference (*session, mdxRequest (source, L), staging, error, {},
                                     [&reported] (uint64_t n) { reported = n; })) << error;
    EXPECT_EQ (reported, 0u); // nothing near full scale: the reporter is not called
    EXPECT_EQ (session->runs, 6); // two chunks of three windows

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (staging.getChildFile ("vocals.wav")), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, L);
    juce::AudioBuffer<float> vocals (2, (int) L);
    ASSERT_TRUE (reader->read (&vocals, 0, (int) L, 0, true, true));
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int64_t j = 0; j < L; ++j)
            worst = std::max (worst, std::abs (vocals.getSample (c, (int) j) - planar[(size_t) (c * L + j)]));
    // The vocals went through a forward and an inverse transform, so they can match the source
    // only within rounding. The loop covers the whole file, so a gap or jump where windows or
    // chunks meet fails here too.
    EXPECT_LT (worst, 1e-4f);
    EXPECT_TRUE (staging.getChildFile ("instrumental.wav").existsAsFile());
}

TEST (UvrMdxInference, ZeroModelLeavesTheSourceAsInstrumental)
{
    test::TempFolder temp;
    const auto source = temp.file ("source.wav");
    const int64_t L = 257024; // a whole number of generated windows: one window of zeros more
    const auto planar = writeStemSource (source, L, 2, 44100.0, 4.0f); // above full scale

    auto session = FakeExecutionSession::mdx ([] (float) { return 0.0f; });
    UvrMdxProcessorConfig config;
    // The limit equals the length of the file, so this also shows that a source of exactly the
    // permitted length is accepted.
    config.frameLimit = L;
    UvrMdxSeparation result;
    juce::String error;
    ASSERT_TRUE (processUvrMdx (config, source, callbackOf (*session), result, error, {})) << error;
    EXPECT_EQ (session->runs, 2);
    ASSERT_EQ (result.instrumental.samples.size(), planar.size());
    // The comparison is bit for bit: subtracting silent vocals must not alter one sample. As the
    // source exceeds 1.0 in places, clipping or rescaling on the way would fail here. It relies on
    // both sides storing one whole channel after the other.
    EXPECT_EQ (std::memcmp (result.instrumental.samples.data(), planar.data(), planar.size() * sizeof (float)), 0);
    EXPECT_EQ (result.vocals.shape, (std::vector<int64_t> { 1, 2, L }));
    uint64_t loud = 0;
    // Samples are counted per channel, and exactly 1.0 counts as a risk. The silent vocals add
    // nothing, so the expected number comes from the source alone.
    for (const float s : planar)
        loud += std::abs (s) >= 1.0f ? 1u : 0u;
    // Without this the comparison below could hold trivially, with zero on both sides.
    EXPECT_GT (loud, 0u);
    EXPECT_EQ (result.fullScaleRiskCount, loud); // counted, published unchanged
}

TEST (UvrMdxInference, RefusalsPublishNothing)
{
    test::TempFolder temp;
    const auto source = temp.file ("source.wav");
    const int64_t L = 5000;
    writeStemSource (source, L);
    const auto staging = temp.file ("stems");

    // A NaN vocal spectrum, through the processor and through the adapter.
    auto nan = FakeExecutionSession::mdx ([] (float) { return std::numeric_limits<float>::quiet_NaN(); });
    UvrMdxProcessorConfig config;
    config.frameLimit = L;
    UvrMdxSeparation result;
    juce::String error;
    // The processor and the adapter each look for non-finite values. Called directly, the
    // processor finds them itself and leaves the result without vocals; through the adapter, the
    // check of the run output comes first, hence the different message.
    EXPECT_FALSE (processUvrMdx (config, source, callbackOf (*nan), result, error, {}));
    EXPECT_EQ (error.toStdString(), "UVR MDX output tensor contains non-finite samples");
    EXPECT_TRUE (result.vocals.samples.empty());
    EXPECT_FALSE (runUvrMdxInference (*nan, mdxRequest (source, L), staging, error, {}, {}));
    EXPECT_EQ (error.toStdString(), "UVR MDX adapter Run output contains non-finite samples");
    EXPECT_EQ (countFiles (staging), 0);

    // A model not admitted proves its contract on silence once, then is refused.
    for (auto* packId : { "plinova.uvr-mdxnet-9482.mdx-adapter-eval.v1", kUvrMdxAdapterLocalAdmissionPackId })
    {
        SCOPED_TRACE (packId);
        auto probe = FakeExecutionSession::mdx ([] (float v) { return v; });
        auto request = mdxRequest (source, L);
        request.model.provenancePackId = packId;
        // The flag is set to the opposite of what the pack id would need: the evaluation id comes
        // with the flag on, the admission id with the flag off. Each case thus meets one of the
        // two conditions, which shows that neither is enough alone.
        request.model.localAdmission = juce::String (packId) != kUvrMdxAdapterLocalAdmissionPackId;
        EXPECT_FALSE (runUvrMdxInference (*probe, request, staging, error, {}, {}));
        EXPECT_EQ (error.toStdString(), "UVR MDX adapter contract proven but inference is not admitted");
        // One run on all zeros means the model was tried without the samples of the source
        // reaching it. Both lines are needed, because the silence flag is also true if nothing
        // ran.
        EXPECT_EQ (probe->runs, 1);
        EXPECT_TRUE (probe->allZeroInput);
        EXPECT_EQ (countFiles (staging), 0);
    }

    auto identity = FakeExecutionSession::mdx ([] (float v) { return v; });
    auto fourStems = mdxRequest (source, L);
    // The model and the request name the same four stems, so it is not a mismatch between them
    // that is refused but the stem set itself.
    fourStems.model.expectedOutputStems = fourStems.requestedStems = { "vocals", "drums", "bass", "other" };
    EXPECT_FALSE (runUvrMdxInference (*identity, fourStems, staging, error, {}, {}));
    EXPECT_EQ (error.toStdString(), "UVR MDX admitted inference requires vocals and instrumental stems");

    // The file holds 5000 frames and the request allows 4999, so one frame too many is enough for
    // a refusal.
    EXPECT_FALSE (runUvrMdxInference (*identity, mdxRequest (source, L - 1), staging, error, {}, {}));
    EXPECT_EQ (error.toStdString(), "UVR MDX source exceeds the bounded frame budget");
    // The cancel callback answers true from its first call on, so the run stops before the source
    // is looked at.
    EXPECT_FALSE (runUvrMdxInference (*identity, mdxRequest (source, L), staging, error, [] { return true; }, {}));
    EXPECT_EQ (error.toStdString(), "canceled before UVR MDX source validation");
    // The three refusals above share this staging folder, so one count covers them together.
    EXPECT_EQ (countFiles (staging), 0);
}

TEST (UvrMdxInference, SourceChecks)
{
    test::TempFolder temp;
    const struct { const char* label; int channels; double rate; const char* error; } cases[] = {
        { "mono", 1, 44100.0, "UVR MDX source must be stereo" },
        { "48 kHz", 2, 48000.0, "UVR MDX source must be 44100 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto source = temp.file (juce::String (c.label) + ".wav");
        // At 100 frames the file is within the frame limit set below, which leaves the channel
        // count or the rate as the reason for the refusal.
        writeStemSource (source, 100, c.channels, c.rate);
        auto session = FakeExecutionSession::mdx ([] (float v) { return v; });
        UvrMdxProcessorConfig config;
        config.frameLimit = 100;
        UvrMdxSeparation result;
        juce::String error;
        EXPECT_FALSE (processUvrMdx (config, source, callbackOf (*session), result, error, {}));
        EXPECT_EQ (error.toStdString(), c.error);
        // The source is checked before the model is used, so a refused file costs no inference.
        EXPECT_EQ (session->runs, 0);
    }

    // 20 bytes per channel and frame must fit the budget.
    const auto source = temp.file ("budget.wav");
    writeStemSource (source, 1000);
    auto session = FakeExecutionSession::mdx ([] (float v) { return v; });
    UvrMdxProcessorConfig config;
    config.frameLimit = 1000;
    // 2 channels * 20 bytes * 1000 frames are 40000 bytes, and the budget of 39999 is one short.
    // The frame limit equals the length of the file, so it is not the check that refuses.
    config.memoryBudget = 2 * 20 * 1000 - 1;
    UvrMdxSeparation result;
    juce::String error;
    EXPECT_FALSE (processUvrMdx (config, source, callbackOf (*session), result, error, {}));
    EXPECT_EQ (error.toStdString(), "UVR MDX source exceeds the bounded memory budget");
}

// The separation reads its source through the framework's basic formats only,
// each as the program reads it: an M4A is refused, and a FLAC or MP3 file
// gives the samples the program's own reader gives (for an MP3 file, not
// JUCE's reader, which takes the encoder's information frame for audio).
TEST (UvrMdxInference, ReadsFlacAndMp3AsTheProgramDoesAndNoAac)
{
    if (! test::ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg not installed";
    test::TempFolder temp;
    const auto wav = temp.file ("source.wav");
    writeStemSource (wav, 44100);
    const struct { const char* name; juce::StringArray codec; bool read; } cases[] = {
        { "source.flac", { "-c:a", "flac" }, true },
        { "source.mp3", { "-c:a", "libmp3lame", "-b:a", "192k" }, true },
        { "source.m4a", { "-c:a", "aac", "-b:a", "192k" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = temp.file (c.name);
        // ffmpeg applies options to the file named after them, so the codec options have to stand
        // between the input and the output path.
        juce::StringArray args { "-i", wav.getFullPathName() };
        args.addArray (c.codec);
        args.add (source.getFullPathName());
        ASSERT_TRUE (test::runFfmpeg (args));

        auto session = FakeExecutionSession::mdx ([] (float) { return 0.0f; });
        UvrMdxProcessorConfig config;
        // Ten seconds for a source of one second: an MP3 file can decode to more frames than were
        // encoded, because the encoder pads, and the limit should not get in the way.
        config.frameLimit = 10 * 44100;
        UvrMdxSeparation result;
        juce::String error;
        const bool separated = processUvrMdx (config, source, callbackOf (*session), result, error, {});
        if (! c.read)
        {
            // The M4A file itself was encoded without error, as asserted above, so the refusal
            // comes from the formats the separation accepts, and it comes before the model runs.
            EXPECT_FALSE (separated);
            EXPECT_EQ (error.toStdString(), "could not decode UVR MDX source audio");
            EXPECT_EQ (session->runs, 0);
            continue;
        }
        ASSERT_TRUE (separated) << error;

        // What the program's reader gives, all of it: with a model that finds
        // no vocals, the instrumental is the source as read.
        auto formats = makeProgramAudioFormatManager();
        auto reader = createReaderForAudioFile (*formats, source);
        ASSERT_NE (reader, nullptr);
        const auto frames = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> read (2, frames);
        ASSERT_TRUE (reader->read (&read, 0, frames, 0, true, true));
        // The lengths have to agree before the loop below indexes the instrumental with the frame
        // count of the other reader.
        ASSERT_EQ (result.instrumental.shape, (std::vector<int64_t> { 1, 2, frames }));
        int differing = 0;
        // The samples must be exactly equal. Counting the differences gives one failure message
        // with a number instead of one for each of tens of thousands of samples.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                differing += result.instrumental.samples[(size_t) ch * (size_t) frames + (size_t) i] != read.getSample (ch, i) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

TEST (UvrMdxInference, ContractAndRunOutputChecks)
{
    // The contract and output checks work on descriptions and tensors alone, so the request needs
    // no source file.
    const auto base = mdxRequest ({}, 1);
    using R = OnnxStemInferenceRequest;
    using C = OnnxRuntimeStemContract;
    // Each row changes one thing in a matching pair of request and contract and names the message
    // it must give. The first row changes nothing and proves that the pair is accepted, without
    // which the other rows would show little. An empty message means success.
    const struct { const char* label; std::function<void (R&, C&)> edit; const char* error; } cases[] = {
        { "matching", [] (R&, C&) {}, "" },
        { "waveform contract", [] (R& r, C&) { r.model.runtimeContract = kOnnxStemWaveformContract; }, "UVR MDX adapter identity is missing or unsupported" },
        { "external data", [] (R& r, C&) { OnnxStemExternalDataBlob blob; blob.path = "a.bin"; r.model.externalDataBlobs.add (blob); }, "UVR MDX adapter candidate must not use external data" },
        { "stems reversed", [] (R& r, C&) { r.requestedStems = { "instrumental", "vocals" }; }, "UVR MDX adapter request stems do not match the validated identity" },
        { "two inputs", [] (R&, C& c) { c.inputs.push_back (c.inputs[0]); }, "UVR MDX adapter session must expose exactly one input tensor" },
        { "input named mix", [] (R&, C& c) { c.inputs[0].name = "mix"; }, "UVR MDX input tensor name does not match the UVR MDX contract" },
        { "input of doubles", [] (R&, C& c) { c.inputs[0].elementType = 11; }, "UVR MDX input tensor element type is unsupported" },
        { "input of rank 3", [] (R&, C& c) { c.inputs[0].dimensions = { 1, 4, 2048 }; }, "UVR MDX input tensor rank is unsupported" },
        { "dynamic time bins", [] (R&, C& c) { c.inputs[0].dimensions[3] = -1; }, "UVR MDX input tensor dimensions do not match the UVR MDX contract" },
        { "no output", [] (R&, C& c) { c.outputs.clear(); }, "UVR MDX adapter session output count must be the single model output" },
        { "batch of two out", [] (R&, C& c) { c.outputs[0].dimensions[0] = 2; }, "UVR MDX output tensor dimensions do not match the UVR MDX contract" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto request = base;
        // Only the contract is copied out of the fake here. It is made anew for each row, as is
        // the request, so that an edit does not carry over to the next one.
        auto contract = FakeExecutionSession::mdx ({})->contract;
        c.edit (request, contract);
        juce::String error;
        EXPECT_EQ (checkUvrMdxContract (contract, request, error), std::string (c.error).empty());
        EXPECT_EQ (error.toStdString(), std::string (c.error));
    }

    const size_t full = 4 * 2048 * 256;
    // The channel and frame fields stay at matching values whatever the shape, count or name, so a
    // row is refused for the one thing it changes.
    const auto output = [] (std::vector<int64_t> shape, size_t count, const char* name = "output")
    {
        return std::vector<OnnxRuntimeStemOutputTensor> { { name, 4, 2048 * 256, std::move (shape), std::vector<float> (count) } };
    };
    // A complete output has 4 * 2048 * 256 = 2097152 samples, and the short row has one less. The
    // row with -1 as batch is refused although the contract may declare it, because no sample
    // count can be worked out from a negative dimension.
    const struct { const char* label; std::vector<OnnxRuntimeStemOutputTensor> outputs; const char* error; } runs[] = {
        { "complete", output ({ 1, 4, 2048, 256 }, full), "" },
        { "dynamic batch", output ({ -1, 4, 2048, 256 }, full), "UVR MDX adapter Run output sample count would overflow" },
        { "short", output ({ 1, 4, 2048, 256 }, full - 1), "UVR MDX adapter Run output sample count is truncated" },
        { "misnamed", output ({ 1, 4, 2048, 256 }, full, "vocals"), "UVR MDX adapter Run output name does not match the validated identity" },
        { "none", {}, "UVR MDX adapter Run output count must be the single model output" },
    };
    for (const auto& r : runs)
    {
        SCOPED_TRACE (r.label);
        juce::String error;
        EXPECT_EQ (validateUvrMdxRunOutputs (r.outputs, base, error), std::string (r.error).empty());
        EXPECT_EQ (error.toStdString(), std::string (r.error));
    }
}

// A waveform model: four stems, each a copy of the input.
std::shared_ptr<FakeExecutionSession> waveformModel (std::function<void (std::vector<OnnxRuntimeStemOutputTensor>&)> spoil = {})
{
    auto s = std::make_shared<FakeExecutionSession>();
    // All three input dimensions are dynamic, while the outputs fix a batch of one and two
    // channels. The table of cases below edits these to reach the individual checks.
    s->contract.inputs = { tensorInfo ("mix", { -1, -1, -1 }) };
    for (auto* stem : { "vocals", "drums", "bass", "other" })
        s->contract.outputs.push_back (tensorInfo (stem, { 1, 2, -1 }));
    // The lambda lives on in the session after this function has returned, so spoil is captured by
    // value. It is applied once all four stems are in place: index 0 is the vocals, 1 the drums, 2
    // the bass and 3 the other stem.
    s->answer = [spoil] (const OnnxRuntimeStemInputTensor& in, std::vector<OnnxRuntimeStemOutputTensor>& out)
    {
        for (auto* stem : { "vocals", "drums", "bass", "other" })
            out.push_back ({ stem, in.channels, in.frames, {}, in.samples });
        if (spoil)
            spoil (out);
        return true;
    };
    return s;
}

OnnxStemInferenceRequest waveformRequest (const juce::File& source, int64_t frames)
{
    // The expected tensor names stay unset, and the outputs then have to carry the names of the
    // stems. A case below sets names that differ from the stems and is refused.
    OnnxStemInferenceRequest r;
    r.model.runtimeContract = kOnnxStemWaveformContract;
    r.model.expectedOutputStems = { "vocals", "drums", "bass", "other" };
    r.source = source;
    r.requestedStems = r.model.expectedOutputStems;
    r.sampleRate = 44100;
    r.channels = 2;
    r.frames = frames;
    return r;
}

// A 16-bit stereo WAV of `frames` frames of silence, written as a header and
// a sparse file.
void writeOversizeHeader (const juce::File& file, uint32_t frames)
{
    juce::MemoryOutputStream out;
    // Two channels of 16 bits make 4 bytes per frame: 50000000 frames are 200000000 bytes, which
    // still fits both the 32-bit size fields and the conversion to int.
    const uint32_t dataBytes = frames * 4;
    out.write ("RIFF", 4);
    // The RIFF size counts what follows this field: 36 bytes of header and the data. JUCE writes
    // these integers in little-endian order, as WAV requires.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    // The sample rate is followed by the bytes per second, 44100 * 4 = 176400, the bytes per frame
    // and the bits per sample. These have to agree with each other for the header to be
    // consistent.
    out.writeInt (44100);
    out.writeInt (44100 * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    out.writeRepeatedByte (0, 64);
    // This replaces the whole file, so a second call with fewer frames leaves nothing of the
    // first. It has to come before the truncate call, which then extends the file to 44 +
    // 200000000 bytes for 50000000 frames.
    file.replaceWithData (out.getData(), out.getDataSize());
    // The file holds the data its header announces (sparse: it costs no disk
    // space), so the length is what the header says.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (44 + (uint64_t) dataBytes)), 0);
}

TEST (WaveformStemSession, RunsAndRefusals)
{
    test::TempFolder temp;
    const auto source = temp.file ("source.wav");
    // Being a constant known at compile time, this can be used in the lambdas of the table without
    // a capture.
    const int64_t frames = 1000;
    writeStemSource (source, frames);

    using R = OnnxStemInferenceRequest;
    // The row with three channels also makes the channel dimension of the outputs dynamic, so that
    // the fixed 2 there does not stand in the way of the source check it is meant to reach. A null
    // message marks the canceled row, and an empty one marks success.
    const struct { const char* label; std::function<void (R&)> editRequest; std::function<void (std::vector<OnnxRuntimeStemOutputTensor>&)> spoil;
                   std::function<void (FakeExecutionSession&)> editModel; const char* error; } cases[] = {
        { "waveform stems", {}, {}, {}, "" },
        { "unknown runtime contract runs as waveform", [] (R& r) { r.model.runtimeContract = "vendor.contract.v9"; }, {}, {}, "" },
        { "input named otherwise", {}, {}, [] (FakeExecutionSession& s) { s.contract.inputs[0].name = "audio"; },
          "ONNX Runtime stem input tensor name does not match the stem contract" },
        { "input rank 4", {}, {}, [] (FakeExecutionSession& s) { s.contract.inputs[0].dimensions = { 1, 2, -1, 1 }; },
          "ONNX Runtime stem input tensor rank is unsupported" },
        { "three channels", [] (R& r) { r.channels = 3; }, {}, [] (FakeExecutionSession& s) { for (auto& o : s.contract.outputs) o.dimensions[1] = -1; },
          "ONNX Runtime stem source channel count is unsupported" },
        { "stem names other than outputs", [] (R& r) { r.model.expectedOutputTensorNames = { "v", "d", "b", "o" }; }, {}, {},
          "ONNX Runtime stem tensor outputs do not match the validated stems" },
        { "longer source", [] (R& r) { r.frames = frames - 1; }, {}, {},
          "ONNX Runtime stem source exact length changed before tensor binding" },
        { "one NaN", {}, [] (std::vector<OnnxRuntimeStemOutputTensor>& out) { out[2].samples[7] = std::numeric_limits<float>::quiet_NaN(); }, {},
          "ONNX Runtime stem inference output contains non-finite samples" },
        { "short output", {}, [] (std::vector<OnnxRuntimeStemOutputTensor>& out) { out[1].samples.pop_back(); }, {},
          "ONNX Runtime stem inference output sample count is truncated" },
        { "outputs reordered", {}, [] (std::vector<OnnxRuntimeStemOutputTensor>& out) { std::swap (out[0], out[1]); }, {},
          "ONNX Runtime stem inference output name does not match the validated stems" },
        { "canceled", [] (R&) {}, {}, {}, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto model = waveformModel (c.spoil);
        // Rows leave out the edits they do not need. An empty std::function tests as false, and
        // calling it would throw.
        if (c.editModel)
            c.editModel (*model);
        auto request = waveformRequest (source, frames);
        if (c.editRequest)
            c.editRequest (request);
        auto session = makeLoadedOnnxRuntimeStemSession (model, {});
        // The position of the row in the table names its folder, so files published by a
        // successful row are not counted for another.
        const auto staging = temp.file (juce::String ("stems-") + juce::String (&c - cases));
        juce::String error;
        const std::string expected = c.error != nullptr ? c.error : "canceled before ONNX Runtime stem contract inspection";
        const bool ok = session->run (request, staging, error, c.error != nullptr ? IngestAnalysisCancel {} : [] { return true; });
        EXPECT_EQ (error.toStdString(), expected);
        EXPECT_EQ (ok, expected.empty());
        // A successful run publishes one file for each of the four stems; a refused one leaves
        // nothing, even if the model had already run, as in the rows that spoil its output.
        EXPECT_EQ (countFiles (staging), ok ? 4 : 0);
    }

    juce::String error;
    // Making a session from a null execution session is allowed; the failure is reported when it
    // is run.
    auto empty = makeLoadedOnnxRuntimeStemSession (nullptr, {});
    EXPECT_FALSE (empty->run (waveformRequest (source, frames), temp.file ("none"), error, {}));
    EXPECT_EQ (error.toStdString(), "ONNX Runtime stem execution session is not configured");

    // A spectrogram request goes to the MDX adapter.
    auto mdx = FakeExecutionSession::mdx ([] (float v) { return v; });
    auto request = mdxRequest (source, frames);
    // With the flag off the adapter gives its own refusal, and that message proves which path the
    // request took. The choice follows the runtime contract: an unknown one, as in the table
    // above, runs as waveform.
    request.model.localAdmission = false;
    EXPECT_FALSE (makeLoadedOnnxRuntimeStemSession (mdx, {})->run (request, temp.file ("mdx"), error, {}));
    EXPECT_EQ (error.toStdString(), "UVR MDX adapter contract proven but inference is not admitted");
}

TEST (WaveformStemSession, OversizeSourceIsRefusedBeforeAllocating)
{
    test::TempFolder temp;
    const auto source = temp.file ("huge.wav");
    const uint32_t frames = 50000000; // two float copies of 2 x 50 M samples: 800 MB
    writeOversizeHeader (source, frames);
    // The request states the same length as the header, so the check for an exact length does not
    // refuse before the size check does.
    auto request = waveformRequest (source, frames);
    OnnxRuntimeStemInputTensor input;
    juce::String error;
    EXPECT_FALSE (bindWaveformInputTensor (request, input, error, {}));
    EXPECT_EQ (error.toStdString(), "ONNX Runtime stem tensor allocation would overflow");
    EXPECT_TRUE (input.samples.empty());

    // Within the budget the same header reaches the decode.
    const uint32_t fits = 40000000;
    writeOversizeHeader (source, fits);
    request.frames = fits;
    // The text of the refusal above must be gone, or the last check could fail on the old message.
    error.clear();
    // The return value is left aside: what counts is that the size check is not the one that
    // answers.
    bindWaveformInputTensor (request, input, error, {});
    EXPECT_NE (error.toStdString(), "ONNX Runtime stem tensor allocation would overflow");
}

TEST (WaveformStemSession, SampleHelpers)
{
    EXPECT_TRUE (isFiniteSample (0.0f));
    // The largest and the smallest magnitudes a float can hold are finite too, so the check must
    // not treat extreme values as errors.
    EXPECT_TRUE (isFiniteSample (-std::numeric_limits<float>::max()));
    EXPECT_TRUE (isFiniteSample (std::numeric_limits<float>::denorm_min()));
    EXPECT_FALSE (isFiniteSample (std::numeric_limits<float>::infinity()));
    EXPECT_FALSE (isFiniteSample (-std::numeric_limits<float>::infinity()));
    EXPECT_FALSE (isFiniteSample (std::numeric_limits<float>::quiet_NaN()));

    uint64_t count = 0;
    EXPECT_TRUE (checkedSampleCount (2, 10, count));
    EXPECT_EQ (count, 20u);
    // Zero channels and a negative frame count are refused, not turned into a count. In the last
    // case, three times the largest int64_t is about 2.8e19, beyond the 1.8e19 an unsigned 64-bit
    // count can hold.
    EXPECT_FALSE (checkedSampleCount (0, 10, count));
    EXPECT_FALSE (checkedSampleCount (2, -1, count));
    EXPECT_FALSE (checkedSampleCount (std::numeric_limits<int64_t>::max(), 3, count));

    // 1 counts as a power of two, being 2 to the power 0. Zero needs its own case, since the usual
    // bit test n & (n - 1) gives 0 for it as well.
    EXPECT_TRUE (isPowerOfTwoSize (1));
    EXPECT_TRUE (isPowerOfTwoSize (4096));
    EXPECT_FALSE (isPowerOfTwoSize (0));
    EXPECT_FALSE (isPowerOfTwoSize (4095));
    // The order is the exponent: 4096 is 2 to the power 12, and a size of 1 has order 0.
    EXPECT_EQ (fftOrderFor (4096), 12);
    EXPECT_EQ (fftOrderFor (1), 0);
}
} // namespace
} // namespace plinova
