#pragma once

namespace plinova
{
// Lowers the calling thread below the message thread for CPU time (nice 10)
// while it stays a normal time-shared thread. Priority::low of a JUCE thread
// does not do this on Linux (it maps to the same class and nice value as the
// message thread), so bulk work such as preload decodes would otherwise take
// an equal share beside the message thread on a busy machine. Once per thread
// is enough; later calls on the same thread do nothing. False when the kernel
// refused.
bool lowerCurrentThreadToBackgroundPriority();
} // namespace plinova
