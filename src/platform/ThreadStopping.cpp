#include "platform/ThreadStopping.h"

namespace plinova
{
bool stopThreadWithoutKilling (juce::Thread& thread, int timeoutMs)
{
    thread.signalThreadShouldExit();
    thread.notify();
    const bool inTime = thread.waitForThreadToExit (timeoutMs);
    if (! inTime)
        juce::Logger::writeToLog ("[thread] " + thread.getThreadName() + " still running " + juce::String (timeoutMs)
                                  + " ms after it was asked to exit; waiting for it");
    // With no time limit stopThread only waits: it never kills.
    thread.stopThread (-1);
    return inTime;
}
} // namespace plinova
