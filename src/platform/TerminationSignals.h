#pragma once

#include <functional>

namespace plinova
{
// SIGTERM and SIGHUP become a request to quit in order. The signal handler
// only writes one byte to a pipe; the message thread reads the pipe (through
// the framework's Linux event loop) and calls the handler there.
//
// install must be called on the message thread once the framework's message
// loop exists; uninstall puts the default signal actions back.
void installTerminationSignalHandler (std::function<void (int signalNumber)> onMessageThread);
void uninstallTerminationSignalHandler();
} // namespace plinova
