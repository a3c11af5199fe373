/*
 * Builds the English status lines for resolving a Set's media files, one for progress and one for
 * the result.
 */
#include "app/OpenSetMediaResultText.h"

namespace plinova
{
juce::String composeOpenSetMediaResultText (int32_t total, int32_t failedShown, int32_t missing, int32_t ambiguous)
{
    // Exactly 1 takes the singular, so 0 gives "Resolved 0 Set media files."
    juce::String text = "Resolved " + juce::String (total) + (total == 1 ? " Set media file." : " Set media files.");
    if (failedShown > 0)
        text << " " << failedShown << " failed.";
    if (missing > 0)
        text << " " << missing << " missing.";
    if (ambiguous > 0)
        text << " " << ambiguous << " ambiguous.";
    return text;
}

juce::String openSetMediaStageText (int32_t index, int32_t count)
{
    return "Resolving " + juce::String (index) + "/" + juce::String (count) + " Set media files...";
}
} // namespace plinova
