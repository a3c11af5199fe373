#include "platform/RevealInFileManager.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace plinova
{
bool revealInFileManager (const juce::File& file)
{
    const auto folder = file.isDirectory() ? file : file.getParentDirectory();
    if (! folder.isDirectory())
        return false;

    // Everything the child needs is made before the fork.
    const std::string path = folder.getFullPathName().toStdString();
    const char* const arguments[] = { "xdg-open", path.c_str(), nullptr };

    // A double fork: the intermediate child exits at once and is reaped here,
    // so the file manager launcher never becomes a zombie of this process.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        const pid_t grandchild = fork();
        if (grandchild == 0)
        {
            execvp ("xdg-open", const_cast<char* const*> (arguments));
            _exit (127);
        }
        _exit (grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace plinova
