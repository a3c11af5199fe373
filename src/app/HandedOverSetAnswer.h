#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// What a later start of the program waits to hear about the Set file it
// handed over: nothing once that Set is open, else why it is not. Given once
// the load has come to its end, never while it still runs; one answer waits
// at a time, and a later hand-over answers the one before it first.
class HandedOverSetAnswer
{
public:
    // Called once, on the message thread; empty when the Set is open.
    using Answer = std::function<void (const juce::String& refusal)>;

    // Waits to answer `answer` about `file`; an answer still waiting is given
    // `superseded` first.
    void expect (const juce::File& file, Answer answer, const juce::String& superseded);

    // How the load of `file` ended: empty when it is open, else why not, as
    // the window said it (made one line). Only an answer waiting about that
    // file is given.
    void settle (const juce::File& file, const juce::String& refusal);

    bool isWaitingFor (const juce::File& file) const noexcept { return answer_ != nullptr && file_ == file; }

private:
    juce::File file_;
    Answer answer_;
};
} // namespace plinova
