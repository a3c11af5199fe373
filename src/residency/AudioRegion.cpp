/*
 * Counts a region's bytes for as long as it lives, adding them on construction and subtracting
 * them on destruction.
 */
#include "residency/AudioRegion.h"

namespace plinova
{
AudioRegion::AudioRegion (std::unique_ptr<float[]> samplesIn, int64_t capacity, int32_t channelCount, uint8_t regionKind,
                          int64_t byteCount, ResidentBytes* counters) noexcept
    : samples (std::move (samplesIn)),
      capacityFrames (capacity),
      channels (channelCount),
      kind (regionKind),
      bytes (byteCount),
      counters_ (counters)
{
    if (counters_ != nullptr && kind < 4)
        counters_->byKind[kind].fetch_add (bytes);
}

AudioRegion::~AudioRegion()
{
    // Subtracts what the constructor added only if kind and bytes, both public, have not changed
    // since.
    if (counters_ != nullptr && kind < 4)
        counters_->byKind[kind].fetch_sub (bytes);
}
} // namespace plinova
