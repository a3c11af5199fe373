// MainComponent: every view's callbacks, filled once by the constructor with
// closures that capture only MainComponent.

#include "app/MainComponent.h"

namespace plinova
{
void MainComponent::wireCallbacks()
{
    auto save = [this] {
        editState_.stopAutoSaveCountdown();
        saveSetThen ({});
    };
    auto saveAs = [this] { saveSetAsThen ({}); };

    // Title bar.
    titleBar_.onSettingsClicked = [this] { showSettingsMenu(); };
    titleBar_.onMinimiseClicked = [this] { minimiseWindow(); };
    titleBar_.onMaximiseClicked = [this] { toggleMaximiseWindow(); };
    titleBar_.onCloseClicked = [this] { requestQuit(); };
    titleBar_.onNewSet = [this] { newSet(); };
    titleBar_.onOpenSet = [this] { openSet(); };
    titleBar_.onSave = save;
    titleBar_.onSaveAs = saveAs;
    titleBar_.onImportPackage = [this] { importSetPackage(); };
    titleBar_.onExportSetPackage = [this] { exportSetPackage(); };
    titleBar_.onExportBankPackage = [this] { exportBankPackage(); };
    titleBar_.onExportBankCollection = [this] { exportBankCollectionPackage(); };
    titleBar_.onViewSetHistory = [this] { showSetHistoryView(); };
    titleBar_.onRecentlyDeletedSets = [this] { showRecentlyDeletedSetsView(); };
    titleBar_.onStorageCleanup = [this] { showStorageCleanupView(); };
    titleBar_.onRepairMissingMedia = [this] { showMissingMediaRepairView(); };

    // Status bar.
    statusBar_.onMissingMediaClicked = [this] { showMissingMediaRepairView(); };

    // Toolbar.
    toolbar_.onStopAll = [this] { stopAllCuePads(); };
    toolbar_.onPanic = [this] { panic(); };
    toolbar_.onNewSet = [this] { newSet(); };
    toolbar_.onOpenSet = [this] { openSet(); };
    toolbar_.onSave = save;
    toolbar_.onSaveAs = saveAs;
    toolbar_.onImportSet = [this] { importSetPackage(); };
    toolbar_.onExportSet = [this] { exportSetPackage(); };
    toolbar_.onImportBank = [this] { importSetPackage(); };
    toolbar_.onExportBank = [this] { exportBankPackage(); };
    toolbar_.onExportBankCollection = [this] { exportBankCollectionPackage(); };
    toolbar_.onImportStingerBank = [this] { importRurStingerBank(); };
    toolbar_.onViewSetHistory = [this] { showSetHistoryView(); };
    toolbar_.onRecentlyDeletedSets = [this] { showRecentlyDeletedSetsView(); };
    toolbar_.onStorageCleanup = [this] { showStorageCleanupView(); };
    toolbar_.onRepairMissingMedia = [this] { showMissingMediaRepairView(); };
    toolbar_.onOpenSettings = [this] { showSettingsMenu(); };
    toolbar_.onExit = [this] { requestQuit(); };
    toolbar_.onMasterVolumeChanged = [this] (float value) { setMasterVolume (value, true); };
    toolbar_.onPhoneVolumeChanged = [this] (float value) { setPhoneVolume (value, true); };
    toolbar_.onPanelCountChanged = [this] (int count) { handlePanelCountChanged (count); };
    toolbar_.onRightClickStopToggled = [this] (bool enabled) { setRightClickStopEnabled (enabled); };

    // Preview player.
    previewPlayer_.onPlaybackFinished = [this] { previewPlaylistController_.onPlaybackFinished(); };
    previewPlayer_.onDurationKnown = [this] (const juce::File& file, double seconds) {
        previewPlaylistController_.onDurationKnown (file, seconds);
    };

    // Sidebar.
    sidebar_.onNewSet = [this] { newSet(); };
    sidebar_.onOpenSetFile = [this] (const juce::File& file) {
        confirmDiscardCurrent ([this, file] { loadSetFile (file, false, nullptr, 0); });
    };
    sidebar_.padAssetLookup = [this] (int bankIndex, int slot) -> juce::String {
        if (const auto* cart = setModel_.findCart (bankIndex, slot))
            return cart->mediaAssetId;
        return {};
    };
    sidebar_.padFileResolver = [this] (int bankIndex, int slot) -> juce::String {
        if (const auto* cart = setModel_.findCart (bankIndex, slot))
            return cart->filePath;
        return {};
    };

    // Bank tabs.
    bankTabs_.onSelectBank = [this] (int index) { selectBank (index); };

    // Bank panels.
    for (auto& panel : cartwall_.panels())
    {
        panel->onPanelActivated = [this] (int panelIndex) {
            if (juce::isPositiveAndBelow (panelIndex, (int) cartwall_.panels().size()))
                selectBank (cartwall_.panels()[(size_t) panelIndex]->bankIndex());
        };
        panel->onStopPad = [this] (int bankIndex, int slot) {
            if (const auto* cart = setModel_.findCart (bankIndex, slot); cart != nullptr && cart->filePath.isNotEmpty())
                engine_.stopCart (cart->id);
        };
    }
}
} // namespace plinova
