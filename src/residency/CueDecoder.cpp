#include "residency/CueDecoder.h"

#include "residency/CueStreamDecoder.h"

#include "engine/LoudnessMeter.h"

#include "engine/Mp3ExactLength.h"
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
    juce::AudioBuffer<float> stereo (2, count + kTailFrames);
    stereo.clear();
    juce::AudioBuffer<float> scratch;
    if (reader.numChannels >= 1
        && ! readStereoBlock (reader, startFrame, count, stereo.getWritePointer (0), stereo.getWritePointer (1), scratch))
        return {};
    return stereo;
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
    int64_t frames = exact.counted() ? exact.length : reader->lengthInSamples;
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
    // resampled, through the small stereo staging buffer of CueStreamDecoder),
    // so a decode needs little more memory than its result.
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

    // The file is read, mixed down and resampled block by block straight
    // into the buffer, exactly as a stream of the cue is.
    CueStreamDecoder decoder (std::move (reader), targetRate, 0, frames);
    bool readOk = true;
    int produced = 0;
    while (produced < plannedOutput)
    {
        if (checkStop())
        {
            readOk = false;
            break;
        }
        const int n = decoder.read (audio.getWritePointer (0, produced), audio.getWritePointer (1, produced),
                                    (int) std::min<int64_t> (kDecodeBlockFrames, plannedOutput - produced));
        if (n < 0)
            readOk = false;
        if (n <= 0)
            break;
        produced += n;
    }

    // A reader whose stream ended before its announced length lowered the
    // length to what it decoded; the rest of the buffer (read as silence) is
    // left out.
    int64_t outputFrames = plannedOutput;
    if (readOk && decoder.sourceEnd() < frames)
    {
        frames = decoder.sourceEnd();
        incomplete = true;
        outputFrames = resample ? resampledFrameCount (frames, sourceRate, targetRate) : frames;
    }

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
    // never written, so it holds no memory, and the reservation made for
    // what the file claimed keeps only what the buffer holds.
    if (outputFrames < plannedOutput)
    {
        audio.setSize (2, (int) outputFrames, true, false, true);
        buffer->reservation.shrinkTo ((uint64_t) outputFrames * 2u * sizeof (float));
    }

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
