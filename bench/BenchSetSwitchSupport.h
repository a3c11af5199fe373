#pragma once

// The whole main component as the Set-switch benchmarks drive it: opened with
// its start-up Set, the message loop run until a condition holds, and one
// asynchronous switch to another Set file.

#include "BenchSupport.h"
#include "app/MainComponent.h"

#include <functional>
#include <memory>

namespace plinova::bench
{
// Runs the message loop in short slices until `done` holds (about 8 s at most).
inline void runMessagesUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 4000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

// A main component with its start-up Set open and no load running. The
// program's log lines go to `quiet` unless PLINOVA_BENCH_LOG is set.
inline std::unique_ptr<MainComponent> openSwitchMain (DropLogger& quiet)
{
    auto main = std::make_unique<MainComponent> (juce::File());
    if (! juce::SystemStats::getEnvironmentVariable ("PLINOVA_BENCH_LOG", {}).isNotEmpty())
        juce::Logger::setCurrentLogger (&quiet);
    auto* component = main.get();
    runMessagesUntil ([component] { return component->currentSetFile().isNotEmpty() && ! component->isSetLoadBusy(); });
    return main;
}

// One asynchronous switch to `file`, the audio clock running meanwhile; false
// when the Set is not open and settled after about 4 s of message loop.
inline bool switchMainTo (MainComponent& main, const juce::File& file)
{
    main.loadSetFile (file, true, nullptr, SetLoadRecovery::Normal);
    for (int i = 0; i < 4000; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        if (main.isOpenSetFile (file) && ! main.isSetLoadBusy())
            return true;
    }
    return false;
}
} // namespace plinova::bench
