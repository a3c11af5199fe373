#pragma once

namespace plinova
{
// The highest linear gain the mix applies at any one stage: +48 dB, above
// any cart gain (at most +24 dB) with its loudness normalisation.
constexpr float kMaxUsableGain = 256.0f;

// A linear gain as the mix may apply it: NaN becomes unity (0 dB), a
// negative gain 0, and a gain above kMaxUsableGain (infinity too)
// kMaxUsableGain. Whatever a Set, a package or a setting holds, a gain then
// never makes a sample of the mix infinite.
constexpr float usableGain (float linear) noexcept
{
    if (linear >= 0.0f && linear <= kMaxUsableGain)
        return linear;
    if (linear > kMaxUsableGain)
        return kMaxUsableGain;
    return linear < 0.0f ? 0.0f : 1.0f;
}
} // namespace plinova
