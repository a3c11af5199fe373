#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace plinova
{
// The open Set's edit state as the main component keeps it: the modified flag,
// the auto-save countdown (1500 ms after the last edit of a burst) and the count
// of open Application Settings windows, whose settings writes must never mark the
// Set modified. Message thread only. The main component owns one and forwards
// markDirty, clearDirty and the settings-window notes to it.
class SetEditState
{
public:
    static constexpr int autoSaveDelayMs = 1500;

    // Milliseconds of a monotonic clock (the framework's high-resolution
    // counter unless a test gives its own).
    using Clock = std::function<double()>;

    // One-shot countdown: once its delay has passed by the clock it stops
    // itself, then runs its action. The framework's timer thread may fire a
    // restarted timer early (it takes the time since its own last pass off
    // the new countdown); a firing before the delay is over waits out the
    // rest instead.
    class AutoSaveDebouncer final : public juce::Timer
    {
    public:
        explicit AutoSaveDebouncer (std::function<void()> action, Clock clock = {});
        ~AutoSaveDebouncer() override { stopTimer(); }

        // (Re)starts the countdown: the action runs once delayMs have passed
        // from now.
        void restart (int delayMs);

        void timerCallback() override;

    private:
        std::function<void()> action_;
        Clock clock_;
        double dueAtMs_ = 0.0;
    };

    explicit SetEditState (Clock clock = {});
    ~SetEditState();

    SetEditState (const SetEditState&) = delete;
    SetEditState& operator= (const SetEditState&) = delete;

    // Hooks, each optional.
    std::function<void()> cancelPendingSetLoad;  // the Set loader's cancelPending, while a loader exists
    std::function<void()> onDirtyChanged;        // refresh the window title and the current-Set label
    std::function<void()> autoSaveNow;           // run when the auto-save countdown expires
    std::function<bool()> isPlaybackOnly;        // the session may play the Set but not change it

    // Called after every successful edit of the open Set. Never refuses.
    void markDirty();
    void clearDirty();
    bool isDirty() const noexcept { return dirty_; }

    void restartAutoSaveCountdown();
    void stopAutoSaveCountdown();
    bool isAutoSaveCountdownRunning() const;

    void noteAppSettingsOpened();
    // Counts one window closed (never below 0) and returns the new count.
    int noteAppSettingsClosed();
    int getAppSettingsOpenCount() const noexcept { return appSettingsOpenCount_; }

    // The warning markDirty logs while an Application Settings window is open.
    static juce::String appSettingsDirtyWarning();
    // The warning markDirty logs in a playback-only session.
    static juce::String playbackOnlyDirtyWarning();

private:
    bool dirty_ = false;
    int appSettingsOpenCount_ = 0;
    AutoSaveDebouncer autoSaveDebouncer_;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SetEditState)
};
} // namespace plinova
