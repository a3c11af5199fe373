#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// Progress card of long jobs. Stand-in view until the progress badge is built.
class ImportProgressBadge final : public juce::Component
{
public:
    void refresh() {}
    void paint (juce::Graphics&) override;

    std::function<void (bool hiddenByUser)> onHiddenStateChanged;
    bool isHiddenByUser() const noexcept { return hiddenByUser_; }

    // --- set by the open-Set media resolution ------------------------------
    void setTitle (const juce::String& text) { title_ = text; repaint(); }
    void setStageText (const juce::String& text) { stageText_ = text; repaint(); }
    // The job's progress (0 to 1), read by the badge; null for none.
    void setProgressSource (std::shared_ptr<const std::atomic<double>> progress) { progress_ = std::move (progress); repaint(); }
    // Called when the badge's cancel button is clicked; empty removes it.
    void setCancelHandler (std::function<void()> handler) { cancelHandler_ = std::move (handler); }
    const juce::String& getTitle() const noexcept { return title_; }
    const juce::String& getStageText() const noexcept { return stageText_; }
    bool hasCancelHandler() const noexcept { return cancelHandler_ != nullptr; }
    double getProgress() const noexcept { return progress_ != nullptr ? progress_->load() : 0.0; }
    void clickCancel() { if (cancelHandler_) cancelHandler_(); }

private:
    bool hiddenByUser_ = false;
    juce::String title_;
    juce::String stageText_;
    std::shared_ptr<const std::atomic<double>> progress_;
    std::function<void()> cancelHandler_;
};
} // namespace plinova
