/*
 * Builds the wording for a drop that has more items than free pads. One table of words for each
 * noun supplies the phrases, and the capacity alone decides between a question that can go on and
 * a plain refusal. Nothing here touches pads or files; the functions depend only on their
 * arguments.
 */
#include "import/PadDropCapacity.h"

namespace plinova
{
namespace
{
    struct NounWords
    {
        const char* singular;
        const char* plural;
        const char* extraSingular;
        const char* extraPlural;
        const char* verb;
        const char* buttonVerb;
        const char* refusal;
    };

    // Any value other than cue gets the words for files.
    const NounWords& wordsFor (PadDropDialogNoun noun)
    {
        static const NounWords file { "playable file", "playable files", "extra playable file", "extra playable files",
                                      "import",        "Import",         "will not be imported" };
        static const NounWords cue { "cue", "cues", "extra cue", "extra cues", "add", "Add", "will not be added" };
        return noun == PadDropDialogNoun::cue ? cue : file;
    }
} // namespace

PadDropCapacitySummary describePadDropCapacity (int capacity, int total, int notAudio, PadDropDialogNoun noun)
{
    const auto& words = wordsFor (noun);
    // Starts with its own blank line and stays empty when nothing was left out, so both messages
    // can append it unconditionally.
    juce::String skipNote;
    if (notAudio > 0)
        skipNote = "\n\n" + juce::String (notAudio) + " "
                   + (notAudio == 1 ? "folder/non-audio item" : "folders/non-audio items") + " will also be skipped.";

    PadDropCapacitySummary summary;
    if (capacity > 0)
    {
        // Not clamped, so the total must exceed the capacity for the text to make sense. Capacity
        // 3 and total 5 give "the first 3" and "skip 2".
        const int extra = total - capacity;
        summary.canProceed = true;
        summary.title = capacity == 1 ? juce::String ("Only 1 Cue Pad is available")
                                      : "Only " + juce::String (capacity) + " Cue Pads are available";
        summary.message = "Plinova will " + juce::String (words.verb) + " the first " + juce::String (capacity) + " "
                          + (capacity == 1 ? words.singular : words.plural) + " and skip " + juce::String (extra) + " "
                          + (extra == 1 ? words.extraSingular : words.extraPlural) + "." + skipNote + "\n\nContinue?";
        // The proceeding button comes first and Cancel second; the refusal below has a single OK
        // and leaves canProceed false.
        summary.buttons.add (juce::String (words.buttonVerb) + " " + juce::String (capacity));
        summary.buttons.add ("Cancel");
        return summary;
    }
    summary.title = "No Cue Pads are available";
    summary.message = juce::String (total) + " " + (total == 1 ? words.singular : words.plural) + " " + words.refusal
                      + "." + skipNote;
    summary.buttons.add ("OK");
    return summary;
}

juce::String padDropOverflowLogLine (int capacity, int total, int notAudio, bool canProceed)
{
    // The suffix follows the caller's canProceed and is not worked out from the capacity.
    return "[cgd2b.assign] overflow-dialog capacity=" + juce::String (capacity) + " total=" + juce::String (total)
           + " notAudio=" + juce::String (notAudio) + (canProceed ? " (import/cancel)" : " (no-capacity/ok)");
}
} // namespace plinova
