#include "residency/CueDecoder.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace plinova
{
namespace
{
constexpr int kTailFrames = 16;
constexpr int kOverviewBinsTarget = 512;
constexpr double kDefaultLoudnessRate = 48000.0;

void setReason (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
}

float levelDb (double power, double scale)
{
    return power > 0.0 ? (float) std::max (scale * std::log10 (power), (double) kLevelFloorDb) : kLevelFloorDb;
}

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The two K-weighting stages of BS.1770, computed from the rate.
void kWeightingCoefficients (double fs, Biquad& shelf, Biquad& highPass)
{
    {
        const double k = std::tan (juce::MathConstants<double>::pi * 1681.974450955533 / fs);
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan (juce::MathConstants<double>::pi * 38.13547087602444 / fs);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
}

// Direct form I state of one biquad.
struct BiquadState
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (const Biquad& c, double x) noexcept
    {
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Interpolation weights of the three fractional phases 0.25, 0.5, 0.75.
struct TruePeakTaps
{
    double w[3][8] {};

    TruePeakTaps()
    {
        const double phases[3] = { 0.25, 0.5, 0.75 };
        for (int p = 0; p < 3; ++p)
        {
            double sum = 0.0;
            for (int j = 0; j < 8; ++j)
            {
                const double c = phases[p] - (double) (j - 3);
                double weight = 0.0;
                if (std::abs (c) <= 4.0)
                {
                    const double pc = juce::MathConstants<double>::pi * c;
                    const double sinc = std::abs (c) < 1e-9 ? 1.0 : std::sin (pc) / pc;
                    weight = sinc * (0.5 + 0.5 * std::cos (pc / 4.0));
                }
                w[p][j] = weight;
                sum += weight;
            }
            if (std::abs (sum) > 1e-12)
                for (auto& weight : w[p])
                    weight /= sum;
        }
    }
};
} // namespace

// ---------------------------------------------------------------------------

juce::AudioBuffer<float> mixDownToStereo (const juce::AudioBuffer<float>& source, int frames)
{
    frames = juce::jlimit (0, source.getNumSamples(), frames);
    juce::AudioBuffer<float> stereo (2, frames + kTailFrames);
    stereo.clear();

    const int channels = source.getNumChannels();
    if (channels < 1 || frames < 1)
        return stereo;

    stereo.copyFrom (0, 0, source, 0, 0, frames);
    stereo.copyFrom (1, 0, source, channels > 1 ? 1 : 0, 0, frames);

    for (int c = 2; c < channels; ++c)
        stereo.addFrom (c % 2 == 0 ? 0 : 1, 0, source, c, 0, frames, 0.5f);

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
            for (int i = start; i < end; ++i)
            {
                lo = std::min (lo, data[i]);
                hi = std::max (hi, data[i]);
            }
            buffer.peakMin[(size_t) b] = lo;
            buffer.peakMax[(size_t) b] = hi;
        }
    }
}

std::unique_ptr<SampleBuffer> decodeFullBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                double targetRate,
                                                juce::String* failureReason)
{
    if (! (targetRate > 0.0))
    {
        setReason (failureReason, "invalid target rate");
        return nullptr;
    }

    auto reader = createReaderForAudioFile (formats, file, failureReason);
    if (reader == nullptr)
        return nullptr;

    const int64_t frames = exactLengthInSamples (file, *reader);
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : targetRate;
    if (frames <= 0)
    {
        setReason (failureReason, "no audio frames: " + file.getFullPathName());
        return nullptr;
    }

    if (frames > (int64_t) std::numeric_limits<int>::max() - kTailFrames)
    {
        setReason (failureReason, "audio too long to hold in memory: " + file.getFullPathName());
        return nullptr;
    }

    auto stereo = readStereoMix (*reader, 0, frames);
    reader.reset();
    if (stereo.getNumChannels() != 2)
    {
        setReason (failureReason, "audio could not be read: " + file.getFullPathName());
        return nullptr;
    }

    auto buffer = std::make_unique<SampleBuffer>();
    buffer->sourceFile = file;
    buffer->sampleRate = targetRate;

    int64_t outputFrames = frames;
    if (std::abs (sourceRate - targetRate) < 1.0)
    {
        stereo.setSize (2, (int) frames, true, false, true);
        buffer->audio = std::move (stereo);
    }
    else
    {
        outputFrames = resampledFrameCount (frames, sourceRate, targetRate);
        if (outputFrames > (int64_t) std::numeric_limits<int>::max())
        {
            setReason (failureReason, "audio too long to hold in memory: " + file.getFullPathName());
            return nullptr;
        }
        buffer->audio = resampleChannels (stereo, sourceRate, targetRate, (int) outputFrames);
        stereo = {};
    }

    buffer->lengthSeconds = (double) outputFrames / targetRate;
    buffer->sourceLengthSeconds = (double) frames / sourceRate;

    computeOverviewPeaks (*buffer);
    buffer->measureLevels();
    return buffer;
}

// ---------------------------------------------------------------------------

double loudnessFromMeanSquare (double meanSquare)
{
    return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) - 0.691 : -1000.0;
}

double integratedLoudness (const juce::AudioBuffer<float>& audio, double rate, float floor)
{
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (frames < 1 || channels < 1)
        return floor;

    const double fs = rate > 0.0 ? rate : kDefaultLoudnessRate;
    Biquad shelf, highPass;
    kWeightingCoefficients (fs, shelf, highPass);

    const int block = std::max (1, (int) std::lround (0.4 * fs));
    const int hop = std::max (1, (int) std::lround (0.1 * fs));

    std::vector<BiquadState> shelfState ((size_t) channels), highPassState ((size_t) channels);
    std::vector<const float*> data ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        data[(size_t) ch] = audio.getReadPointer (ch);

    std::vector<double> ring ((size_t) block, 0.0);
    std::vector<double> blockPowers;
    blockPowers.reserve ((size_t) (frames / hop + 1));
    double runningSum = 0.0;
    double totalPower = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        double power = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const double y = highPassState[(size_t) ch].process (highPass,
                                                                  shelfState[(size_t) ch].process (shelf, (double) data[(size_t) ch][i]));
            power += y * y;
        }
        totalPower += power;

        auto& slot = ring[(size_t) (i % block)];
        runningSum += power - slot;
        slot = power;

        const int64_t j = (int64_t) i + 1;
        if (j >= block && (j - block) % hop == 0)
            blockPowers.push_back (std::max (0.0, runningSum / block));
    }

    if (blockPowers.empty())
        return std::max (loudnessFromMeanSquare (totalPower / frames), (double) floor);

    double gatedSum = 0.0;
    int64_t gatedCount = 0;
    for (const double p : blockPowers)
        if (loudnessFromMeanSquare (p) >= -70.0)
        {
            gatedSum += p;
            ++gatedCount;
        }

    if (gatedCount == 0)
        return floor;

    const double relativeThreshold = loudnessFromMeanSquare (gatedSum / (double) gatedCount) - 10.0;

    double sum = 0.0;
    int64_t count = 0;
    for (const double p : blockPowers)
    {
        const double l = loudnessFromMeanSquare (p);
        if (l >= -70.0 && l >= relativeThreshold)
        {
            sum += p;
            ++count;
        }
    }

    const double integrated = count > 0 ? loudnessFromMeanSquare (sum / (double) count) : -1000.0;
    return std::max (integrated, (double) floor);
}

double integratedLoudness (const SampleBuffer& buffer, double rate, float floor)
{
    return integratedLoudness (buffer.audio, rate, floor);
}

double estimateTruePeak (const juce::AudioBuffer<float>& audio, float samplePeak)
{
    static const TruePeakTaps taps;

    const int frames = audio.getNumSamples();
    double peak = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* x = audio.getReadPointer (ch);

        // Samples outside the buffer count as 0.
        auto sampleAt = [x, frames] (int index) { return index >= 0 && index < frames ? (double) x[index] : 0.0; };
        auto edgeValue = [&] (int k)
        {
            for (int p = 0; p < 3; ++p)
            {
                double v = 0.0;
                for (int j = 0; j < 8; ++j)
                    v += taps.w[p][j] * sampleAt (k - 3 + j);
                peak = std::max (peak, std::abs (v));
            }
        };

        const int innerStart = std::min (3, frames);
        const int innerEnd = std::max (innerStart, frames - 4);

        for (int k = 0; k < innerStart; ++k)
            edgeValue (k);

        for (int k = innerStart; k < innerEnd; ++k)
        {
            const float* s = x + k - 3;
            for (int p = 0; p < 3; ++p)
            {
                const double* w = taps.w[p];
                const double v = w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3]
                               + w[4] * s[4] + w[5] * s[5] + w[6] * s[6] + w[7] * s[7];
                peak = std::max (peak, std::abs (v));
            }
        }

        for (int k = innerEnd; k < frames; ++k)
            edgeValue (k);
    }

    return std::max (peak, (double) samplePeak);
}

double estimateTruePeak (const SampleBuffer& buffer, float samplePeak)
{
    return estimateTruePeak (buffer.audio, samplePeak);
}

BufferLevels measureBufferLevels (const juce::AudioBuffer<float>& audio, double rate)
{
    BufferLevels levels { kLevelFloorDb, kLevelFloorDb, kLevelFloorDb, kLevelFloorDb };

    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (frames < 1 || channels < 1)
        return levels;

    float peak = 0.0f;
    double sumSquares = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            peak = std::max (peak, std::abs (x[i]));
            sumSquares += (double) x[i] * (double) x[i];
        }
    }

    levels.peakDb = levelDb ((double) peak, 20.0);
    levels.rmsDb = levelDb (sumSquares / ((double) channels * (double) frames), 10.0);
    levels.lufsDb = (float) integratedLoudness (audio, rate > 0.0 ? rate : kDefaultLoudnessRate, kLevelFloorDb);
    levels.truePeakDb = levelDb (estimateTruePeak (audio, peak), 20.0);
    return levels;
}

BufferLevels measureBufferLevels (const SampleBuffer& buffer, double rate)
{
    return measureBufferLevels (buffer.audio, rate);
}
} // namespace plinova
