#pragma once

// Folder scans timed against `find -type f` over the same tree, side by side
// in one run, and the small process helpers the import benchmarks share.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace plinova::bench
{
using Clock = std::chrono::steady_clock;

inline double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Runs a tool with its output swallowed; true when it exits with 0.
inline bool runQuietly (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}

struct FindComparison
{
    double findSeconds = 1e9;
    double scanSeconds = 1e9;
    bool findFailed = false;
};

// The best of `rounds` runs of `find <root> -type f` and of `scan`, taken in
// turn so both see the tree warmed the same way. Stops at a failed find.
inline FindComparison compareWithFind (const juce::File& root, int rounds, const std::function<void()>& scan)
{
    FindComparison result;
    for (int round = 0; round < rounds; ++round)
    {
        auto start = Clock::now();
        if (! runQuietly ({ "find", root.getFullPathName(), "-type", "f" }))
        {
            result.findFailed = true;
            return result;
        }
        result.findSeconds = std::min (result.findSeconds, secondsSince (start));
        start = Clock::now();
        scan();
        result.scanSeconds = std::min (result.scanSeconds, secondsSince (start));
    }
    return result;
}
} // namespace plinova::bench
