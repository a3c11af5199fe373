#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// The auxiliary output device of one output bus. Stand-in: holds the bus and
// opens nothing until auxiliary outputs are built.
class AudioOutputHost
{
public:
    AudioOutputHost() = default;
    ~AudioOutputHost() { close(); }

    AudioOutputHost (const AudioOutputHost&) = delete;
    AudioOutputHost& operator= (const AudioOutputHost&) = delete;

    void setBus (int bus) noexcept { bus_ = bus; }
    int bus() const noexcept { return bus_; }
    bool isOpen() const noexcept { return false; }
    void close() {}

private:
    int bus_ = -1;
};
} // namespace plinova
