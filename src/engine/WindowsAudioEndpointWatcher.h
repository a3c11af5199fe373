#pragma once

namespace plinova
{
// Notices audio endpoints added, removed or changed. Stand-in: never runs
// until endpoint watching is built.
class WindowsAudioEndpointWatcher
{
public:
    bool isRunning() const noexcept { return running_; }
    void stop() noexcept { running_ = false; }

private:
    bool running_ = false;
};
} // namespace plinova
