#pragma once

#include "residency/IRegionDecode.h"
#include "residency/LoopRegion.h"

#include <cstdint>
#include <memory>

namespace plinova
{
// Opens decode sessions on a cue's media. Decode workers and the stream armer.
class IDecoderService
{
public:
    virtual ~IDecoderService() = default;
    // Exactly the frames of that region; none when the media can't be opened.
    virtual std::unique_ptr<IRegionDecode> openRegion (uint64_t mediaRef, int64_t startFrame, int64_t frames) = 0;
    // As openRegion from headEnd for (loopStart + loopLength - headEnd) frames.
    virtual std::unique_ptr<IRegionDecode> openLoopRegion (uint64_t mediaRef, const LoopRegion& region) = 0;
};
} // namespace plinova
