// A program whose orderly end waits for a thread, for the tests of
// quitDeadline. The thread, named "Stuck reader", opens the FIFO it is given
// for reading, which waits until something opens its other end.
//
//   plinova_quit_deadline_peer stuck <fifo>
//       arms the bound (100 ms), then waits for the thread: nothing opens the
//       FIFO's other end, so the bound ends the process (status 3).
//   plinova_quit_deadline_peer finished <fifo>
//       arms the bound (ten minutes), opens the FIFO's other end itself,
//       waits for the thread, finishes and returns 0.
//   plinova_quit_deadline_peer now <fifo>
//       ends at once through endNow (status 0) while the thread waits.
// Last words go to standard output as "last words: <line>".

#include "platform/QuitDeadline.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
void lastWords (const juce::String& line)
{
    std::printf ("last words: %s\n", line.toRawUTF8());
    std::fflush (stdout);
}

// Returns once the thread has its name.
std::thread startReader (const std::string& fifo)
{
    std::atomic<bool> named { false };
    std::thread reader ([fifo, &named] {
        pthread_setname_np (pthread_self(), "Stuck reader");
        named.store (true);
        const int fd = ::open (fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close (fd);
    });
    while (! named.load())
        std::this_thread::yield();
    return reader;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode (argv[1]);
    const std::string fifo (argv[2]);

    if (mode == "stuck")
    {
        auto reader = startReader (fifo);
        plinova::quitDeadline::arm (100, lastWords, 3);
        reader.join();
        return 4; // never: the bound ends the process first
    }
    if (mode == "finished")
    {
        plinova::quitDeadline::arm (600000, lastWords, 3);
        auto reader = startReader (fifo);
        const int writer = ::open (fifo.c_str(), O_WRONLY | O_CLOEXEC);
        reader.join();
        if (writer >= 0)
            ::close (writer);
        plinova::quitDeadline::finish();
        return plinova::quitDeadline::isArmed() ? 5 : 0;
    }
    if (mode == "now")
    {
        auto reader = startReader (fifo);
        reader.detach();
        plinova::quitDeadline::endNow ("ending in order", lastWords, 0);
    }
    return 2;
}
