/*
 * Turns lines of key and number into a map, one line at a time.
 */
#include "platform/ProcFields.h"

#include <sstream>

namespace plinova
{
std::map<std::string, uint64_t> parseProcNumberFields (const std::string& text)
{
    std::map<std::string, uint64_t> fields;
    std::istringstream in (text);
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream words (line);
        std::string key;
        uint64_t value = 0;
        // "Name: bash" fails on the number, and a lone ":" would leave an empty key.
        if (! (words >> key >> value) || key.size() < 2 || key.back() != ':')
            continue;
        key.pop_back();
        fields[key] = value;
    }
    return fields;
}
} // namespace plinova
