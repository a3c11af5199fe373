#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace plinova::test
{
// Becomes the framework's logger for its lifetime and keeps every line.
class LogCapture final : public juce::Logger
{
public:
    LogCapture() : previous_ (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous_); }

    void logMessage (const juce::String& line) override
    {
        std::lock_guard<std::mutex> lock (mutex_);
        lines_.add (line);
    }

    juce::StringArray lines() const
    {
        std::lock_guard<std::mutex> lock (mutex_);
        return lines_;
    }

    juce::StringArray linesStartingWith (const juce::String& prefix) const
    {
        std::lock_guard<std::mutex> lock (mutex_);
        juce::StringArray found;
        for (const auto& l : lines_)
            if (l.startsWith (prefix))
                found.add (l);
        return found;
    }

    int count (const juce::String& line) const
    {
        std::lock_guard<std::mutex> lock (mutex_);
        int n = 0;
        for (const auto& l : lines_)
            n += l == line ? 1 : 0;
        return n;
    }

private:
    juce::Logger* previous_;
    mutable std::mutex mutex_;
    juce::StringArray lines_;
};
} // namespace plinova::test
