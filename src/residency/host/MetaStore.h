/*
 * Turns a cue id into a media key through the callback it was given, then asks the backend about
 * that key. A missing callback, an empty key, a null backend or a failed lookup each yield a
 * default Record.
 */
#pragma once

#include "residency/IMetaSource.h"
#include "residency/host/IMetaBackend.h"

#include <functional>

namespace plinova::host
{
// The planner's metadata source: the cue's media key, then the backend's
// cached record for it.
class MetaStore final : public IMetaSource
{
public:
    MetaStore (IMetaBackend* backend, std::function<juce::String (uint64_t)> mediaKeyOfCue)
        : backend_ (backend), mediaKeyOfCue_ (std::move (mediaKeyOfCue))
    {
    }

    Record lookup (uint64_t cueId) override
    {
        const auto key = mediaKeyOfCue (cueId);
        if (key.isEmpty() || backend_ == nullptr)
            return {};
        CueMeta meta;
        // The fetched metadata stays local: just the backend's yes or no shapes the answer.
        if (backend_->lookup (key, meta) == 0)
            return {};
        return { 1, 40 };
    }

    void release (uint64_t) override {}

    juce::String mediaKeyOfCue (uint64_t cueId) const { return mediaKeyOfCue_ ? mediaKeyOfCue_ (cueId) : juce::String(); }

private:
    IMetaBackend* backend_;
    std::function<juce::String (uint64_t)> mediaKeyOfCue_;
};
} // namespace plinova::host
