#pragma once

#include "import/pipeline/ImportPerformanceTrace.h"

namespace plinova
{
// Times one message-thread turn of an import's commit loop; finish (or the
// destructor) counts the turn in the trace and logs "mt_drain_turn".
class DrainTurnTimer
{
public:
    DrainTurnTimer (std::shared_ptr<ImportPerformanceTrace> trace, juce::String label);
    ~DrainTurnTimer();

    void finish();

private:
    std::shared_ptr<ImportPerformanceTrace> trace_;
    juce::String label_;
    double startMs_;
    bool armed_ = true;

    JUCE_DECLARE_NON_COPYABLE (DrainTurnTimer)
};
} // namespace plinova
