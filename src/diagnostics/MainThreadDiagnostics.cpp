#include "diagnostics/MainThreadDiagnostics.h"

namespace plinova
{
MainThreadDiagnostics::~MainThreadDiagnostics()
{
    close();
}

bool MainThreadDiagnostics::open (const juce::File& file)
{
    const juce::ScopedLock sl (lock_);
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    out_ = std::move (stream);
    return true;
}

void MainThreadDiagnostics::close()
{
    const juce::ScopedLock sl (lock_);
    if (out_ != nullptr)
        out_->flush();
    out_.reset();
}

bool MainThreadDiagnostics::isEnabled() const
{
    const juce::ScopedLock sl (lock_);
    return out_ != nullptr;
}

void MainThreadDiagnostics::setContext (const juce::String& instanceId, juce::int64 pid)
{
    const juce::ScopedLock sl (lock_);
    context_ = "instance=" + instanceId + " pid=" + juce::String (pid);
}

const char* MainThreadDiagnostics::setActiveScope (const char* name)
{
    return activeScope_.exchange (name);
}

const char* MainThreadDiagnostics::activeScope() const
{
    return activeScope_.load();
}

void MainThreadDiagnostics::logEvent (const char* name, const juce::String& details)
{
    writeLine (name, details);
}

void MainThreadDiagnostics::logSpan (const char* name, double milliseconds, const juce::String& details)
{
    auto body = "name=" + juce::String (name) + " duration_ms=" + juce::String (milliseconds, 1);
    if (details.isNotEmpty())
        body << " " << details;
    writeLine ("mt.span", body);
}

void MainThreadDiagnostics::writeLine (const juce::String& kind, const juce::String& body)
{
    const juce::ScopedLock sl (lock_);
    if (out_ == nullptr)
        return;

    auto line = juce::Time::getCurrentTime().toISO8601 (true) + " [" + kind + "]";
    if (body.isNotEmpty())
        line << " " << body;
    if (context_.isNotEmpty())
        line << " " << context_;
    *out_ << line << "\n";
    out_->flush();
}
} // namespace plinova
