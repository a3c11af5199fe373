/*
 * Tracks whether the open Set has unsaved edits and when to auto-save it. Each markDirty() call
 * restarts one countdown, so a burst of edits leads to a single autoSaveNow call after the last of
 * them. The outside world is reached through optional hooks, each tested before its call.
 */
#include "app/SetEditState.h"

#include <cmath>

namespace plinova
{
SetEditState::AutoSaveDebouncer::AutoSaveDebouncer (std::function<void()> action, Clock clock)
    : action_ (std::move (action)),
      clock_ (clock ? std::move (clock) : Clock ([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
}

void SetEditState::AutoSaveDebouncer::restart (int delayMs)
{
    dueAtMs_ = clock_() + delayMs;
    startTimer (delayMs);
}

void SetEditState::AutoSaveDebouncer::timerCallback()
{
    // A restart with 1500 at 10000 is due at 11500; a firing at 11200.4 has 299.6 left and waits
    // 300 more. Rounding up avoids waking a fraction too soon.
    const auto left = dueAtMs_ - clock_();
    if (left > 0.0)
    {
        startTimer (juce::jmax (1, (int) std::ceil (left)));
        return;
    }
    // Stopped before the action runs, so a restart made by the action stays in force.
    stopTimer();
    if (action_)
        action_();
}

SetEditState::SetEditState (Clock clock)
    : autoSaveDebouncer_ (
          [this] {
              // The hook is looked up when the countdown ends, so it may be assigned after
              // construction.
              if (autoSaveNow)
                  autoSaveNow();
          },
          std::move (clock))
{
}

SetEditState::~SetEditState()
{
    autoSaveDebouncer_.stopTimer();
    // From here on, weak references to this object read as null.
    masterReference.clear();
}

juce::String SetEditState::appSettingsDirtyWarning()
{
    return juce::String (juce::CharPointer_UTF8 (
        "WARN markDirty fired while App Settings dialog is open (App Settings must not dirty the Set "
        "\xe2\x80\x94 check the recent App Settings callback wiring)."));
}

juce::String SetEditState::playbackOnlyDirtyWarning()
{
    return "WARN markDirty fired in a playback-only session (a Set edit reached the model without passing "
           "blockIfNotWritable - check the recent edit-callback wiring).";
}

void SetEditState::markDirty()
{
    if (cancelPendingSetLoad)
        cancelPendingSetLoad();

    // Application settings live in the settings file, not in the Set: an edit
    // arriving while the settings window is open points at wrong callback wiring.
    if (appSettingsOpenCount_ > 0)
        juce::Logger::writeToLog (appSettingsDirtyWarning());
    // The write guard keeps edits away from a playback-only session; one that
    // got here bypassed it. The Set is still marked: auto-save refuses it.
    if (isPlaybackOnly && isPlaybackOnly())
        juce::Logger::writeToLog (playbackOnlyDirtyWarning());

    // The hook runs on the change to dirty alone, while the countdown below restarts on every
    // edit.
    if (! dirty_)
    {
        dirty_ = true;
        if (onDirtyChanged)
            onDirtyChanged();
    }

    restartAutoSaveCountdown();
}

void SetEditState::clearDirty()
{
    if (! dirty_)
        return;

    // The flag changes before the hook, which can therefore read the new state. The countdown is
    // left as it is.
    dirty_ = false;
    if (onDirtyChanged)
        onDirtyChanged();
}

void SetEditState::restartAutoSaveCountdown()
{
    autoSaveDebouncer_.restart (autoSaveDelayMs);
}

void SetEditState::stopAutoSaveCountdown()
{
    autoSaveDebouncer_.stopTimer();
}

bool SetEditState::isAutoSaveCountdownRunning() const
{
    return autoSaveDebouncer_.isTimerRunning();
}

void SetEditState::noteAppSettingsOpened()
{
    ++appSettingsOpenCount_;
}

int SetEditState::noteAppSettingsClosed()
{
    if (appSettingsOpenCount_ > 0)
        --appSettingsOpenCount_;
    return appSettingsOpenCount_;
}
} // namespace plinova
