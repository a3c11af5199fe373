#pragma once

#include "import/pipeline/BoundedStagedImportQueue.h"
#include "import/pipeline/ImportDeliveryState.h"

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// Staged imports keep at most this many staged files waiting for the message
// thread, which commits this many a turn.
constexpr int stagedImportQueueCapacity = 8;
constexpr int stagedImportCommitsPerTurn = 2;

// The request for a delivery turn of a staged import, callable from any
// thread: when the gate is active and no turn waits yet (scheduled), posts
// one to the message thread; the message holds the step only weakly and runs
// it through the gate. A failed post cancels the gate.
std::function<void()> makeDeliveryTurnRequest (std::shared_ptr<ImportDeliveryState> gate,
                                               std::shared_ptr<std::atomic<bool>> scheduled,
                                               std::weak_ptr<std::function<void()>> step);

// The gate's cancel handler of a staged import: raises the cancel flag,
// deletes the staged copies waiting in the queue and posts afterCancel to the
// message thread. The handler owns the step, which lives until the gate closes.
void installStagedImportCancelHandler (ImportDeliveryState& gate, std::shared_ptr<std::atomic<bool>> cancel,
                                       std::shared_ptr<BoundedStagedImportQueue> queue,
                                       std::shared_ptr<std::function<void()>> step, std::function<void()> afterCancel);
} // namespace plinova
