#include "platform/ProcessLiveness.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <signal.h>
#include <unistd.h>

namespace plinova
{
namespace
{
// The state letter of /proc/<pid>/stat: the field after the command name, which
// is in parentheses and may itself hold blanks and parentheses. 0 when unknown.
char processState (int pid)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%d/stat", pid);

    auto* file = std::fopen (path, "r");
    if (file == nullptr)
        return 0;

    char buffer[512] = {};
    const auto read = std::fread (buffer, 1, sizeof (buffer) - 1, file);
    std::fclose (file);
    buffer[read] = 0;

    const char* close = std::strrchr (buffer, ')');
    if (close == nullptr || close[1] != ' ')
        return 0;
    return close[2];
}
} // namespace

int currentProcessId()
{
    return (int) ::getpid();
}

bool isProcessAlive (int pid)
{
    if (pid <= 0)
        return false;

    if (::kill ((pid_t) pid, 0) != 0 && errno != EPERM) // EPERM: someone else's process
        return false;

    // An exited process stays in the table until its parent reaps it.
    return processState (pid) != 'Z';
}

long long processStartTime (int pid)
{
    if (pid <= 0)
        return 0;

    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;
    if (! std::getline (in, text))
        return 0;

    // The command name (field 2) may hold spaces and parentheses: fields are
    // counted from the last ')'. The start time is field 22.
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return 0;

    std::istringstream fields (text.substr (close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index)
        if (! (fields >> field))
            return 0;
    try
    {
        return std::stoll (field);
    }
    catch (...)
    {
        return 0;
    }
}
} // namespace plinova
