#pragma once

#include "platform/CancelToken.h"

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

// Whether SIGTERM or SIGHUP came since the handler was installed. Work on the
// message thread that the handler cannot reach until it is done (a long read
// at start, before the message loop runs) asks this and stops, so that the
// program ends in order soon after the signal.
bool terminationRequested() noexcept;
// A token that counts as canceled once terminationRequested() is true.
CancelToken terminationRequestedToken();
} // namespace plinova
