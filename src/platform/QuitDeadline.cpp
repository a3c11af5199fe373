/*
 * Runs a watch thread over the process's end: arm starts it and finish stops and joins it. When
 * the time runs out first, the thread lists the other threads, writes the line to standard error,
 * hands it to lastWords and ends the process. endNow takes that last step directly, without
 * touching the watch. The calls share one state behind a mutex, and arm works again after finish.
 */
#include "platform/QuitDeadline.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace plinova::quitDeadline
{
namespace
{
// Made once and never destroyed: the watch may still wait while the
// process's static objects go at its end.
struct Watch
{
    // Guards the two flags and the thread object; `wake` announces a change of `finished`.
    std::mutex mutex;
    std::condition_variable wake;
    bool armed = false;
    bool finished = false;
    std::thread thread;
};

Watch& watch()
{
    static auto* state = new Watch();
    return *state;
}

juce::String firstLineOf (const juce::File& file)
{
    // Files of /proc report no size: read what they hold.
    juce::FileInputStream in (file);
    return in.openedOk() ? in.readNextLine().trim() : juce::String();
}

[[noreturn]] void sayAndEnd (const juce::String& line, const std::function<void (const juce::String&)>& lastWords, int status)
{
    const auto threads = otherThreadsAndWaits();
    const auto whole = line + (threads.isEmpty() ? juce::String() : "; threads still running: " + threads.joinIntoString (", "));
    const auto bytes = ("Plinova: " + whole + "\n").toStdString();
    // Written straight to the descriptor, since _exit flushes no stream buffers.
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, bytes.data(), bytes.size());
    if (lastWords)
        lastWords (whole);
    ::_exit (status);
}
} // namespace

juce::StringArray otherThreadsAndWaits()
{
    juce::StringArray threads;
    const auto self = juce::String ((int) ::gettid());
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getFileName() == self)
            continue;
        const auto name = firstLineOf (task.getChildFile ("comm"));
        const auto wait = firstLineOf (task.getChildFile ("wchan"));
        threads.add (wait.isEmpty() || wait == "0" ? name : name + " (" + wait + ")");
    }
    threads.sort (false);
    return threads;
}

void arm (int milliseconds, std::function<void (const juce::String&)> lastWords, int status)
{
    auto& w = watch();
    const std::lock_guard<std::mutex> lock (w.mutex);
    if (w.armed)
        return;
    // An earlier finish left this true, which would make a new watch return at once.
    w.finished = false;
    // Without a thread to watch (none can be started), the end goes on unbounded.
    try
    {
        w.thread = std::thread ([&w, milliseconds, lastWords = std::move (lastWords), status] {
            juce::Thread::setCurrentThreadName ("Plinova quit watch");
            std::unique_lock<std::mutex> waiting (w.mutex);
            // The condition also covers a finish that came before this wait began, and wake-ups
            // without cause.
            if (w.wake.wait_for (waiting, std::chrono::milliseconds (milliseconds), [&w] { return w.finished; }))
                return;
            // The mutex stays held from here on, so a late finish can't call this off, and
            // lastWords must not call arm, finish or isArmed.
            sayAndEnd ("the orderly end did not finish within " + juce::String (milliseconds) + " ms: ending now",
                       lastWords, status);
        });
        w.armed = true;
    }
    catch (const std::system_error&)
    {
    }
}

void finish()
{
    auto& w = watch();
    std::thread thread;
    {
        const std::lock_guard<std::mutex> lock (w.mutex);
        if (! w.armed)
            return;
        w.finished = true;
        w.armed = false;
        // Taken out so that the join runs without the mutex, which the watch thread needs to leave
        // its wait.
        thread = std::move (w.thread);
    }
    w.wake.notify_all();
    if (thread.joinable())
        thread.join();
}

bool isArmed()
{
    auto& w = watch();
    const std::lock_guard<std::mutex> lock (w.mutex);
    return w.armed;
}

void endNow (const juce::String& line, const std::function<void (const juce::String&)>& lastWords, int status)
{
    sayAndEnd (line, lastWords, status);
}
} // namespace plinova::quitDeadline
