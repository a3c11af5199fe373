/*
 * Renders a captured audio status and its events as JSON or as plain text, and writes such a text
 * to disk. The two renderers only read the struct and return a string, so the caller picks one and
 * hands the result to the writer. The writer fills a temporary file beside the target, closes it,
 * deletes an old target and then moves the temporary file into place; that order keeps a
 * half-written text from appearing under the target's name.
 */
#include "settings/AudioReport.h"

#include "platform/ChildFileWithin.h"
#include "platform/RandomUuid.h"

namespace plinova
{
juce::String AudioReport::toJson() const
{
    // Each DynamicObject made here ends up in a juce::var, which counts references and frees the
    // object with the last one, so none is deleted by hand.
    auto* s = new juce::DynamicObject();
    s->setProperty ("backend_name", status.backendName);
    s->setProperty ("device_name", status.deviceName);
    s->setProperty ("device_identifier", status.deviceIdentifier);
    s->setProperty ("sample_rate", status.sampleRate);
    s->setProperty ("block_size", (int) status.blockSize);
    s->setProperty ("output_channels", (int) status.outputChannels);
    s->setProperty ("state", stateName (status.state));
    s->setProperty ("safe_stereo_active", status.safeStereoActive);
    s->setProperty ("using_fallback_device", status.usingFallbackDevice);
    s->setProperty ("preferred_device_name", status.preferredDeviceName);
    s->setProperty ("preferred_device_missing", status.preferredDeviceMissing);
    s->setProperty ("known_good_available", status.knownGoodAvailable);
    s->setProperty ("last_successful_open", status.lastSuccessfulOpen);
    s->setProperty ("user_message", status.userMessage);

    juce::Array<juce::var> items;
    for (const auto& e : events)
    {
        auto* o = new juce::DynamicObject();
        // The event holds a millisecond count since 1970, so it becomes a juce::Time first and is
        // then written as ISO 8601 text.
        o->setProperty ("timestamp", juce::Time (e.timestampMs).toISO8601 (true));
        o->setProperty ("category", audioDiagnosticsCategoryName (e.category));
        o->setProperty ("severity", audioDiagnosticsSeverityName (e.severity));
        o->setProperty ("event_type", e.eventType);
        o->setProperty ("user_message", e.userMessage);
        o->setProperty ("technical", e.technical);
        o->setProperty ("backend", e.backend);
        o->setProperty ("device", e.device);
        o->setProperty ("endpoint_id", e.endpointId);
        o->setProperty ("sample_rate", e.sampleRate);
        o->setProperty ("block_size", (int) e.blockSize);
        o->setProperty ("output_channels", (int) e.outputChannels);
        o->setProperty ("recovery_state", e.recoveryState);
        items.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("export_type", "plinova.audio_report");
    root->setProperty ("exported_at", exportedAt.toISO8601 (true));
    root->setProperty ("app_version", appVersion);
    root->setProperty ("os_description", osDescription);
    root->setProperty ("current_status", juce::var (s));
    root->setProperty ("events", items);
    // False spreads the object over several lines; 15 is the limit of decimal places for
    // floating-point values.
    return juce::JSON::toString (juce::var (root), false, 15);
}

// A smaller selection than the JSON: the app version, the device identifier and the status's own
// user message are among the values found only there. The export time uses the 12-hour clock, the
// event times the 24-hour one.
juce::String AudioReport::toText() const
{
    juce::String t;
    t << "Plinova Audio Report\n"
      << "Exported: " << exportedAt.toString (true, true, true, false) << "\n"
      << "OS: " << osDescription << "\n"
      << "\n"
      << "=== Current status ===\n"
      << "Backend:         " << status.backendName << "\n"
      << "Device:          " << status.deviceName << "\n"
      << "Sample rate:     " << juce::String ((juce::int64) status.sampleRate) << " Hz\n"
      << "Block size:      " << juce::String (status.blockSize) << "\n"
      << "Output channels: " << juce::String (status.outputChannels) << "\n"
      << "State:           " << stateName (status.state) << "\n"
      << "Preferred:       " << status.preferredDeviceName << (status.preferredDeviceMissing ? "  (MISSING)" : "") << "\n"
      << "Safe Stereo:     " << (status.safeStereoActive ? "active" : "inactive") << "\n"
      << "Fallback:        " << (status.usingFallbackDevice ? "active" : "inactive") << "\n"
      << "Last open:       " << status.lastSuccessfulOpen << "\n"
      << "\n"
      << "=== Recent events (" << juce::String ((int) events.size()) << ") ===\n";
    for (const auto& e : events)
    {
        t << juce::Time (e.timestampMs).toString (true, true, true, true) << "  [" << audioDiagnosticsSeverityName (e.severity)
          << "/" << audioDiagnosticsCategoryName (e.category) << "] " << e.eventType << "  " << e.userMessage;
        // Left out when empty, so that the line does not end in a bare separator.
        if (e.technical.isNotEmpty())
            t << "  -- " << e.technical;
        t << "\n";
    }
    return t;
}

// For "audio.json" the name is "audio.tmp-", then a UUID, then ".json". Each call makes a new
// UUID, so a writer must keep the first result and not ask again.
juce::File audioReportTempFile (const juce::File& target)
{
    return siblingFileWithin (target, target.getFileNameWithoutExtension() + ".tmp-" + makeRandomUuid() + target.getFileExtension());
}

AudioReportWriteOutcome writeAudioReportFile (const juce::File& target, const juce::String& text)
{
    // The kind starts as `written`; only the failure branches below change it.
    AudioReportWriteOutcome outcome;
    const auto temp = audioReportTempFile (target);
    // A FileOutputStream opens an existing file at its end, so leftover content would be added to
    // and not replaced.
    temp.deleteFile();
    {
        // The enclosing block closes the stream before the move; Windows does not normally let a
        // file be moved while it is open like this.
        juce::FileOutputStream out (temp, 16384);
        if (! out.openedOk())
        {
            outcome.kind = AudioReportWriteOutcome::openFailed;
            outcome.error = out.getStatus().getErrorMessage();
            temp.deleteFile();
            return outcome;
        }
        out.setNewLineString ("\r\n");
        // The two false arguments choose UTF-8 and no byte order mark. A line that toText() ends
        // in "\n" ends in "\r\n" in the file.
        out.writeText (text, false, false, "\r\n");
        out.flush();
    }
    // Without an old file there is nothing to delete. An old file that cannot be deleted stays as
    // it is, and the new text is dropped with the temporary file.
    if (target.existsAsFile() && ! target.deleteFile())
    {
        temp.deleteFile();
        outcome.kind = AudioReportWriteOutcome::couldNotReplace;
        return outcome;
    }
    if (! temp.moveFileTo (target))
    {
        temp.deleteFile();
        outcome.kind = AudioReportWriteOutcome::moveFailed;
    }
    return outcome;
}
} // namespace plinova
