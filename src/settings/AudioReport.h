#pragma once

#include "engine/AudioDeviceStatus.h"
#include "engine/AudioDiagnosticsLog.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace plinova
{
// The audio device's state and its recent events, saved by the operator for support.
struct AudioReport
{
    juce::Time exportedAt;
    juce::String appVersion;
    juce::String osDescription;
    AudioDeviceStatus status;
    std::vector<AudioDiagnosticsEvent> events; // oldest first

    // "plinova.audio_report" as one JSON object over several lines.
    juce::String toJson() const;
    // The plain text report; its lines end in "\n" (the file gets "\r\n").
    juce::String toText() const;
};

// How writing a report file ended.
struct AudioReportWriteOutcome
{
    enum Kind
    {
        written,
        openFailed,      // `error` holds the stream's error
        couldNotReplace, // the old target could not be deleted
        moveFailed
    };
    Kind kind = written;
    juce::String error;
};

// The temporary sibling a report is written to before it is moved over the target.
juce::File audioReportTempFile (const juce::File& target);

// Writes the text with "\r\n" line ends to a temporary sibling and moves it
// over the target; no temporary file remains whatever the outcome.
AudioReportWriteOutcome writeAudioReportFile (const juce::File& target, const juce::String& text);
} // namespace plinova
