/*
 * Holds recent audio events in a bounded list and turns their codes and type names into text for
 * display. One lock guards the list, so events can be added on one thread while another takes a
 * copy. A counter rises with every append and clear, which lets a reader notice a change without
 * comparing lists.
 */
#include "engine/AudioDiagnosticsLog.h"

namespace plinova
{
// The category number is the index into the names, so their order must follow the category
// constants; a new category needs its name at the same position.
juce::String audioDiagnosticsCategoryName (int32_t category)
{
    static const char* const names[] = { "Device", "Endpoint", "Recovery", "Routing", "Safe Stereo",
                                         "Profile", "Reconnect", "Startup", "Error" };
    // The range is checked before indexing. With nine names, 0 to 8 are valid, while -1 and 9 give
    // "Unknown".
    return category >= 0 && category < (int32_t) std::size (names) ? names[category] : "Unknown";
}

juce::String audioDiagnosticsSeverityName (int32_t severity)
{
    switch (severity)
    {
        case severityWarning: return "Warning";
        case severityError: return "Error";
        case severityCritical: return "Critical";
        // Takes severityInfo and also any number that has no case of its own.
        default: return "Info";
    }
}

// Adds the event at the back and drops the oldest from the front, so the list never holds more
// than maxEvents once the lock is released.
void AudioDiagnosticsLog::append (AudioDiagnosticsEvent event)
{
    const juce::ScopedLock sl (lock_);
    events_.push_back (std::move (event));
    while (events_.size() > maxEvents)
        events_.pop_front();
    // Counts appends, not entries. Once the list is full its size stays the same with each new
    // event, so the size could not show that something changed.
    appendCounter_.fetch_add (1, std::memory_order_acq_rel);
}

// Copies the events, oldest first, while holding the lock; the caller can then go through them
// without blocking append().
std::vector<AudioDiagnosticsEvent> AudioDiagnosticsLog::snapshot() const
{
    const juce::ScopedLock sl (lock_);
    return { events_.begin(), events_.end() };
}

void AudioDiagnosticsLog::clear()
{
    const juce::ScopedLock sl (lock_);
    events_.clear();
    // Raised, not reset: a reader that last saw 5 now sees 6 and knows that its copy is out of
    // date.
    appendCounter_.fetch_add (1, std::memory_order_acq_rel);
}

// Looks for the exact event type in the table and answers its sentence; `extra` is then left out.
// Any other type is turned into words, so a new event is readable before it has an entry.
juce::String friendlyAudioEventMessage (const juce::String& eventType, const juce::String& extra)
{
    // Static, so the table is set up once and not at each call. The types must match the sent
    // names letter for letter, or the event falls through to the wording below.
    static const std::pair<const char*, const char*> table[] = {
        { "audio.endpoint.watcher_started", "Audio endpoint watcher started." },
        { "audio.endpoint.watcher_stopped", "Audio endpoint watcher stopped." },
        { "audio.endpoint.watcher_failed", "Could not start the audio endpoint watcher." },
        { "audio.endpoint.device_added", "Audio device became available." },
        { "audio.endpoint.device_removed", "Audio device removed." },
        { "audio.endpoint.device_state_changed", "Audio device state changed." },
        { "audio.endpoint.default_changed", "Default audio output changed." },
        { "audio.endpoint.property_changed", "Audio device property updated." },
        { "audio.endpoint.event_ignored_unrelated", "Audio device event ignored (not the current output)." },
        { "audio.endpoint.event_dispatched_recovery", "Audio device event dispatched to recovery." },
        { "audio.endpoint.reconcile_started", "Linking audio device to its ALSA endpoint identity..." },
        { "audio.endpoint.reconcile_success", "Audio device linked to its ALSA endpoint." },
        { "audio.endpoint.reconcile_ambiguous", "Multiple endpoints share this device name; identity is ambiguous." },
        { "audio.endpoint.reconcile_failed", "Could not link audio device to an ALSA endpoint." },
        { "audio.endpoint.profile_endpoint_saved", "Saved ALSA endpoint identity onto the audio profile." },
        { "audio.profile.saved", "Saved known-good audio profile." },
        { "audio.profile.preferred_changed", "Preferred audio device changed." },
        { "audio.device.open_failed", "Audio device failed to open." },
        { "audio.recovery.device_lost", "Audio device was lost. Plinova is trying to recover." },
        { "audio.recovery.started", "Audio recovery started." },
        { "audio.recovery.same_device_success", "Audio recovery succeeded on the same device." },
        { "audio.recovery.same_device_failed", "Audio recovery on the same device failed." },
        { "audio.recovery.fallback_selected", "Audio fallback device selected." },
        { "audio.recovery.safe_stereo_enabled", "Plinova switched to Safe Stereo (Master only)." },
        { "audio.recovery.audio_suspended", "Audio output is suspended; no audible playback." },
        { "audio.recovery.failed", "Audio recovery exhausted retry attempts." },
        { "audio.recovery.operator_acknowledged", "Operator acknowledged the audio recovery notice." },
        { "audio.recovery.notice_action_rescan", "Operator requested a device rescan." },
        { "audio.recovery.notice_action_open_settings", "Operator opened Audio Settings." },
        { "audio.recovery.notice_action_keep_safe_stereo", "Operator chose to stay in Safe Stereo." },
        { "audio.recovery.notice_dismissed", "Operator dismissed the audio recovery notice." },
        { "audio.recovery.banner_shown", "Audio recovery banner displayed." },
        { "audio.recovery.banner_hidden", "Audio recovery banner hidden." },
    };
    for (const auto& [type, text] : table)
        if (eventType == type)
            return text;

    // Drops "audio." and turns dots and underscores into spaces. For example,
    // "audio.output.rate_changed" with the extra "48000" becomes "output rate changed - 48000";
    // without an extra the dash is left out too.
    auto words = eventType.replace ("audio.", "").replaceCharacter ('.', ' ').replaceCharacter ('_', ' ');
    if (extra.isNotEmpty())
        words << " - " << extra;
    return words;
}
} // namespace plinova
