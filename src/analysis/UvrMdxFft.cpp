/*
 * Computes an in-place radix-2 FFT from tables built once in the constructor. Both public
 * transforms load work_, call transform and copy the result back to the caller's buffer. Because
 * work_ is shared, one instance must not run two transforms at the same time.
 */
#include "analysis/UvrMdxFft.h"

#include <cmath>

namespace plinova
{
UvrMdxFft::UvrMdxFft (int order)
    : size_ (1 << order), twiddles_ ((size_t) std::max (1, size_ / 2)), reversed_ ((size_t) size_), work_ ((size_t) size_)
{
    for (int k = 0; k < size_ / 2; ++k)
    {
        const double angle = -2.0 * 3.14159265358979323846 * k / size_;
        twiddles_[(size_t) k] = { (float) std::cos (angle), (float) std::sin (angle) };
    }
    // Mirrors the low bits of each index: with order 3, index 1 (001) maps to 4 (100) and 3 (011)
    // to 6 (110).
    for (int i = 0; i < size_; ++i)
    {
        int r = 0;
        for (int b = 0; b < order; ++b)
            if ((i >> b) & 1)
                r |= 1 << (order - 1 - b);
        reversed_[(size_t) i] = r;
    }
}

void UvrMdxFft::transform (bool inverse) noexcept
{
    // The comparison swaps each pair once; without it the second visit would undo the swap.
    for (int i = 0; i < size_; ++i)
        if (i < reversed_[(size_t) i])
            std::swap (work_[(size_t) i], work_[(size_t) reversed_[(size_t) i]]);
    for (int len = 2; len <= size_; len <<= 1)
    {
        const int half = len / 2;
        // Shorter stages reuse the full table by striding: for size 8 and len 4 the step is 2, so
        // entries 0 and 2 are used.
        const int step = size_ / len;
        for (int start = 0; start < size_; start += len)
            for (int k = 0; k < half; ++k)
            {
                auto w = twiddles_[(size_t) (k * step)];
                if (inverse)
                    w = std::conj (w);
                auto& a = work_[(size_t) (start + k)];
                auto& b = work_[(size_t) (start + k + half)];
                const auto t = b * w;
                b = a - t;
                a += t;
            }
    }
}

void UvrMdxFft::performRealOnlyForwardTransform (float* buffer) noexcept
{
    for (int i = 0; i < size_; ++i)
        work_[(size_t) i] = { buffer[i], 0.0f };
    transform (false);
    for (int f = 0; f <= size_ / 2; ++f)
    {
        buffer[2 * f] = work_[(size_t) f].real();
        buffer[2 * f + 1] = work_[(size_t) f].imag();
    }
}

void UvrMdxFft::performRealOnlyInverseTransform (float* buffer) noexcept
{
    for (int f = 0; f <= size_ / 2; ++f)
        work_[(size_t) f] = { buffer[2 * f], buffer[2 * f + 1] };
    // Rebuilds the upper half from the lower: for size 8, bin 5 is the conjugate of bin 3.
    for (int f = size_ / 2 + 1; f < size_; ++f)
        work_[(size_t) f] = std::conj (work_[(size_t) (size_ - f)]);
    transform (true);
    const float scale = 1.0f / (float) size_;
    for (int i = 0; i < size_; ++i)
        buffer[i] = work_[(size_t) i].real() * scale;
}
} // namespace plinova
