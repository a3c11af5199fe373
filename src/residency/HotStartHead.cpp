#include "residency/HotStartHead.h"

#include "engine/Mp3ExactLength.h"
#include "engine/ProgramAudioFormats.h"
#include "platform/RegularFile.h"
#include "residency/CueDecoder.h"

#include <algorithm>
#include <cmath>

namespace plinova
{
HeadWindow computeHeadWindow (double rate, int frames, int trimStartMs, int trimEndMs, int maxHeadFrames)
{
    if (rate <= 0.0)
        rate = 48000.0;

    const int64_t start = trimStartMs > 0 ? (int64_t) std::llround (trimStartMs / 1000.0 * rate) : 0;
    const int64_t end = trimEndMs < 0 ? (int64_t) frames : (int64_t) std::llround (trimEndMs / 1000.0 * rate);

    if (start < 0 || start >= (int64_t) frames)
        return {};

    const int64_t length = std::min ({ (int64_t) frames - start, end - start, (int64_t) maxHeadFrames });
    if (length <= 0)
        return {};

    return { true, start, length };
}

std::unique_ptr<SampleBuffer> synthesizeHeadFromFull (const SampleBuffer& full,
                                                      int trimStartMs,
                                                      int trimEndMs,
                                                      int maxHeadFrames)
{
    const auto window = computeHeadWindow (full.sampleRate, full.audio.getNumSamples(), trimStartMs, trimEndMs, maxHeadFrames);
    if (! window.valid || full.audio.getNumChannels() <= 0)
        return nullptr;

    const int channels = full.audio.getNumChannels() < 2 ? 1 : 2;
    const int length = (int) window.length;
    const double rate = full.sampleRate > 0.0 ? full.sampleRate : 48000.0;

    auto head = std::make_unique<SampleBuffer>();
    head->audio.setSize (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        head->audio.copyFrom (ch, 0, full.audio, ch, (int) window.start, length);

    head->isHead = true;
    head->sampleRate = full.sampleRate;
    head->sourceFile = full.sourceFile;
    head->headFrames = length;
    head->lengthSeconds = length / rate;
    head->sourceLengthSeconds = full.sourceLengthSeconds > 0.0 ? full.sourceLengthSeconds : full.lengthSeconds;
    head->headStartFrame = window.start;
    return head;
}

std::unique_ptr<SampleBuffer> decodeHeadBuffer (juce::AudioFormatManager& formats,
                                                const juce::File& file,
                                                double targetRate,
                                                int maxHeadFrames,
                                                int trimStartMs,
                                                int trimEndMs,
                                                double thresholdSeconds,
                                                bool* skippedBelowThreshold)
{
    if (skippedBelowThreshold != nullptr)
        *skippedBelowThreshold = false;

    if (! isRegularFile (file) || maxHeadFrames < 1 || targetRate <= 0.0)
        return nullptr;

    const auto name = file.getFileName();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::Logger::writeToLog ("[hotstart] head decode start path=" + name + " maxHeadFrames=" + juce::String (maxHeadFrames));

    auto reader = createReaderForAudioFile (formats, file);
    if (reader == nullptr)
    {
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=no-reader path=" + name);
        return nullptr;
    }

    const int64_t total = exactLengthInSamples (file, *reader);
    const double sourceRate = reader->sampleRate > 0.0 ? reader->sampleRate : targetRate;
    if (total <= 0)
    {
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=zero-length path=" + name);
        return nullptr;
    }

    const double seconds = (double) total / sourceRate;
    if (thresholdSeconds > 0.0 && seconds < thresholdSeconds)
    {
        if (skippedBelowThreshold != nullptr)
            *skippedBelowThreshold = true;
        juce::Logger::writeToLog ("[hotstart] head decode skipped reason=below-threshold path=" + name + " seconds="
                                  + juce::String (seconds, 1) + " thresholdSeconds=" + juce::String (thresholdSeconds, 1));
        return nullptr;
    }

    int64_t trimStart = 0;
    if (trimStartMs > 0)
        trimStart = std::clamp ((int64_t) std::llround (trimStartMs / 1000.0 * sourceRate), (int64_t) 0, total - 1);

    int64_t available = total - trimStart;
    if (trimEndMs >= 0)
    {
        const int64_t trimEnd = std::clamp ((int64_t) std::llround (trimEndMs / 1000.0 * sourceRate), trimStart, total);
        available = std::min (available, trimEnd - trimStart);
    }

    if (available <= 0)
    {
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=trim-empty path=" + name);
        return nullptr;
    }

    const double ratio = sourceRate / targetRate;
    const int64_t toRead = std::min (available, (int64_t) std::ceil (maxHeadFrames * ratio) + 1);
    auto stereo = readStereoMix (*reader, trimStart, toRead);

    int frames = 0;
    juce::AudioBuffer<float> audio;
    if (stereo.getNumSamples() > 0)
    {
        if (std::abs (sourceRate - targetRate) < 1.0)
        {
            frames = (int) std::min ((int64_t) maxHeadFrames, toRead);
            audio.setSize (2, frames);
            for (int ch = 0; ch < 2; ++ch)
                audio.copyFrom (ch, 0, stereo, ch, 0, frames);
        }
        else
        {
            frames = (int) std::min (std::max ((int64_t) std::floor ((double) toRead / ratio), (int64_t) 1),
                                     (int64_t) maxHeadFrames);
            audio = resampleChannels (stereo, sourceRate, targetRate, frames);
            frames = audio.getNumSamples();
        }
    }

    if (frames <= 0)
    {
        juce::Logger::writeToLog ("[hotstart] head decode failed reason=empty-output path=" + name);
        return nullptr;
    }

    auto head = std::make_unique<SampleBuffer>();
    head->audio = std::move (audio);
    head->isHead = true;
    head->sourceFile = file;
    head->sampleRate = targetRate;
    head->headFrames = frames;
    head->lengthSeconds = frames / targetRate;
    head->sourceLengthSeconds = seconds;
    head->headStartFrame = (int64_t) std::llround ((double) trimStart / sourceRate * targetRate);

    juce::Logger::writeToLog ("[hotstart] head decode ok path=" + name + " frames=" + juce::String (frames) + " ms="
                              + juce::String (juce::Time::getMillisecondCounterHiRes() - started, 1));
    return head;
}
} // namespace plinova
