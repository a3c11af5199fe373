#pragma once

#include <complex>
#include <vector>

namespace plinova
{
// A radix-2 FFT over real signals, with the buffer layout of the framework's
// real-only transforms: a buffer of 2N floats; forward leaves bin f's real part
// at 2f and its imaginary part at 2f + 1 for f up to N/2, unscaled; inverse
// reads those bins (the rest follows by conjugate symmetry) and leaves N real
// samples at the start of the buffer, scaled by 1/N.
class UvrMdxFft
{
public:
    explicit UvrMdxFft (int order);

    int size() const noexcept { return size_; }
    void performRealOnlyForwardTransform (float* buffer) noexcept;
    void performRealOnlyInverseTransform (float* buffer) noexcept;

private:
    void transform (bool inverse) noexcept;

    int size_;
    std::vector<std::complex<float>> twiddles_; // e^(-2 pi i k / N), k < N/2
    std::vector<int> reversed_;
    std::vector<std::complex<float>> work_;
};
} // namespace plinova
