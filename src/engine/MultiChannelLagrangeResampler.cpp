#include "engine/MultiChannelLagrangeResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace plinova
{
namespace
{
constexpr int kPoints = MultiChannelLagrangeResampler::points;

// 1 / (j - k) for j - k in -4 .. 4 (index j - k + 4), as float.
constexpr float kLagrangeInverse[9] = { 1.0f / -4.0f, 1.0f / -3.0f, 1.0f / -2.0f, 1.0f / -1.0f, 0.0f,
                                        1.0f / 1.0f,  1.0f / 2.0f,  1.0f / 3.0f,  1.0f / 4.0f };

// The value at `offset` of the five points y (oldest first), in the order of
// juce::LagrangeInterpolator's own arithmetic: term k is y[k] multiplied in
// turn by ((j - 2) - offset) / (j - k) for every j != k, and the terms are
// summed in order from 0.
inline float lagrangeValue (const float* y, float offset) noexcept
{
    float result = 0.0f;
    for (int k = 0; k < kPoints; ++k)
    {
        float term = y[k];
        for (int j = 0; j < kPoints; ++j)
            if (j != k)
                term *= ((float) (j - 2) - offset) * kLagrangeInverse[j - k + 4];
        result += term;
    }
    return result;
}

// Four outputs at a time: lane l of every vector belongs to output l of the
// group, each lane computed exactly as lagrangeValue does.
using LagrangeLanes = float __attribute__ ((vector_size (16)));
constexpr int kLanes = 4;
constexpr int kWideLanes = 8;

inline void lagrangeFour (const float* in, const int* start, const float* offsets, float* out) noexcept
{
    LagrangeLanes offset;
    std::memcpy (&offset, offsets, sizeof offset);
    LagrangeLanes distance[kPoints];
    for (int j = 0; j < kPoints; ++j)
        distance[j] = (float) (j - 2) - offset;

    LagrangeLanes result = LagrangeLanes {} + 0.0f;
    for (int k = 0; k < kPoints; ++k)
    {
        LagrangeLanes term = { in[start[0] + k], in[start[1] + k], in[start[2] + k], in[start[3] + k] };
        for (int j = 0; j < kPoints; ++j)
            if (j != k)
                term *= distance[j] * kLagrangeInverse[j - k + 4];
        result += term;
    }
    std::memcpy (out, &result, sizeof result);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight outputs at a time where the processor has AVX2 (plain multiplies and
// adds only, so each lane is still exactly lagrangeValue), for groups whose
// windows all start within eight inputs of the first (any speed up to 1):
// the five points of every lane come from five loads and one permutation.

__attribute__ ((target ("avx2"))) void lagrangeEight (const float* in, const int* start, const float* offsets, float* out) noexcept
{
    const float* base = in + start[0];
    const __m256i lanes = _mm256_sub_epi32 (_mm256_loadu_si256 (reinterpret_cast<const __m256i*> (start)), _mm256_set1_epi32 (start[0]));
    const __m256 offset = _mm256_loadu_ps (offsets);
    __m256 distance[kPoints];
    for (int j = 0; j < kPoints; ++j)
        distance[j] = _mm256_sub_ps (_mm256_set1_ps ((float) (j - 2)), offset);

    __m256 result = _mm256_setzero_ps();
    for (int k = 0; k < kPoints; ++k)
    {
        __m256 term = _mm256_permutevar8x32_ps (_mm256_loadu_ps (base + k), lanes);
        for (int j = 0; j < kPoints; ++j)
            if (j != k)
                term = _mm256_mul_ps (term, _mm256_mul_ps (distance[j], _mm256_set1_ps (kLagrangeInverse[j - k + 4])));
        result = _mm256_add_ps (result, term);
    }
    _mm256_storeu_ps (out, result);
}

bool lagrangeHasWideLanes()
{
    static const bool wide = __builtin_cpu_supports ("avx2");
    return wide;
}
#endif
} // namespace

void MultiChannelLagrangeResampler::reset() noexcept
{
    for (auto& h : history_)
        std::fill (std::begin (h), std::end (h), 0.0f);
    position_ = 1.0;
}

int MultiChannelLagrangeResampler::process (double speed, const juce::AudioBuffer<float>& input,
                                            juce::AudioBuffer<float>& output, int n) noexcept
{
    if (n <= 0 || ! std::isfinite (speed) || speed <= 0.0 || input.getNumChannels() < channels_
        || output.getNumChannels() < channels_ || output.getNumSamples() < n)
        return 0;
    const double needed = std::ceil ((double) n * speed) + 16.0;
    if ((double) input.getNumSamples() < needed)
        return 0;

    const float* in[2] = { input.getReadPointer (0), input.getReadPointer (channels_ > 1 ? 1 : 0) };
    float* out[2] = { output.getWritePointer (0), output.getWritePointer (channels_ > 1 ? 1 : 0) };

    // `pushed` counts the inputs taken in this call; an output interpolates
    // the last five taken (from the history while fewer than five).
    double pos = position_;
    int pushed = 0;
    int i = 0;

    // Outputs that still reach into the history, one at a time.
    for (; i < n; ++i)
    {
        int take = pushed;
        double next = pos;
        while (next >= 1.0)
        {
            ++take;
            next -= 1.0;
        }
        if (take >= kPoints)
            break;
        pushed = take;
        pos = next;
        for (int ch = 0; ch < channels_; ++ch)
        {
            float y[kPoints];
            for (int t = 0; t < kPoints; ++t)
            {
                const int index = pushed + t;  // in the history, then the input
                y[t] = index < kPoints ? history_[ch][index] : in[ch][index - kPoints];
            }
            out[ch][i] = lagrangeValue (y, (float) pos);
        }
        pos += speed;
    }

    // The rest read the input alone: eight or four at a time, then one at a
    // time. Each output's window starts `start` inputs in, at `offset`.
    auto advance = [&] (int& start, float& offset)
    {
        while (pos >= 1.0)
        {
            ++pushed;
            pos -= 1.0;
        }
        start = pushed - kPoints;
        offset = (float) pos;
        pos += speed;
    };
    int start[kWideLanes];
    float offsets[kWideLanes];
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (lagrangeHasWideLanes())
        for (; i + kWideLanes <= n; i += kWideLanes)
        {
            for (int l = 0; l < kWideLanes; ++l)
                advance (start[l], offsets[l]);
            for (int ch = 0; ch < channels_; ++ch)
            {
                if (start[kWideLanes - 1] - start[0] < kWideLanes)
                {
                    lagrangeEight (in[ch], start, offsets, out[ch] + i);
                    continue;
                }
                for (int half = 0; half < kWideLanes; half += kLanes)
                    lagrangeFour (in[ch], start + half, offsets + half, out[ch] + i + half);
            }
        }
#endif
    for (; i + kLanes <= n; i += kLanes)
    {
        for (int l = 0; l < kLanes; ++l)
            advance (start[l], offsets[l]);
        for (int ch = 0; ch < channels_; ++ch)
            lagrangeFour (in[ch], start, offsets, out[ch] + i);
    }
    for (; i < n; ++i)
    {
        advance (start[0], offsets[0]);
        for (int ch = 0; ch < channels_; ++ch)
            out[ch][i] = lagrangeValue (in[ch] + start[0], offsets[0]);
    }

    // The last five taken become the history.
    for (int ch = 0; ch < channels_; ++ch)
    {
        float latest[kPoints];
        for (int t = 0; t < kPoints; ++t)
        {
            const int index = pushed + t;
            latest[t] = index < kPoints ? history_[ch][index] : in[ch][index - kPoints];
        }
        std::copy (latest, latest + kPoints, history_[ch]);
    }
    position_ = pos;
    return pushed;
}
} // namespace plinova
