/*
 * Declares a settings page built from labels, three footer buttons and a table of requirement
 * labels. What the page needs from outside comes in as the callbacks of AboutUpdateAccess, given
 * to the constructor, and a check's outcome has its own entry point in applyUpdateResult. The
 * const accessors expose labels, bounds and timer state for reading.
 */
#pragma once

#include "settings/AboutUpdateAccess.h"
#include "ui/FooterButton.h"
#include "ui/LambdaTimer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace plinova
{
// The "About" tab of the application settings: who the program is, the
// system requirements and the manual update check with its cooldown.
class AboutPage final : public juce::Component
{
public:
    explicit AboutPage (AboutUpdateAccess access, std::unique_ptr<juce::Drawable> logo = nullptr);

    void startUpdateCheck();
    void applyUpdateResult (const update::AppUpdateCheckResult& result);
    void refreshCheckButton();
    void openLink (const juce::String& url);

    // "Plinova v1.2.9" for "1.2.9"; a version starting with v or V keeps it.
    static juce::String versionText (const juce::String& version);

    FooterButton& checkButton() noexcept { return checkButton_; }
    FooterButton& downloadButton() noexcept { return downloadButton_; }
    FooterButton& releaseNotesButton() noexcept { return releaseNotesButton_; }
    const juce::Label& statusLabel() const noexcept { return statusLabel_; }
    const juce::Label& detailLabel() const noexcept { return detailLabel_; }
    const juce::Label& formatsHint() const noexcept { return formatsHint_; }
    // Neither index is checked: row must be 0 to 6 and column 0 to 2, and the label there must
    // already exist, because the pointer is dereferenced.
    const juce::Label& requirement (int row, int column) const { return *requirements_[(size_t) row][(size_t) column]; }
    bool isCooldownTimerRunning() const noexcept { return cooldownTimer_.isTimerRunning(); }
    juce::Rectangle<int> updateCardBounds() const noexcept { return updateCard_; }
    juce::Rectangle<int> tableBounds() const noexcept { return table_; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Label title_, description_, formatsHint_, versionCaption_, versionLabel_, ownerLine1_, ownerLine2_,
        requirementsTitle_, updateHeading_, updateNote_, statusLabel_, detailLabel_;
    FooterButton checkButton_ { "Check for Updates...", FooterButton::secondary };
    FooterButton downloadButton_ { "Open Download Page", FooterButton::secondary };
    FooterButton releaseNotesButton_ { "Release Notes", FooterButton::secondary };
    AboutUpdateAccess access_;
    update::AppUpdateMessage updateMessage_;
    // Members are destroyed in reverse order, so the timer goes before access_, the buttons and
    // the labels declared above it.
    LambdaTimer cooldownTimer_;
    std::array<std::array<std::unique_ptr<juce::Label>, 3>, 7> requirements_;
    juce::Rectangle<int> headerCard_, updateCard_, table_, divider_, logoBox_;
    std::array<juce::Rectangle<int>, 7> rows_;
    int columnX1_ = 0, columnX2_ = 0;
    std::unique_ptr<juce::Drawable> logo_;

    // A juce::WeakReference to the page reads null once the page is deleted, which suits
    // completion callbacks that could outlive it.
    JUCE_DECLARE_WEAK_REFERENCEABLE (AboutPage)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPage)
};
} // namespace plinova
