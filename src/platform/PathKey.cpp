#include "platform/PathKey.h"

namespace plinova
{
juce::String canonicalisePathKey (const juce::String& path)
{
    auto text = path.trim().replaceCharacter ('\\', '/');

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    juce::juce_wchar previous = 0;
    for (auto c : text)
    {
        if (c == '/' && previous == '/')
            continue;
        result += c;
        previous = c;
    }

    if (result.length() > 1 && result.endsWithChar ('/'))
        result = result.dropLastCharacters (1);
    return result;
}
} // namespace plinova
