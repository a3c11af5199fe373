// MainComponent: the application settings read at start-up and after a
// backup restore, and the setters of the keys this component owns.

#include "app/MainComponent.h"

#include "cartwall/midi/MidiBindingText.h"
#include "engine/ProcessingPresets.h"
#include "settings/AppSettingsKeys.h"

namespace plinova
{
// Moves values between the settings store, this component's members and the parts that act on
// them. Loading copies stored values into members and pushes them on to players, panels, toolbar
// and sidebar; the setters go the other way and also write the key. reapplyAppSettings runs the
// loaders in a fixed order, because its media root step needs the path that loadAppSettings reads.
// The session state is kept apart: it lives in the open Set's store, so saving and restoring it do
// nothing while no Set is open.
void MainComponent::applyStartupValues()
{
    // Applied without writing back; a backup restore does not re-apply them.
    previewPlayer_.setVolume (juce::jlimit (0.0f, 2.0f, readVolumeSetting ("preview.volume.linear", 1.0f)));
    setMasterVolume (readVolumeSetting ("app.master_volume", 1.0f), false);
    setPhoneVolume (readVolumeSetting ("app.phone_volume", 1.0f), false);
    previewPlayer_.setUseAsyncLoad (settings_.getBool ("preview.useAsyncLoad", true));
    previewPlayer_.setSeekThrottled (settings_.getBool ("preview.seek.throttled", true));
}

void MainComponent::loadAppSettings()
{
    const auto values = readAppSettingsValues (settings_);
    // Without values nothing below runs: the members keep what they had, and the audio settings
    // and deck switches are not touched either.
    if (! values.has_value())
        return;
    mediaUploadsPath_ = values->mediaUploadsPath;
    mediaDeleteOnRemove_ = values->mediaDeleteOnRemove;
    defaultSetsFolder_ = values->defaultSetsFolder;
    allowMultipleInstances_ = values->allowMultipleInstances;
    // The layout is optional on its own. When it is absent the current panel count stays; when
    // present, the cartwall and the toolbar get the same number so that the selection matches the
    // panels.
    if (values->cartwallLayout.has_value())
    {
        cartwall_.setPanelCount (*values->cartwallLayout);
        toolbar_.setPanelCountSelection (*values->cartwallLayout);
    }
    rightSidebarCollapsed_ = values->rightSidebarCollapsed;
    rightSidebar_.setCollapsed (rightSidebarCollapsed_);
    // The output channel mode and the preset are the audio settings' own.
    audioSettings_.loadStoredSettings();
    // The caption is built from the mode held by audioSettings_, so it has to follow
    // loadStoredSettings.
    refreshOutputModeCaption();
    engine_.deckPlayer (0).setEnabled (values->deckStreamEnabled);
    engine_.deckPlayer (1).setEnabled (values->deckStreamEnabled);
}

void MainComponent::reapplyAppSettings()
{
    loadSidebarState();
    loadHotkeyMode();
    loadHotkeyPreset();
    loadCustomHotkeyLayout();
    loadMidiBindings();
    loadSetTriggers();
    hotStartPolicy_ = loadHotStartPolicy (settings_);
    hotStart_.setPolicy (hotStartPolicy_);
    hostProfiler_.setBudgetPercent (readCacheBudgetPercent (settings_));
    hostProfiler_.setBudgetCapMiB (readCacheBudgetMaxMb (settings_));
    // Refreshed after both the percentage and the cap are set, so that it does not see one new and
    // one old limit.
    hostProfiler_.refresh();
    loadAppSettings();
    reloadActiveInstanceProfile();
    // Must come after loadAppSettings, which fills mediaUploadsPath_. An empty path is handed over
    // as an empty juce::File.
    mediaLibrary_.setMediaRootOverride (mediaUploadsPath_.isNotEmpty() ? juce::File (mediaUploadsPath_) : juce::File());
    refreshPadButtons();
}

void MainComponent::loadRightClickStop()
{
    const bool enabled = settings_.getBool ("cue.rightClickStop.enabled", true);
    // An unchanged value ends here, so the panels and the toolbar are not told again. Unlike the
    // setter, this path neither writes the key nor shows a message.
    if (enabled == rightClickStopEnabled_)
        return;
    rightClickStopEnabled_ = enabled;
    for (auto& panel : cartwall_.panels())
        panel->setRightClickStopEnabled (enabled);
    toolbar_.setRightClickStopEnabled (enabled);
}

void MainComponent::setRightClickStopEnabled (bool enabled, bool persist, bool report)
{
    if (enabled == rightClickStopEnabled_)
        return;
    // The write comes before the change: if it fails, the member, the panels and the toolbar have
    // not been given the new value. The failure is shown even when report is false. With persist
    // false the store is not called.
    if (persist && ! settings_.setBool ("cue.rightClickStop.enabled", enabled))
    {
        showStatusMessage ("Couldn't save right-click cue stop setting.");
        return;
    }
    rightClickStopEnabled_ = enabled;
    for (auto& panel : cartwall_.panels())
        panel->setRightClickStopEnabled (enabled);
    toolbar_.setRightClickStopEnabled (enabled);
    if (report)
        showStatusMessage (enabled ? "Right-click cue stop enabled." : "Right-click cue stop disabled.");
}

void MainComponent::setMediaCachePath (const juce::String& path)
{
    const auto folder = path.isEmpty() ? defaultCacheFolderPath() : juce::File (path);
    sampleCache_.setDiskCacheFolder (folder);
    // Stores the text as given, not the folder derived from it. An empty path therefore stays
    // empty in the settings and keeps meaning the default folder, although the cache already uses
    // a real one.
    settings_.setString ("media.cachePath", path);
    showStatusMessage (mediaCachePathStatus (path, folder));
}

void MainComponent::setMediaUploadsPath (const juce::String& path)
{
    // Kept in memory whatever the write answers; the settings store logs a
    // write that could not take its lock.
    mediaUploadsPath_ = path;
    settings_.setString ("mediaUploadsPath", path);
    showStatusMessage (uploadsPathStatus (path));
}

void MainComponent::setMediaDeleteOnRemove (bool enabled)
{
    mediaDeleteOnRemove_ = enabled;
    settings_.setBool ("mediaDeleteOnRemove", enabled);
}

void MainComponent::setDefaultSetsFolder (const juce::String& path)
{
    defaultSetsFolder_ = path;
    settings_.setString ("sets.defaultFolder", path);
    const auto folder = defaultSetsFolder();
    if (! folder.isDirectory())
        folder.createDirectory();
    showStatusMessage (defaultSetsFolderStatus (path));
}

void MainComponent::setAllowMultipleInstances (bool allowed)
{
    allowMultipleInstances_ = allowed;
    settings_.setBool ("allowMultipleInstances", allowed);
}

void MainComponent::setOutputChannelMode (int mode)
{
    // The mode is clamped before the controller sees it, and the caption is read back from the
    // controller afterwards.
    audioSettings_.setOutputChannelMode (clampOutputChannelMode (mode));
    refreshOutputModeCaption();
}

int MainComponent::outputChannelMode() const noexcept { return audioSettings_.outputChannelMode(); }

juce::String MainComponent::phoneDeviceText()
{
    auto& phoneHost = auxRouting_.host (OutputBus::phone);
    // A separate phone device wins while it is open; otherwise the text is derived from the
    // primary device and the headphone routing. With no primary device either, an empty name is
    // passed on.
    if (phoneHost.isOpen())
        return phoneHost.getDeviceName();
    auto* device = engine_.deviceManager().getCurrentAudioDevice();
    return primaryBusDeviceText (device != nullptr ? device->getName() : juce::String(), engine_.routing(),
                                 BusRouting::headphones, engine_.core().outputChannelMode.load() == 1);
}

int MainComponent::processingPresetSetting() const noexcept { return audioSettings_.processingPreset(); }

void MainComponent::refreshOutputModeCaption()
{
    const auto caption = outputModeCaption (audioSettings_.outputChannelMode());
    // Comparing first makes repeated calls cheap: the status bar is repainted only when the text
    // differs.
    if (caption != statusBar_.outputModeText)
    {
        statusBar_.outputModeText = caption;
        statusBar_.repaint();
    }
}

void MainComponent::saveSessionStateToSet()
{
    if (! setStore_.isOpen())
        return;
    auto& store = *setStore_.store;
    // These two entries are removed at each save. restoreSessionStateFromSet does not read them;
    // it takes the preset from the audio settings.
    store.deleteMeta ("session.layout");
    store.deleteMeta ("processing_preset");
    store.setMeta ("session.active_bank", juce::String (activeBankIndex_));
    const auto& panels = cartwall_.panels();
    // Covers at most four panels. With two panels only session.panel_0_bank and
    // session.panel_1_bank are written, and the entries for panels 2 and 3 are left alone.
    for (int i = 0; i < 4 && i < (int) panels.size(); ++i)
        store.setMeta ("session.panel_" + juce::String (i) + "_bank", juce::String (panels[(size_t) i]->bankIndex()));
}

void MainComponent::restoreSessionStateFromSet()
{
    if (! setStore_.isOpen())
        return;
    // The loaded Set's cues get the preset's normalisation gains, and the
    // preset's parameters go into the engine again.
    refreshNormalisationGains();
    applyProcessingPreset (engine_, processingPresetParameters (audioSettings_.processingPreset()));
    // The number of banks goes along with each stored index, so that it is judged against the Set
    // now loaded. When sessionBankIndex gives no result, the panel or the active bank stays as it
    // is.
    const int bankCount = (int) setModel_.banks.size();
    auto& panels = cartwall_.panels();
    for (int i = 0; i < (int) panels.size() && i < 4; ++i)
        if (const auto bank = sessionBankIndex (setStore_.store->getMeta ("session.panel_" + juce::String (i) + "_bank", {}), bankCount))
        {
            auto& panel = *panels[(size_t) i];
            panel.setBankIndex (*bank);
            panel.repaint();
        }
    if (const auto active = sessionBankIndex (setStore_.store->getMeta ("session.active_bank", {}), bankCount))
    {
        if (*active != activeBankIndex_)
        {
            activeBankIndex_ = *active;
            bankTabs_.setSelectedIndex (activeBankIndex_);
            bankTabs_.repaint();
        }
    }
    // Runs after the panel banks and the active bank are settled, and also when no stored index
    // was used, since the pads must show the loaded Set in any case.
    updatePanelHighlights();
    refreshPadButtons();
}
} // namespace plinova
