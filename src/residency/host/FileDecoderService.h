#pragma once

#include "residency/IDecoderService.h"
#include "residency/IRegionDecode.h"
#include "residency/host/IAudioFileReaderFactory.h"

#include <atomic>
#include <memory>
#include <vector>

namespace plinova::host
{
// Decodes regions of registered media at the planner's rate and channel
// count, converting the rate by linear interpolation.
class FileDecoderService final : public IDecoderService
{
public:
    // One open region; used by one thread at a time.
    class Session final : public IRegionDecode
    {
    public:
        Session (std::unique_ptr<IAudioFileReader> reader, double outRate, int32_t channels, int64_t startFrame,
                 int64_t frameCount);
        int64_t read (float* destination, int64_t frames) override;

    private:
        std::unique_ptr<IAudioFileReader> reader_;
        int32_t channels_;
        int64_t startFrame_;
        int64_t frameCount_;
        double ratio_;
        int64_t position_ = 0;
        std::atomic<uint8_t> sourceEnded_ { 0 };
        int32_t sourceChannels_;
        std::vector<float> buffer_;
        int64_t bufferStart_ = -1;
        int64_t bufferFrames_ = 0;
    };

    FileDecoderService (IAudioFileReaderFactory& readers, const double& rate, int32_t channels)
        : readers_ (readers), rate_ (rate), channels_ (channels)
    {
    }

    std::unique_ptr<IRegionDecode> openRegion (uint64_t mediaRef, int64_t startFrame, int64_t frames) override;
    std::unique_ptr<IRegionDecode> openLoopRegion (uint64_t mediaRef, const LoopRegion& region) override;

private:
    IAudioFileReaderFactory& readers_;
    const double& rate_;
    const int32_t channels_;
};
} // namespace plinova::host
