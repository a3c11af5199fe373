#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class MainThreadDiagnostics;

// Times one blocking message-thread step. While the diagnostics log is enabled it
// names itself the active scope, and on leaving restores the previous scope and
// writes one "mt.span" line with "result=<result>" and its detail. With no log,
// or with the log off, it does nothing at all; suppress() keeps it from writing.
class MtSpanScope
{
public:
    MtSpanScope (MainThreadDiagnostics* diagnostics, const char* name, const char* result = "ok");
    ~MtSpanScope();

    MtSpanScope (const MtSpanScope&) = delete;
    MtSpanScope& operator= (const MtSpanScope&) = delete;

    void setResult (const char* result) noexcept { result_ = result; }
    void setDetail (const juce::String& detail) { detail_ = detail; }
    void suppress() noexcept { suppressed_ = true; }

    bool isActive() const noexcept { return diagnostics_ != nullptr; }

private:
    MainThreadDiagnostics* diagnostics_ = nullptr;
    const char* name_;
    const char* previousScope_ = nullptr;
    double startMs_ = 0.0;
    bool suppressed_ = false;
    const char* result_;
    juce::String detail_;
};
} // namespace plinova
