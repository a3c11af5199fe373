#include "residency/CueDecoder.h"

#include "engine/LoudnessMeter.h"

#include "engine/Mp3ExactLength.h"
#include "engine/MultiChannelLagrangeResampler.h"
#include "engine/ProgramAudioFormats.h"
#include "engine/WholeDecodeLimit.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

namespace plinova
{
namespace
{
constexpr int kTailFrames = 16;
constexpr int kOverviewBinsTarget = 512;

// Frames read from the file at a time by the full decode.
constexpr int kDecodeBlockFrames = 32768;

void setReason (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
}

void setRefusal (HoldRefusal* refusal, HoldRefusal value)
{
    if (refusal != nullptr)
        *refusal = value;
}

// The memory the machine has available now, for a decode given no limit.
uint64_t availableMemoryForDecode()
{
    if (const auto status = readSystemMemoryStatus())
        return status->availableBytes;
    return (uint64_t) juce::SystemStats::getMemorySizeInMegabytes() * 1048576u;
}

juce::String megabytes (uint64_t bytes)
{
    return juce::String ((double) bytes / 1048576.0, 1) + " MB";
}

// The stereo mix of `channels` source channels (at least 1) into left and
// right: left = ch0, right = ch1 (ch0 for mono), each further channel c added
// with gain 0.5 to left (even c) or right (odd c), in channel order.
void mixChannelsToStereo (const float* const* source, int channels, float* left, float* right, int frames)
{
    juce::FloatVectorOperations::copy (left, source[0], frames);
    juce::FloatVectorOperations::copy (right, source[channels > 1 ? 1 : 0], frames);
    for (int c = 2; c < channels; ++c)
        juce::FloatVectorOperations::addWithMultiply (c % 2 == 0 ? left : right, source[c], 0.5f, frames);
}

// Lowers lo to the smallest and raises hi to the largest of x[0 .. count):
// lo = min (lo, x) and hi = max (hi, x) in turn, a sample that is not a
// number changing neither; four lanes at a time.
void binMinAndMax (const float* x, int count, float& lo, float& hi) noexcept
{
    using Lanes = float __attribute__ ((vector_size (16)));
    int i = 0;
    if (count >= 4)
    {
        Lanes low = Lanes {} + lo, high = Lanes {} + hi;
        for (; i + 4 <= count; i += 4)
        {
            Lanes v;
            std::memcpy (&v, x + i, sizeof v);
            low = v < low ? v : low;
            high = high < v ? v : high;
        }
        for (int k = 0; k < 4; ++k)
        {
            lo = std::min (lo, low[k]);
            hi = std::max (hi, high[k]);
        }
    }
    for (; i < count; ++i)
    {
        lo = std::min (lo, x[i]);
        hi = std::max (hi, x[i]);
    }
}

// Reads frames [0, frames) of every source channel in blocks, each mixed down
// to stereo straight into the two pointers destination (count) gives, and
// then handed to sink (count). A reader whose stream ends before its
// announced length lowers that length; the blocks past it are not read (they
// would be silence). False when a read fails.
template <typename Destination, typename Sink>
bool readStereoInBlocks (juce::AudioFormatReader& reader, int64_t frames, Destination&& destination, Sink&& sink,
                         const std::function<bool()>& stop)
{
    const int channels = (int) reader.numChannels;
    const auto announced = reader.lengthInSamples;
    juce::AudioBuffer<float> source (std::max (channels, 1), channels > 2 ? kDecodeBlockFrames : 0);
    for (int64_t start = 0; start < frames; start += kDecodeBlockFrames)
    {
        if (stop && stop())
            return false;
        if (reader.lengthInSamples < announced && reader.lengthInSamples <= start)
            break;
        const int count = (int) std::min<int64_t> (kDecodeBlockFrames, frames - start);
        std::array<float*, 2> stereo = destination (count);
        if (! readStereoBlock (reader, start, count, stereo[0], stereo[1], source))
            return false;
        sink (count);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

bool readStereoBlock (juce::AudioFormatReader& reader, int64_t startFrame, int count, float* left, float* right,
                      juce::AudioBuffer<float>& scratch)
{
    const int channels = (int) reader.numChannels;
    if (count < 1)
        return true;
    if (channels <= 2)
    {
        // One or two channels go straight into the stereo block.
        float* stereo[2] = { left, right };
        if (! reader.read (stereo, std::max (channels, 1), startFrame, count))
            return false;
        if (channels <= 1)
            juce::FloatVectorOperations::copy (right, left, count);
        return true;
    }
    if (scratch.getNumChannels() < channels || scratch.getNumSamples() < count)
        scratch.setSize (channels, std::max (count, scratch.getNumSamples()), false, false, true);
    if (! reader.read (scratch.getArrayOfWritePointers(), channels, startFrame, count))
        return false;
    mixChannelsToStereo (scratch.getArrayOfReadPointers(), channels, left, right, count);
    return true;
}

juce::AudioBuffer<float> mixDownToStereo (const juce::AudioBuffer<float>& source, int frames)
{
    frames = juce::jlimit (0, source.getNumSamples(), frames);
    juce::AudioBuffer<float> stereo (2, frames + kTailFrames);
    stereo.clear();

    const int channels = source.getNumChannels();
    if (channels < 1 || frames < 1)
        return stereo;

    mixChannelsToStereo (source.getArrayOfReadPointers(), channels, stereo.getWritePointer (0), stereo.getWritePointer (1), frames);
    return stereo;
}

juce::AudioBuffer<float> readStereoMix (juce::AudioFormatReader& reader, int64_t startFrame, int64_t frames)
{
    if (frames < 1 || frames > (int64_t) std::numeric_limits<int>::max() - kTailFrames || startFrame < 0)
        return {};

    const int count = (int) frames;
    const int channels = (int) reader.numChannels;

    // One or two channels are read straight into the stereo buffer, which
    // gives the same result as the general mix below with half the memory.
    if (channels <= 2)
    {
        juce::AudioBuffer<float> stereo (2, count + kTailFrames);
        stereo.clear();
        if (channels >= 1)
        {
            if (! reader.read (stereo.getArrayOfWritePointers(), channels, startFrame, count))
                return {};
            if (channels == 1)
                stereo.copyFrom (1, 0, stereo, 0, 0, count);
        }
        return stereo;
    }

    juce::AudioBuffer<float> source (channels, count + kTailFrames);
    source.clear();
    if (! reader.read (source.getArrayOfWritePointers(), channels, startFrame, count))
        return {};

    return mixDownToStereo (source, count);
}

int64_t resampledFrameCount (int64_t frames, double sourceRate, double targetRate)
{
    if (frames <= 0 || sourceRate <= 0.0 || targetRate <= 0.0)
        return 1;

    // frames / (sourceRate / targetRate), written so that whole results such
    // as 441000 frames from 44.1 kHz to 48 kHz stay whole in floating point.
    const double exact = (double) frames * targetRate / sourceRate;
    const auto out = (int64_t) std::floor (exact + 1e-9 * std::max (1.0, exact));
    return std::max<int64_t> (out, 1);
}

juce::AudioBuffer<float> resampleChannels (const juce::AudioBuffer<float>& source,
                                           double sourceRate,
                                           double targetRate,
                                           int outputFrames)
{
    const int channels = source.getNumChannels();
    juce::AudioBuffer<float> out (channels, std::max (outputFrames, 0));
    out.clear();
    if (outputFrames < 1 || channels < 1 || sourceRate <= 0.0 || targetRate <= 0.0)
        return out;

    const double ratio = sourceRate / targetRate;
    const int available = source.getNumSamples();
    for (int ch = 0; ch < channels; ++ch)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.process (ratio, source.getReadPointer (ch), out.getWritePointer (ch), outputFrames, available, 0);
    }
    return out;
}

void computeOverviewPeaks (SampleBuffer& buffer)
{
    buffer.peakMin.clear();
    buffer.peakMax.clear();

    const int frames = buffer.audio.getNumSamples();
    const int channels = buffer.audio.getNumChannels();
    if (frames < 1 || channels < 1)
        return;

    const int bin = std::max (1, frames / kOverviewBinsTarget);
    const int bins = (frames + bin - 1) / bin;
    buffer.peakMin.assign ((size_t) bins, 0.0f);
    buffer.peakMax.assign ((size_t) bins, 0.0f);

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = buffer.audio.getReadPointer (ch);
        for (int b = 0; b < bins; ++b)
        {
            const int start = b * bin;
            const int end = std::min (frames, start + bin);
            float lo = buffer.peakMin[(size_t) b];
            float hi = buffer.peakMax[(size_t) b];
            binMinAndMax (data + start, end - start, lo, hi);
            buffer.peakMin[(size_t) b] = lo;
            buffer.peakMax[(size_t) b] = hi;
        }
    }
}

namespace
{
std::unique_ptr<SampleBuffer> decodeWholeCue (juce::AudioFormatManager& formats,
                                              const juce::File& file,
                                              double targetRate,
                                              juce::String* failureReason,
                                              uint64_t memoryLimitBytes,
                                              HoldRefusal* refusal,
                                              const std::function<bool()>& stop)
{
    bool stopped = false;
    const std::function<bool()> checkStop = [&] { return stopped = stopped || (stop && stop()); };
    if (! (targetRate > 0.0))
    {
        setReason (failureReason, "invalid target rate");
        return nullptr;
    }

    auto reader = createReaderForAudioFile (formats, file, failureReason);
    if (reader == nullptr)
        return nullptr;

    // The exact length never runs past what an uncompressed file holds, so
    // the reading stops at the real end of its data; one whose header
    // announces more was cut short.
    const auto exact = exactLengthForReader (file, *reader);
    const bool measured = exact.status == ExactLength::exact || exact.status == ExactLength::incomplete;
    int64_t frames = measured ? exact.length : reader->lengthInSamples;
    bool incomplete = exact.status == ExactLength::incomplete
                      || (! file.hasFileExtension ("mp3") && frames < reader->lengthInSamples);
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : targetRate;
    if (frames <= 0)
    {
        setReason (failureReason, "no audio frames: " + file.getFullPathName());
        return nullptr;
    }

    if (frames > (int64_t) std::numeric_limits<int>::max() - kTailFrames)
    {
        setReason (failureReason, "audio too long to hold in memory: " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::tooLong);
        return nullptr;
    }

    auto buffer = std::make_unique<SampleBuffer>();
    buffer->sourceFile = file;
    buffer->sampleRate = targetRate;

    // The file is read in blocks straight into the buffer (or, to be
    // resampled, through a small stereo staging buffer), so a decode needs
    // little more memory than its result.
    const bool resample = ! (std::abs (sourceRate - targetRate) < 1.0);
    const int64_t plannedOutput = resample ? resampledFrameCount (frames, sourceRate, targetRate) : frames;
    if (plannedOutput > (int64_t) std::numeric_limits<int>::max())
    {
        setReason (failureReason, "audio too long to hold in memory: " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::tooLong);
        return nullptr;
    }

    // Measured before anything is allocated: the buffer, and the block of
    // source channels a file of more than two is read through.
    const int channels = (int) reader->numChannels;
    const uint64_t neededBytes = (uint64_t) plannedOutput * 2u * sizeof (float)
                                 + (channels > 2 ? (uint64_t) channels * kDecodeBlockFrames * sizeof (float) : 0u);
    // The whole-decode limit first: a file that claims more is refused here,
    // however little it is on the disk; the buffer made below bounds the
    // frames decoded, whatever the file holds past its claim.
    const auto wholeLimit = memoryLimitBytes > 0 ? std::min (memoryLimitBytes, WholeDecodeLimit::bytes()) : WholeDecodeLimit::bytes();
    if (neededBytes > wholeLimit)
    {
        setReason (failureReason, "audio " + WholeDecodeLimit::tooLongText ((double) frames / sourceRate, neededBytes) + ": "
                                      + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::tooLong);
        return nullptr;
    }
    // Then the total all whole decodes hold: the buffer's bytes are reserved
    // before they are allocated, and given back when the buffer is freed.
    const uint64_t bufferBytes = (uint64_t) plannedOutput * 2u * sizeof (float);
    juce::String refusedNow;
    buffer->reservation = WholeDecodeLimit::reserve (bufferBytes, (double) frames / sourceRate, &refusedNow);
    if (! buffer->reservation)
    {
        setReason (failureReason, "audio " + refusedNow + ": " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::notNow);
        return nullptr;
    }
    const uint64_t limitBytes = availableMemoryForDecode();
    if (neededBytes > limitBytes)
    {
        setReason (failureReason, "audio too long to hold in memory (needs " + megabytes (neededBytes) + ", "
                                      + megabytes (limitBytes) + " available): " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::notNow);
        return nullptr;
    }
    auto& audio = buffer->audio;
    audio.setSize (2, (int) plannedOutput, false, false, false);
    if (plannedOutput > 0)
        adviseHugePages (audio.getWritePointer (0), (size_t) (audio.getWritePointer (1) + plannedOutput - audio.getWritePointer (0)) * sizeof (float));

    const auto announced = reader->lengthInSamples;
    bool readOk = true;
    if (! resample)
    {
        int written = 0;
        readOk = readStereoInBlocks (
            *reader, frames,
            [&] (int) { return std::array<float*, 2> { audio.getWritePointer (0, written), audio.getWritePointer (1, written) }; },
            [&] (int count) { written += count; },
            checkStop);
    }
    else
    {
        // The two interpolators run over the stream block by block exactly
        // as over the whole file: each call takes only as many outputs as the
        // staged input covers, and the end of the file is followed by
        // silence.
        const double ratio = sourceRate / targetRate;
        const int margin = 2 * kTailFrames + 4 * (int) std::ceil (ratio) + 8;
        juce::AudioBuffer<float> staging (2, kDecodeBlockFrames + margin);
        staging.clear();
        MultiChannelLagrangeResampler resampler;
        resampler.setChannelCount (2);
        int staged = 0;
        int64_t read = 0;
        int produced = 0;
        const int total = (int) plannedOutput;

        // Room for `frames` more staged frames; grows only when the outputs
        // left are fewer than the staged input covers (near the end).
        auto makeRoom = [&] (int more)
        {
            if (staged + more > staging.getNumSamples())
                staging.setSize (2, staged + more + margin, true, true);
        };
        auto resampleStaged = [&] (int outputs)
        {
            if (outputs < 1)
                return;
            const juce::AudioBuffer<float> input (staging.getArrayOfWritePointers(), 2, staging.getNumSamples());
            float* const out[2] = { audio.getWritePointer (0, produced), audio.getWritePointer (1, produced) };
            juce::AudioBuffer<float> output (out, 2, outputs);
            const int used = std::min (resampler.process (ratio, input, output, outputs), staged);
            produced += outputs;
            staged -= used;
            for (int ch = 0; ch < 2; ++ch)
                std::memmove (staging.getWritePointer (ch), staging.getReadPointer (ch, used), sizeof (float) * (size_t) staged);
        };

        readOk = readStereoInBlocks (
            *reader, frames,
            [&] (int count)
            {
                makeRoom (count);
                return std::array<float*, 2> { staging.getWritePointer (0, staged), staging.getWritePointer (1, staged) };
            },
            [&] (int count)
            {
                staged += count;
                read += count;
                if (read < frames)
                {
                    // Outputs whose interpolation points all lie in the staged
                    // input, with room to spare.
                    const auto fit = (int64_t) std::floor ((double) (staged - 2 * kTailFrames) / ratio) - 1;
                    resampleStaged ((int) std::clamp<int64_t> (fit, 0, total - produced));
                }
            },
            checkStop);

        if (readOk)
        {
            // The end: the rest of the outputs, with silence after the file
            // (the resampler reads up to 16 frames past what it consumes).
            // A stream that ended early leaves fewer outputs to make.
            const bool cutShort = reader->lengthInSamples < announced && reader->lengthInSamples < frames;
            const auto decoded = cutShort ? reader->lengthInSamples : frames;
            const int rest = std::max (0, (int) resampledFrameCount (decoded, sourceRate, targetRate) - produced);
            const int needed = (int) std::ceil ((double) rest * ratio) + 2 * kTailFrames;
            makeRoom (std::max (needed - staged, 0));
            staging.clear (staged, staging.getNumSamples() - staged);
            resampleStaged (rest);
        }
    }

    // A reader whose stream ended before its announced length lowers the
    // length to what it decoded; the rest of the buffer is silence.
    int64_t outputFrames = plannedOutput;
    if (readOk && reader->lengthInSamples < announced && reader->lengthInSamples < frames)
    {
        frames = reader->lengthInSamples;
        incomplete = true;
        outputFrames = resample ? resampledFrameCount (frames, sourceRate, targetRate) : frames;
    }
    reader.reset();

    if (! readOk)
    {
        setReason (failureReason, (stopped ? "decode stopped: " : "audio could not be read: ") + file.getFullPathName());
        return nullptr;
    }
    if (frames <= 0)
    {
        setReason (failureReason, "no audio frames: " + file.getFullPathName());
        return nullptr;
    }
    if (incomplete)
        juce::Logger::writeToLog ("[decode] incomplete file: " + file.getFullPathName() + " (" + juce::String (frames)
                                  + " frames decoded; the file was cut short)");

    // Cut to the frames decoded; the part of the allocation past them was
    // never written, so it holds no memory.
    if (outputFrames < plannedOutput)
        audio.setSize (2, (int) outputFrames, true, false, true);

    buffer->lengthSeconds = (double) outputFrames / targetRate;
    buffer->sourceLengthSeconds = (double) frames / sourceRate;

    computeOverviewPeaks (*buffer);
    buffer->measureLevels();
    return buffer;
}
} // namespace

std::unique_ptr<SampleBuffer> decodeFullBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                double targetRate,
                                                juce::String* failureReason,
                                                uint64_t memoryLimitBytes,
                                                HoldRefusal* refusal,
                                                const std::function<bool()>& stop)
{
    setRefusal (refusal, HoldRefusal::none);
    // The memory measured before the buffer is made may be gone by the time
    // it is (other decodes run at once): a cue that does not fit is refused.
    try
    {
        return decodeWholeCue (formats, file, targetRate, failureReason, memoryLimitBytes, refusal, stop);
    }
    catch (const std::bad_alloc&)
    {
        setReason (failureReason, "audio too long to hold in memory (the memory could not be had): " + file.getFullPathName());
        setRefusal (refusal, HoldRefusal::notNow);
        return nullptr;
    }
}

} // namespace plinova
