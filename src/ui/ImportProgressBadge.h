#pragma once

#include "ui/FooterButton.h"
#include "ui/ProgressBadgeComponent.h"

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// The one progress card of long jobs (package, backup, import, analysis,
// media resolution), at the bottom-right of the main window above the status
// bar. The operator may hide it while the job runs, or cancel a job that can
// be cancelled. MainComponent drives it; it never starts or stops work.
class ImportProgressBadge final : public ProgressBadgeComponent
{
public:
    // The "Hide progress" cross.
    class CloseButton final : public juce::Button
    {
    public:
        CloseButton();
        void paintButton (juce::Graphics&, bool isHovered, bool isDown) override;
    };

    ImportProgressBadge();

    int footerHeight() const override { return onCancel ? 38 : 0; }
    int badgeHeight() const override { return onCancel ? 158 : 140; }
    void resized() override;

    void show (const juce::String& newTitle);
    // A job fraction to follow (may be empty) and a floor fraction.
    void setProgress (SharedProgress source, double fraction);
    void setOnCancel (std::function<void()> callback);
    void setDetail (const juce::String& text);
    // The job has ended.
    void hide();
    // The status bar's activity badge was clicked: bring the card back.
    void restore();
    void placeInParent();

    bool isHiddenByUser() const noexcept { return hiddenByUser; }

    std::function<void (bool hidden)> onHiddenChanged;
    std::function<void()> onCancel;
    CloseButton closeButton;
    FooterButton cancelButton { "Cancel", FooterButton::cancel };

protected:
    void finishHide() override;

private:
    void tellHidden (bool hidden);
};
} // namespace plinova
