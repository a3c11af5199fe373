#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace plinova::test
{
// Keeps every line the framework logs while it lives.
//
// The program's threads (decoders, planners, the package worker) log at any
// time, and a line may be on its way while a capture ends: a thread that has
// just read the framework's logger calls it a moment later. So the framework's
// logger is never a capture itself but one hub that lives to the end of the
// process; the hub hands each line to the captures alive under its lock, and a
// capture leaves the hub under that lock before it goes. A line that arrives
// after the last capture went is dropped.
class LogCapture final
{
public:
    LogCapture() { Hub::instance().attach (*this); }
    ~LogCapture() { Hub::instance().detach (*this); }

    LogCapture (const LogCapture&) = delete;
    LogCapture& operator= (const LogCapture&) = delete;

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
    class Hub final : public juce::Logger
    {
    public:
        static Hub& instance()
        {
            static auto* hub = new Hub(); // never destroyed: a late line may still come
            return *hub;
        }

        void attach (LogCapture& capture)
        {
            std::lock_guard<std::mutex> lock (mutex_);
            if (captures_.empty())
            {
                outer_ = juce::Logger::getCurrentLogger();
                juce::Logger::setCurrentLogger (this);
            }
            captures_.push_back (&capture);
        }

        void detach (LogCapture& capture)
        {
            std::lock_guard<std::mutex> lock (mutex_);
            captures_.erase (std::remove (captures_.begin(), captures_.end(), &capture), captures_.end());
            if (captures_.empty() && juce::Logger::getCurrentLogger() == this)
                juce::Logger::setCurrentLogger (outer_);
        }

        void logMessage (const juce::String& line) override
        {
            std::lock_guard<std::mutex> lock (mutex_);
            for (auto* capture : captures_)
                capture->add (line);
        }

    private:
        std::mutex mutex_;
        std::vector<LogCapture*> captures_;
        juce::Logger* outer_ = nullptr;
    };

    void add (const juce::String& line)
    {
        std::lock_guard<std::mutex> lock (mutex_);
        lines_.add (line);
    }

    mutable std::mutex mutex_;
    juce::StringArray lines_;
};
} // namespace plinova::test
