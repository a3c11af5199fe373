/*
 * Builds a planner host on the program's services and controls when its planner runs. create()
 * returns an object either way: with status_ 1 and a planner host, or with status_ 0 and the
 * reason a dependency check failed. startPlanner() attaches it, and detach() stops the threads but
 * keeps the planner host, which the destructor frees.
 */
#include "residency/ShadowPlannerHost.h"

#include "residency/PlannerDependencyCheck.h"

namespace plinova
{
namespace
{
    std::atomic<int32_t> nextListenerId { 1 };
    std::atomic<int32_t> cueFaultSeq { 0 };
} // namespace

ShadowPlannerListener::ShadowPlannerListener() : id (nextListenerId.fetch_add (1)) {}

void ShadowPlannerListener::onCueFaulted (uint64_t cueId)
{
    // Counts every fault, also those whose log line is suppressed by the cap. The sequence number
    // below advances for these too and is shared by all listeners, while id tells them apart.
    faultCount.fetch_add (1);
    logPlannerFault (PlannerFaultKind::listener,
                     "[planner.fault] branch=v10-cue-fault epoch=" + juce::String (id) + " cue="
                         + juce::String ((juce::uint64) cueId) + " seq=" + juce::String (cueFaultSeq.fetch_add (1))
                         + " tid=" + plannerFaultThreadId());
}

ShadowPlannerHost::ShadowPlannerHost (const Request& request, const PlannerConfig& config)
    : request_ (request), config_ (config)
{
}

std::unique_ptr<ShadowPlannerHost> ShadowPlannerHost::create (const Request& request, const PlannerConfig& config)
{
    std::unique_ptr<ShadowPlannerHost> h (new ShadowPlannerHost (request, config));
    if (request.hasOwner)
        h->meta_ = std::make_unique<ShadowPlannerMetaBackend> (request.owner);

    const auto check = PlannerDependencyCheck::run (request.readers, h->meta_ != nullptr, request.poster,
                                                    request.uiListener, request.clock);
    if (! check.ok)
    {
        h->reason_ = check.reason;
        return h;
    }
    if (request.capBytes != 0)
        h->hostInfo_ = std::make_unique<CappedHostInfo> (request.capBytes);
    host::PlinovaPlannerHost::Deps deps;
    h->readers_.setOpenGate (request.decodeGate);
    // These are raw pointers into the heap object h owns, so they stay valid when the unique_ptr
    // is returned and moved.
    deps.readers = &h->readers_;
    deps.meta = h->meta_.get();
    deps.poster = &h->poster_;
    deps.uiListener = &h->uiListener_;
    deps.clock = &h->clock_;
    deps.hostInfo = h->hostInfo_.get();
    h->plannerHost_ = std::make_unique<host::PlinovaPlannerHost> (config, deps);
    h->status_ = 1;
    return h;
}

ShadowPlannerHost::~ShadowPlannerHost()
{
    detach();
    // Goes before hostInfo_ and meta_, because it was given raw pointers to both.
    plannerHost_.reset();
    hostInfo_.reset();
    meta_.reset();
}

bool ShadowPlannerHost::startPlanner()
{
    if (plannerHost_ == nullptr)
        return false;
    if (attached_)
        return true;
    auto& armer = plannerHost_->armer();
    auto& planner = plannerHost_->planner();
    // A planner or stream armer that cannot run disables the host, so the
    // older residency path keeps serving.
    if (! armer.isRunning())
    {
        reason_ = juce::String (armer.disabledReason());
        // Makes isOk() false although plannerHost_ still exists.
        status_ = 0;
        return false;
    }
    if (! planner.start())
    {
        reason_ = juce::String (planner.disabledReason());
        status_ = 0;
        return false;
    }
    attached_ = true;
    return true;
}

void ShadowPlannerHost::detach()
{
    // A second call ends here, so the destructor may call this after an explicit detach().
    if (plannerHost_ == nullptr || ! attached_)
        return;
    plannerHost_->trampoline().kill();
    plannerHost_->planner().stop();
    plannerHost_->armer().stop();
    attached_ = false;
}

void ShadowPlannerHost::registerMediaFile (const juce::String& mediaKey, const juce::File& file)
{
    if (plannerHost_ == nullptr || mediaKey.isEmpty())
        return;
    // The file is stored under the id the planner host returns for the key, so registering needs
    // that host to exist but not to be started.
    readers_.setFile (plannerHost_->registerMediaKey (mediaKey), file);
}
} // namespace plinova
