#pragma once

#include "residency/host/IMetaBackend.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace plinova
{
class CueMetaConnection;

// One planner host's metadata cache, filled from READY cue_meta rows through
// a shared connection (on the message thread) and read by the planner's
// workers from the cache only.
class ShadowPlannerMetaBackend final : public host::IMetaBackend
{
public:
    explicit ShadowPlannerMetaBackend (CueMetaConnection* connection) : connection_ (connection) {}

    // Reads the key's row again and caches it; true when found.
    bool load (const juce::String& mediaKey);
    // True when cached, else load.
    bool ensure (const juce::String& mediaKey);
    // The cached source rate when above 0.
    bool sourceRate (const juce::String& mediaKey, double& rate) const;
    int32_t loadCount() const noexcept { return loads_.load(); }

    // From the cache only.
    uint8_t lookup (const juce::String& mediaKey, CueMeta& out) override;

private:
    struct Cached
    {
        int64_t srcFrames = 0;
        double srcRate = 0.0;
        int32_t channels = 0;
        double lufs = 0.0;
        bool seekSafe = false;
    };

    struct KeyHash
    {
        size_t operator() (const juce::String& key) const noexcept;
    };

    CueMetaConnection* connection_ = nullptr;
    mutable std::mutex mutex_;
    std::unordered_map<juce::String, Cached, KeyHash> cache_;
    std::atomic<int32_t> loads_ { 0 };
};
} // namespace plinova
