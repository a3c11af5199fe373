// MainComponent: the audio recovery banner's actions and the deck's track
// gain under the processing preset.

#include "app/MainComponent.h"

#include "library/MediaAsset.h"

namespace plinova
{
void MainComponent::installRecoveryBannerActions()
{
    // Each action writes its log line first (the session does), then acts.
    audioSession_.onOpenAudioSettings = [this] { showSettingsMenu(); };
    audioSession_.onHideRecoveryNotice = [this] { recoveryBanner_.clearNotice(); };
    recoveryBanner_.onRescanDevices = [this] { audioSession_.noticeRescan(); };
    recoveryBanner_.onOpenAudioSettings = [this] { audioSession_.noticeOpenSettings(); };
    recoveryBanner_.onKeepSafeStereo = [this] { audioSession_.noticeKeepSafeStereo(); };
    recoveryBanner_.onDismiss = [this] { audioSession_.noticeDismiss(); };
}

float MainComponent::deckTrackGainDb() const
{
    if (deckController_ == nullptr)
        return 0.0f;
    const auto& file = deckController_->activeSlot().file;
    if (file == juce::File())
        return 0.0f;
    // The library asset of the loaded file: by one of its own copies, else by
    // the file it was imported from. A file outside the library plays at 0 dB.
    const auto path = file.getFullPathName();
    const MediaAsset* asset = nullptr;
    if (const auto id = mediaLibrary_.findAssetIdByVariantPath (path); id.isNotEmpty())
        asset = mediaLibrary_.findAsset (id);
    if (asset == nullptr)
        asset = mediaLibrary_.findAssetBySourcePath (path);
    return asset != nullptr ? computeNormalisationGain (asset->lufs_db, asset->true_peak_db) : 0.0f;
}

void MainComponent::refreshDeckTrackGain()
{
    if (deckController_ != nullptr)
        deckController_->setTrackGainDb (deckTrackGainDb());
}
} // namespace plinova
