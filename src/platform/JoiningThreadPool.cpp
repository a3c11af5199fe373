#include "platform/JoiningThreadPool.h"

#include <mutex>
#include <vector>

namespace plinova
{
JoiningThreadPool::~JoiningThreadPool()
{
    stopAndJoin();
}

void JoiningThreadPool::stopAndJoin()
{
    if (stopped_)
        return;
    stopped_ = true;

    // Every job still waiting goes; a running one is asked to stop and ends
    // in its own time.
    removeAllJobs (true, -1);

    // One last job per thread: it tells the thread it runs on to leave its
    // loop, so that thread takes no other job, and names it.
    struct Leavers
    {
        std::mutex lock;
        std::vector<juce::Thread*> threads;
    };
    auto leavers = std::make_shared<Leavers>();
    const int count = getNumThreads();
    for (int i = 0; i < count; ++i)
        addJob ([leavers] {
            auto* thread = juce::Thread::getCurrentThread();
            thread->signalThreadShouldExit();
            const std::lock_guard<std::mutex> guard (leavers->lock);
            leavers->threads.push_back (thread);
        });
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> guard (leavers->lock);
            if ((int) leavers->threads.size() == count)
                break;
        }
        juce::Thread::sleep (1);
    }
    // The threads belong to the pool until its own destructor: waiting for
    // each one here leaves that destructor nothing to stop.
    for (auto* thread : leavers->threads)
        thread->waitForThreadToExit (-1);
}
} // namespace plinova
