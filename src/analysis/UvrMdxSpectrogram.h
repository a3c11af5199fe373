#pragma once

#include "analysis/OnnxStemInferenceRequest.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <vector>

namespace plinova
{
// The settings of one UVR MDX separation.
struct UvrMdxProcessorConfig
{
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t fftSize = 4096;
    int32_t hop = 1024;
    int32_t frequencyBins = 2048;
    int32_t timeBins = 256;
    int64_t margin = 44100;
    int64_t chunk = 661500;
    int64_t frameLimit = 0;
    int64_t memoryBudget = 671088640; // bounds 20 bytes per channel and frame

    int64_t windowLength() const noexcept { return (int64_t) (timeBins - 1) * hop; }
    int64_t trim() const noexcept { return fftSize / 2; }
    int64_t generatedLength() const noexcept { return windowLength() - fftSize; }
};

bool isPowerOfTwoSize (int64_t size);
// The number of doublings from 1 until the size is reached.
int fftOrderFor (int64_t size);

// Short-time Fourier transform of one stereo model window into the model's
// spectrogram tensor {1, 4, bins, frames}, and back by overlap-add. Layers:
// left real, left imaginary, right real, right imaginary; each bin-major.
class UvrMdxSpectrogram
{
public:
    explicit UvrMdxSpectrogram (const UvrMdxProcessorConfig& config);

    bool forwardChunk (const std::vector<float>& left, const std::vector<float>& right,
                       OnnxRuntimeStemInputTensor& input, juce::String& error);
    bool inverseChunk (const OnnxRuntimeStemOutputTensor& output, std::vector<float>& left,
                       std::vector<float>& right, juce::String& error);

private:
    const UvrMdxProcessorConfig& config_;
    juce::dsp::FFT fft_; // forward unscaled, inverse scaled by 1/N
    std::vector<float> window_; // periodic Hann
    std::vector<float> work_;
};
} // namespace plinova
