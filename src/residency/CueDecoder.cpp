#include "residency/CueDecoder.h"

#include "engine/LoudnessMeter.h"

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

void setReason (juce::String* reason, const juce::String& text)
{
    if (reason != nullptr)
        *reason = text;
}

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

    const auto exact = exactLengthForReader (file, *reader);
    const bool measured = exact.status == ExactLength::exact || exact.status == ExactLength::incomplete;
    int64_t frames = measured ? exact.length : reader->lengthInSamples;
    bool incomplete = exact.status == ExactLength::incomplete;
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

    const auto announced = reader->lengthInSamples;
    auto stereo = readStereoMix (*reader, 0, frames);

    // A reader whose stream ended before its announced length lowers the
    // length to what it decoded; the rest of the buffer is silence.
    if (stereo.getNumChannels() == 2 && reader->lengthInSamples < announced && reader->lengthInSamples < frames)
    {
        frames = reader->lengthInSamples;
        incomplete = true;
    }
    reader.reset();

    if (stereo.getNumChannels() != 2)
    {
        setReason (failureReason, "audio could not be read: " + file.getFullPathName());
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

} // namespace plinova
