/*
 * Runs a stored function on each tick, or nothing when none is set.
 */
#include "ui/LambdaTimer.h"

namespace plinova
{
LambdaTimer::~LambdaTimer()
{
    callback_ = nullptr;
    stopTimer();
}

void LambdaTimer::timerCallback()
{
    if (callback_)
        callback_();
}
} // namespace plinova
