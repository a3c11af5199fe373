/*
 * Runs a program on a URL in a forked child and reduces the child's exit status to a bool.
 */
#include "platform/ExternalUrlLauncher.h"

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace plinova
{
bool launchExternalUrl (const juce::String& url, const char* program)
{
    if (url.isEmpty() || program == nullptr)
        return false;

    // Everything the child needs is made before the fork.
    const std::string argument = url.toStdString();
    const std::string name = program;
    const char* const arguments[] = { name.c_str(), argument.c_str(), nullptr };

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        execvp (name.c_str(), const_cast<char* const*> (arguments));
        // Reached only when execvp fails: _exit skips the exit handlers and stdio buffers
        // inherited from the parent, which reads 127 as failure.
        _exit (127);
    }

    int status = 0;
    while (waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace plinova
