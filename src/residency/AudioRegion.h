#pragma once

#include "engine/WholeDecodeLimit.h"
#include "residency/ResidentBytes.h"

#include <cstdint>
#include <memory>

namespace plinova
{
// A block of decoded interleaved float audio (a head or a whole cue). Its
// bytes count in the resident counter of its kind from allocation until the
// region is destroyed. Made only by PreloadPlanner::allocateRegion.
class AudioRegion
{
public:
    static constexpr uint8_t headKind = 2;
    static constexpr uint8_t fullKind = 3;

    AudioRegion (std::unique_ptr<float[]> samples, int64_t capacityFrames, int32_t channels, uint8_t kind,
                 int64_t bytes, ResidentBytes* counters) noexcept;
    ~AudioRegion();

    AudioRegion (const AudioRegion&) = delete;
    AudioRegion& operator= (const AudioRegion&) = delete;

    float* frame (int64_t index) noexcept { return samples.get() + index * channels; }
    const float* frame (int64_t index) const noexcept { return samples.get() + index * channels; }

    // A full region's share of the whole decodes' total, given back when the
    // region goes, after its samples (empty for a head).
    WholeDecodeLimit::Reservation reservation;
    std::unique_ptr<float[]> samples;
    int64_t capacityFrames = 0;
    int64_t filledFrames = 0;
    int32_t channels = 0;
    double sampleRate = 0.0;
    uint8_t kind = 0;
    int64_t bytes = 0;

private:
    ResidentBytes* counters_ = nullptr;
};

using AudioRegionPtr = std::unique_ptr<AudioRegion>;
} // namespace plinova
