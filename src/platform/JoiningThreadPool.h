#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// A juce::ThreadPool that ends without killing a thread. The framework's pool
// gives its running jobs five seconds and its threads half a second to end
// and then kills them; on this platform a killed thread ends the whole
// process, and on a busy machine an idle pool thread can take longer than
// that to be scheduled. This pool's destructor first lets every running job
// end however long it takes (asking it to stop), then makes each thread leave
// its loop and waits for each to have ended, before the framework's own
// teardown runs and finds nothing left to stop.
class JoiningThreadPool : public juce::ThreadPool
{
public:
    using juce::ThreadPool::ThreadPool;
    ~JoiningThreadPool();

    // Ends the jobs and the threads as the destructor does; the pool takes no
    // job afterwards. Safe to call more than once.
    void stopAndJoin();

private:
    bool stopped_ = false;
};
} // namespace plinova
