#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Notices that the open Set's file has vanished (moved, renamed or deleted
// outside the program): the file must be missing at three checks in a row
// before a re-home is due, and a file that was re-homed once is not
// re-homed again while the store still points at it. Message thread only.
class FileLossWatch
{
public:
    static constexpr int missesBeforeRehome = 3;

    // One check. `busy`: a load or switch, a save (the auto-save hold) or a
    // re-home is under way, or no Set is open. True when a re-home is due.
    bool check (bool busy, const juce::File& openSetFile);

    // The re-home took this file over.
    void noteRehomed (const juce::File& lostFile) { lastRehomedFile_ = lostFile; }

    int missCount() const noexcept { return fileLossMissCount_; }
    const juce::File& lastRehomedFile() const noexcept { return lastRehomedFile_; }

    bool rehomeInProgress = false;

private:
    int fileLossMissCount_ = 0;
    juce::File lastRehomedFile_;
};
} // namespace plinova
