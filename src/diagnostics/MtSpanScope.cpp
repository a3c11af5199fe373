/*
 * Measures the time from construction to destruction and hands it to the log as one span, while
 * active scope names nest like a stack.
 */
#include "diagnostics/MtSpanScope.h"

#include "diagnostics/MainThreadDiagnostics.h"

namespace plinova
{
MtSpanScope::MtSpanScope (MainThreadDiagnostics* diagnostics, const char* name, const char* result)
    : name_ (name), result_ (result)
{
    if (diagnostics == nullptr || ! diagnostics->isEnabled())
        return;

    // Set only when the log is open on entry; the destructor tests this pointer.
    diagnostics_ = diagnostics;
    previousScope_ = diagnostics_->setActiveScope (name_);
    startMs_ = juce::Time::getMillisecondCounterHiRes();
}

MtSpanScope::~MtSpanScope()
{
    if (diagnostics_ == nullptr)
        return;

    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startMs_;
    // Restored before the suppressed check, so suppressed scopes also give the name back.
    diagnostics_->setActiveScope (previousScope_);
    if (suppressed_)
        return;

    auto details = "result=" + juce::String (result_);
    if (detail_.isNotEmpty())
        details << " " << detail_;
    diagnostics_->logSpan (name_, elapsed, details);
}
} // namespace plinova
