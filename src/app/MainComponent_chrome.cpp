// MainComponent: the window operations behind the title bar's buttons, the
// toolbar's layout choice and the start-up volumes.

#include "app/MainComponent.h"

#include "diagnostics/MtSpanScope.h"

#include <algorithm>

namespace plinova
{
void MainComponent::minimiseWindow()
{
    if (auto* top = getTopLevelComponent())
        if (auto* peer = top->getPeer())
            peer->setMinimised (true);
}

void MainComponent::toggleMaximiseWindow()
{
    if (auto* window = dynamic_cast<juce::ResizableWindow*> (getTopLevelComponent()))
        window->setFullScreen (! window->isFullScreen());
    updateMaximiseButton();
}

bool MainComponent::isWindowMaximised() const
{
    if (auto* window = dynamic_cast<const juce::ResizableWindow*> (getTopLevelComponent()))
        return window->isFullScreen();
    return false;
}

void MainComponent::updateMaximiseButton()
{
    titleBar_.setMaximisedState (isWindowMaximised());
}

void MainComponent::handlePanelCountChanged (int n)
{
    if (n == cartwall_.getPanelCount())
    {
        mainThreadDiagnostics_.logEvent ("ui.layout_change", "result=noop panels=" + juce::String (n));
        return;
    }

    MtSpanScope layoutScope (&mainThreadDiagnostics_, "ui.layout_change");
    layoutScope.setDetail ("panels=" + juce::String (n));
    const int previous = cartwall_.getPanelCount();
    cartwall_.setPanelCount (n);
    settings_.setInt ("cartwall.layout", n);
    toolbar_.setPanelCountSelection (n);

    // A panel coming into view may still show the Bank that panel 0 took
    // while it was hidden: it shows the first Bank no shown panel has instead,
    // so the wall does not show one Bank twice and hide another.
    const auto& panels = cartwall_.panels();
    const int shownCount = juce::jmin (cartwall_.getPanelCount(), (int) panels.size());
    bool panelsChanged = false;
    for (int i = previous; i < shownCount; ++i)
    {
        auto shown = visiblePanelBankIndices();
        const int bank = panels[(size_t) i]->bankIndex();
        if (std::find (shown.begin(), shown.begin() + i, bank) == shown.begin() + i)
            continue;
        for (int candidate = 0; candidate < (int) setModel_.banks.size(); ++candidate)
            if (std::find (shown.begin(), shown.end(), candidate) == shown.end())
            {
                panels[(size_t) i]->setBankIndex (candidate);
                panelsChanged = true;
                break;
            }
    }
    updatePanelHighlights();
    if (panelsChanged)
        resyncPlannerTopology(); // the planner's tiers follow the panels
    {
        MtSpanScope refreshScope (&mainThreadDiagnostics_, "ui.refresh_pads");
        refreshPadButtons();
    }
    {
        MtSpanScope scheduleScope (&mainThreadDiagnostics_, "preload.schedule_kick");
        schedulePreloads();
    }
}

float MainComponent::readVolumeSetting (const juce::String& key, float fallback)
{
    const auto text = settings_.getString (key, juce::String (fallback)).trim();
    const auto* start = text.toRawUTF8();
    char* end = nullptr;
    const double value = std::strtod (start, &end);
    if (text.isEmpty() || end == start || *end != '\0' || ! std::isfinite (value))
    {
        // A damaged volume starts muted rather than at full level.
        juce::Logger::writeToLog ("[settings] " + key + " unreadable value=\"" + text.substring (0, 40) + "\": reading as 0");
        return 0.0f;
    }
    return (float) value;
}
} // namespace plinova
