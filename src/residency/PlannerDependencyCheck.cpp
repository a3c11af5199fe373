/*
 * Turns five presence flags into one verdict for a planner host. It collects every absent
 * dependency before answering, so a single reason names them all.
 */
#include "residency/PlannerDependencyCheck.h"

namespace plinova
{
PlannerDependencyCheck PlannerDependencyCheck::run (bool readers, bool meta, bool poster, bool uiListener, bool clock)
{
    juce::StringArray missing;
    if (! readers)
        missing.add ("readers (IAudioFileReaderFactory)");
    if (! meta)
        missing.add ("meta (IMetaBackend)");
    if (! poster)
        missing.add ("poster (IMessagePoster)");
    if (! uiListener)
        missing.add ("uiListener (IPlannerListener)");
    if (! clock)
        missing.add ("clock (IClock)");

    PlannerDependencyCheck check;
    check.ok = missing.isEmpty();
    // With the reader factory and the clock absent, the reason ends in "readers
    // (IAudioFileReaderFactory), clock (IClock)"; on success it stays empty.
    if (! check.ok)
        check.reason = juce::String (juce::CharPointer_UTF8 ("PreloadPlanner disabled \xe2\x80\x94 missing required dependency(ies): "))
                       + missing.joinIntoString (", ");
    return check;
}
} // namespace plinova
