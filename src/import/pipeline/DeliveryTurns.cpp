/*
 * Links an import's worker side to its turns on the message thread, through callbacks that share
 * the gate, the queue and two flags.
 */
#include "import/pipeline/DeliveryTurns.h"

#include <juce_events/juce_events.h>

namespace plinova
{
std::function<void()> makeDeliveryTurnRequest (std::shared_ptr<ImportDeliveryState> gate,
                                               std::shared_ptr<std::atomic<bool>> scheduled,
                                               std::weak_ptr<std::function<void()>> step)
{
    return [gate = std::move (gate), scheduled = std::move (scheduled), step = std::move (step)] {
        // exchange lets only one of several simultaneous callers post. After a successful post the
        // flag stays raised here, so no further turn is posted until other code, such as the step,
        // lowers it.
        if (! gate->isActive() || scheduled->exchange (true))
            return;
        const bool posted = juce::MessageManager::callAsync ([step, gate] {
            // If the step is already gone when the message arrives, the turn does nothing.
            if (auto turn = step.lock(); turn != nullptr && *turn)
                gate->deliver (*turn);
        });
        if (! posted)
        {
            scheduled->store (false);
            gate->cancel();
        }
    };
}

void installStagedImportCancelHandler (ImportDeliveryState& gate, std::shared_ptr<std::atomic<bool>> cancel,
                                       std::shared_ptr<BoundedStagedImportQueue> queue,
                                       std::shared_ptr<std::function<void()>> step, std::function<void()> afterCancel)
{
    gate.setCancelHandler ([cancel = std::move (cancel), queue = std::move (queue), step = std::move (step),
                            afterCancel = std::move (afterCancel)] {
        // The flag goes up before the queue is drained, so a worker that watches it can stop
        // staging more.
        cancel->store (true);
        queue->cancelAndDrain();
        if (afterCancel)
            juce::MessageManager::callAsync (afterCancel);
    });
}
} // namespace plinova
