#include "diagnostics/DiagnosticsLogNames.h"

#include <algorithm>

namespace plinova
{
int pruneOldLogs (const juce::File& folder, const juce::String& prefix, int keep)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, prefix + "*.log");
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });
    int deleted = 0;
    for (int i = juce::jmax (0, keep); i < files.size(); ++i)
        if (files.getReference (i).deleteFile())
            ++deleted;
    return deleted;
}

juce::String sanitiseInstanceLabel (const juce::String& text)
{
    juce::String out;
    for (auto c : text)
    {
        if (out.length() >= 16)
            break;
        if (juce::CharacterFunctions::isLetterOrDigit (c) || c == '-' || c == '_')
            out << juce::String::charToString (c);
    }
    return out.isEmpty() ? juce::String ("instance") : out;
}

juce::String sanitiseLogLabel (const juce::String& text, int limit)
{
    juce::String out;
    bool inRun = false;
    for (auto c : text)
    {
        if (juce::CharacterFunctions::isWhitespace (c) || c < 0x20 || c == 0x7f)
        {
            if (! inRun)
                out << "_";
            inRun = true;
            continue;
        }
        inRun = false;
        out << juce::String::charToString (c);
    }
    if (out.isEmpty())
        return "-";
    if (limit > 0 && out.length() > limit)
        out = out.substring (0, juce::jmax (0, limit - 1)) + "~";
    return out;
}
} // namespace plinova
