#include "platform/ProcessLiveness.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <signal.h>
#include <unistd.h>

namespace plinova
{
int currentProcessId()
{
    return (int) ::getpid();
}

bool isProcessAlive (int pid)
{
    if (pid <= 0)
        return false;

    if (::kill ((pid_t) pid, 0) == 0)
        return true;

    // EPERM: the process exists but belongs to someone else.
    return errno == EPERM;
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
