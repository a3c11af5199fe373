#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace plinova::test
{
// Writes a 16-bit WAV file of a sine tone (each channel at its own frequency,
// so channels can be told apart). Answers true on success.
inline bool writeToneWav (const juce::File& file, int channels, double rate, int frames, float amplitude = 0.5f)
{
    file.deleteFile();
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
    {
        const double freq = 440.0 * (ch + 1);
        auto* out = audio.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
            out[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate);
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    if (! static_cast<juce::FileOutputStream&> (*stream).openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}
} // namespace plinova::test
