/*
 * Turns one stereo window of audio into the real and imaginary layers a UVR MDX model takes, and
 * the model's layers back into audio. Both directions use the same Hann window and the same
 * scratch buffer, so one object cannot run two calls at once. The inverse overlap-adds the
 * windowed frames, divides by the summed squared windows and returns only the middle of the
 * window, fftSize / 2 samples short at each end.
 */
#include "analysis/UvrMdxSpectrogram.h"

#include <cmath>
#include <cstring>

namespace plinova
{
bool isPowerOfTwoSize (int64_t size)
{
    return size >= 1 && (size & (size - 1)) == 0;
}

int fftOrderFor (int64_t size)
{
    // Sizes of 1 or less give 0, 4096 gives 12 and 4097 gives 13. The cap at 62 keeps the shifted
    // value inside a signed 64-bit integer.
    int order = 0;
    for (int64_t v = 1; v < size && order < 62; v <<= 1)
        ++order;
    return order;
}

// The config is kept by reference and must outlive this object. fftSize must be a power of two, or
// the transform built from the rounded-up order is longer than window_. JUCE's real-only
// transforms work in place on 2N floats, hence the size of work_.
UvrMdxSpectrogram::UvrMdxSpectrogram (const UvrMdxProcessorConfig& config)
    : config_ (config), fft_ (fftOrderFor (config.fftSize)), window_ ((size_t) config.fftSize),
      work_ ((size_t) config.fftSize * 2)
{
    const float twoPi = 6.2831855f;
    for (int k = 0; k < config.fftSize; ++k)
        window_[(size_t) k] = 0.5f - 0.5f * std::cos (twoPi * (float) k / (float) config.fftSize);
}

bool UvrMdxSpectrogram::forwardChunk (const std::vector<float>& left, const std::vector<float>& right,
                                      OnnxRuntimeStemInputTensor& input, juce::String& error)
{
    const auto W = config_.windowLength();
    if ((int64_t) left.size() != W || (int64_t) right.size() != W)
    {
        error = "UVR MDX model window has an unexpected frame count";
        return false;
    }
    const int N = config_.fftSize;
    const int bins = config_.frequencyBins;
    const int frames = config_.timeBins;
    const size_t layer = (size_t) bins * (size_t) frames;
    input.sampleRate = config_.sampleRate;
    input.channels = 4;
    input.frames = (int64_t) layer;
    input.shape = { 1, 4, bins, frames };
    input.samples.assign (4 * layer, 0.0f);

    const std::vector<float>* channels[2] = { &left, &right };
    for (int c = 0; c < 2; ++c)
    {
        const auto& source = *channels[c];
        float* real = input.samples.data() + (size_t) (2 * c) * layer;
        float* imag = real + layer;
        for (int t = 0; t < frames; ++t)
        {
            std::fill (work_.begin(), work_.end(), 0.0f);
            // Frame t is centred on sample t * hop, so the outer frames reach past the window and
            // take zeros there. With the defaults, frame 0 starts at -2048 and frame 255 ends 2048
            // samples after the window's 261120.
            const int64_t first = (int64_t) t * config_.hop - N / 2;
            for (int k = 0; k < N; ++k)
            {
                const int64_t index = first + k;
                if (index >= 0 && index < W)
                    work_[(size_t) k] = source[(size_t) index] * window_[(size_t) k];
            }
            fft_.performRealOnlyForwardTransform (work_.data(), true);
            for (int f = 0; f < bins; ++f)
            {
                real[(size_t) f * (size_t) frames + (size_t) t] = work_[(size_t) (2 * f)];
                imag[(size_t) f * (size_t) frames + (size_t) t] = work_[(size_t) (2 * f + 1)];
            }
        }
    }
    return true;
}

bool UvrMdxSpectrogram::inverseChunk (const OnnxRuntimeStemOutputTensor& output, std::vector<float>& left,
                                      std::vector<float>& right, juce::String& error)
{
    const int N = config_.fftSize;
    const int bins = config_.frequencyBins;
    const int frames = config_.timeBins;
    const size_t layer = (size_t) bins * (size_t) frames;
    if (output.shape != std::vector<int64_t> { 1, 4, bins, frames } || output.samples.size() != 4 * layer)
    {
        error = "UVR MDX output tensor is incomplete or has the wrong shape";
        return false;
    }
    // A single NaN or infinity would spread over a whole frame in the inverse transform.
    for (const float s : output.samples)
        if (! std::isfinite (s))
        {
            error = "UVR MDX output tensor contains non-finite samples";
            return false;
        }

    const auto W = (size_t) config_.windowLength();
    std::vector<float> sums[2] = { std::vector<float> (W + (size_t) N, 0.0f), std::vector<float> (W + (size_t) N, 0.0f) };
    std::vector<float> windowSum (W + (size_t) N, 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        const float* real = output.samples.data() + (size_t) (2 * c) * layer;
        const float* imag = real + layer;
        for (int t = 0; t < frames; ++t)
        {
            // Bins the tensor does not hold stay zero, such as the top one of the 2049 when a
            // 4096-point transform keeps 2048.
            std::fill (work_.begin(), work_.end(), 0.0f);
            for (int f = 0; f < bins; ++f)
            {
                work_[(size_t) (2 * f)] = real[(size_t) f * (size_t) frames + (size_t) t];
                work_[(size_t) (2 * f + 1)] = imag[(size_t) f * (size_t) frames + (size_t) t];
            }
            fft_.performRealOnlyInverseTransform (work_.data());
            // sums begins N / 2 samples before the window, so no index is negative, and the last
            // frame ends exactly at W + N.
            const size_t base = (size_t) t * (size_t) config_.hop;
            for (int k = 0; k < N; ++k)
            {
                const float w = window_[(size_t) k];
                sums[c][base + (size_t) k] += w * work_[(size_t) k];
                // Both channels use the same windows, so their squares are summed once.
                if (c == 0)
                    windowSum[base + (size_t) k] += w * w;
            }
        }
    }
    // Where hardly any window weight falls, as at index 0 where the Hann window is zero, dividing
    // would blow up.
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < sums[c].size(); ++i)
            if (windowSum[i] > 1e-12f)
                sums[c][i] /= windowSum[i];

    // Index i is window sample i - N / 2, so this keeps generatedLength() samples, by default
    // 261120 - 4096 = 257024. The window must not be shorter than N.
    left.assign (sums[0].begin() + N, sums[0].begin() + (std::ptrdiff_t) W);
    right.assign (sums[1].begin() + N, sums[1].begin() + (std::ptrdiff_t) W);
    return true;
}
} // namespace plinova
