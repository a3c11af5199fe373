// MainComponent: a cart edit and the planner. An edit of the trims registers
// the cart's cue again, a change of its loop flag resyncs the loop flags,
// and with planner.editRearmProbe on the re-arm probe logs how quickly the
// cue is warm again.

#include "app/MainComponent.h"

#include "residency/CartPlaybackRules.h"
#include "residency/CueTopology.h"

#include <chrono>

namespace plinova
{
namespace
{
    double steadyMs()
    {
        using namespace std::chrono;
        return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
    }
} // namespace

MainComponent::PlannerEditBefore MainComponent::plannerStateBeforeEdit (const Cart& cart) const
{
    PlannerEditBefore before;
    before.trimStartMs = cart.trimStartMs;
    before.trimEndMs = cart.trimEndMs;
    before.looped = plinova::isCartLooped (setModel_, cart);
    if (settings_.getBool ("planner.editRearmProbe", false))
        before.badge = plannerRuntime_ != nullptr ? plannerRuntime_->readinessOf (cart.id) : ReadinessBadge::Unknown;
    return before;
}

void MainComponent::plannerAfterCartEdit (const Cart& cart, const PlannerEditBefore& before)
{
    const bool trimsChanged = cart.trimStartMs != before.trimStartMs || cart.trimEndMs != before.trimEndMs;
    const bool loopChanged = plinova::isCartLooped (setModel_, cart) != before.looped;
    if (trimsChanged)
        if (const auto* bank = setModel_.findBankById (cart.bankId))
            feedPlannerAssignedCart (cart, bank->index, cart.slot);
    if (loopChanged)
        resyncPlannerLoopFlags();
    // New trims make a new cue, which no tier lists yet: without the tiers
    // sent again the edited pad would not be planned (and not be ready)
    // until the next Bank change or Set load.
    if (trimsChanged)
        resyncPlannerTopology();
    if ((trimsChanged || loopChanged) && settings_.getBool ("planner.editRearmProbe", false))
        rearmCartAfterEdit (cart.id, before.badge, trimsChanged, loopChanged);
}

void MainComponent::rearmCartAfterEdit (int32_t cartId, ReadinessBadge before, bool fed, bool loopChanged)
{
    editRearmWatch_.rearm (plannerRuntime_.get(), cartId, before, fed, loopChanged, cueSetIdentity (setModel_), steadyMs());
}

void MainComponent::pollEditRearmWarmups()
{
    if (editRearmWatch_.isPending())
        editRearmWatch_.poll (plannerRuntime_.get(), cueSetIdentity (setModel_), steadyMs());
}
} // namespace plinova
