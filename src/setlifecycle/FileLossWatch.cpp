/*
 * Counts consecutive checks that find the open file missing and reports a loss at the third; a
 * busy check or a present file restarts the count.
 */
#include "setlifecycle/FileLossWatch.h"

namespace plinova
{
bool FileLossWatch::check (bool busy, const juce::File& openSetFile)
{
    if (busy || rehomeInProgress)
    {
        fileLossMissCount_ = 0;
        return false;
    }

    // Once another file is open the mark is dropped, so the earlier file can be reported again.
    if (lastRehomedFile_ != juce::File() && lastRehomedFile_ != openSetFile)
        lastRehomedFile_ = juce::File();

    if (openSetFile != juce::File() && openSetFile != lastRehomedFile_ && ! openSetFile.existsAsFile())
    {
        if (++fileLossMissCount_ >= missesBeforeRehome)
        {
            fileLossMissCount_ = 0;
            return true;
        }
        return false;
    }

    fileLossMissCount_ = 0;
    return false;
}
} // namespace plinova
