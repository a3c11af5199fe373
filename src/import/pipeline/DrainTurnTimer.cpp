/*
 * Measures a turn from construction to the first finish and reports it once, to both the trace and
 * the log; without a trace it does nothing.
 */
#include "import/pipeline/DrainTurnTimer.h"

namespace plinova
{
DrainTurnTimer::DrainTurnTimer (std::shared_ptr<ImportPerformanceTrace> trace, juce::String label)
    : trace_ (std::move (trace)), label_ (std::move (label)), startMs_ (ImportPerformanceTrace::now())
{
}

DrainTurnTimer::~DrainTurnTimer() { finish(); }

void DrainTurnTimer::finish()
{
    if (! armed_ || trace_ == nullptr)
        return;
    // Disarmed first, so the destructor does not report the turn again.
    armed_ = false;
    const auto end = ImportPerformanceTrace::now();
    const auto elapsed = end - startMs_;
    trace_->recordDrainTurn (elapsed);
    juce::Logger::writeToLog (trace_->logEvent ("mt_drain_turn", end, label_ + " durationMs=" + formatTraceMs (elapsed)));
}
} // namespace plinova
