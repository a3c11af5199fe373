/*
 * Wraps each planner callback in a closure and hands it to a message poster, which later runs it
 * against the user-interface listener. The three event methods share forward(), and kill() or the
 * destructor turns closures that have not yet run into no-ops.
 */
#pragma once

#include "residency/IPlannerListener.h"
#include "residency/host/IMessagePoster.h"

#include <atomic>
#include <memory>

namespace plinova::host
{
// Moves planner events to the message thread. A posted event reaches the
// user-interface listener only while the host that posted it is alive.
class TrampolineListener final : public IPlannerListener
{
public:
    TrampolineListener (IPlannerListener* uiListener, IMessagePoster* poster)
        : ui_ (uiListener), poster_ (poster), alive_ (std::make_shared<std::atomic<bool>> (true))
    {
    }
    ~TrampolineListener() override { kill(); }

    void kill() noexcept { alive_->store (false); }

    void onContractReady (uint64_t epoch) override
    {
        forward ([epoch] (IPlannerListener& l) { l.onContractReady (epoch); });
    }
    void onContractDegraded (uint64_t epoch, uint64_t missing) override
    {
        forward ([epoch, missing] (IPlannerListener& l) { l.onContractDegraded (epoch, missing); });
    }
    void onCueFaulted (uint64_t cueId) override
    {
        forward ([cueId] (IPlannerListener& l) { l.onCueFaulted (cueId); });
    }

private:
    template <typename Call>
    void forward (Call call)
    {
        if (ui_ == nullptr || poster_ == nullptr)
            return;
        // The closure holds its own reference to the flag, so the flag can still be read after
        // this object is gone. Event arguments are copied in, and ui is a raw pointer, so kill()
        // must come before the listener's end.
        poster_->post ([alive = alive_, ui = ui_, call] {
            if (alive->load())
                call (*ui);
        });
    }

    IPlannerListener* ui_;
    IMessagePoster* poster_;
    std::shared_ptr<std::atomic<bool>> alive_;
};
} // namespace plinova::host
