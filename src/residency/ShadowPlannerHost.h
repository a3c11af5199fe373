#pragma once

#include "residency/CappedHostInfo.h"
#include "residency/PlannerConfig.h"
#include "residency/ShadowAudioFileReader.h"
#include "residency/ShadowPlannerMetaBackend.h"
#include "residency/ShadowPlannerServices.h"
#include "residency/host/PlinovaPlannerHost.h"

#include <functional>
#include <memory>

namespace plinova
{
class CueMetaConnection;

// One planner host with the program's own services: files through the
// program's audio formats, READY metadata from the media library, the JUCE
// message queue, the millisecond counter and a memory cap. A host whose
// dependencies are incomplete is built disabled with a reason and offers no
// planner.
class ShadowPlannerHost
{
public:
    struct Request
    {
        CueMetaConnection* owner = nullptr; // the runtime's connection to media.db
        bool hasOwner = false;
        bool readers = true, poster = true, uiListener = true, clock = true;
        uint64_t capBytes = 0;
        // Passed before every decode opens its file (see ShadowAudioFileReaderFactory).
        std::function<void()> decodeGate;
    };

    static std::unique_ptr<ShadowPlannerHost> create (const Request& request, const PlannerConfig& config);
    ~ShadowPlannerHost();

    // Starts the planner once; false (with the reason kept) when its threads
    // or the stream armer's could not run.
    bool startPlanner();
    // Stops everything that runs; residency is kept until destruction.
    void detach();
    void registerMediaFile (const juce::String& mediaKey, const juce::File& file);

    bool isOk() const noexcept { return status_ == 1 && plannerHost_ != nullptr; }
    bool isAttached() const noexcept { return attached_; }
    const juce::String& reason() const noexcept { return reason_; }
    const PlannerConfig& config() const noexcept { return config_; }
    host::PlinovaPlannerHost* plannerHost() noexcept { return plannerHost_.get(); }
    ShadowPlannerMetaBackend* meta() noexcept { return meta_.get(); }
    ShadowPlannerListener& listener() noexcept { return uiListener_; }

private:
    ShadowPlannerHost (const Request& request, const PlannerConfig& config);

    Request request_;
    PlannerConfig config_;
    int32_t status_ = 0;
    juce::String reason_;
    bool attached_ = false;
    ShadowAudioFileReaderFactory readers_;
    ShadowPlannerPoster poster_;
    ShadowPlannerListener uiListener_;
    ShadowPlannerClock clock_;
    std::unique_ptr<ShadowPlannerMetaBackend> meta_;
    std::unique_ptr<CappedHostInfo> hostInfo_;
    std::unique_ptr<host::PlinovaPlannerHost> plannerHost_;
};
} // namespace plinova
