#include "model/SetDisplayName.h"

namespace plinova
{
namespace
{
    bool isBlankControl (juce::juce_wchar c) noexcept
    {
        return c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028
               || c == 0x2029;
    }

    bool isDroppedFromSetName (juce::juce_wchar c) noexcept
    {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) // C0, DEL and C1 controls
               || c == 0x061C                       // Arabic letter mark
               || c == 0x200E || c == 0x200F        // left-to-right and right-to-left marks
               || (c >= 0x202A && c <= 0x202E)      // embeddings, overrides and their end
               || (c >= 0x2066 && c <= 0x2069);     // isolates and their end
    }
} // namespace

juce::String cleanSetDisplayName (const juce::String& name)
{
    juce::String kept;
    kept.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (isBlankControl (c))
            kept << ' ';
        else if (! isDroppedFromSetName (c))
            kept << juce::String::charToString (c);
    }
    return kept.trim();
}
} // namespace plinova
