// MainComponent: the media library and its views.

#include "app/MainComponent.h"

#include "platform/PathKey.h"

namespace plinova
{
void MainComponent::openMediaLibrary()
{
    // A changed media root applies from the next start. media.db itself stays
    // in the app-data folder.
    const auto uploadsPath = settings_.getString ("mediaUploadsPath", {});
    if (uploadsPath.isNotEmpty())
        mediaLibrary_.setMediaRootOverride (juce::File (uploadsPath));

    // A library that fails to open has logged why and stays closed; the
    // program goes on without it.
    if (! mediaLibrary_.open())
        return;

    deckQueue_.load();
    watchedFolders_.setDatabase (&mediaLibrary_.getDatabase());
}

juce::String MainComponent::assetIdForFile (const juce::File& file) const
{
    const auto key = canonicalisePathKey (file.getFullPathName());
    for (const auto& asset : mediaLibrary_.getAssets())
        if (asset.source_path_key == key)
            return asset.id;
    return {};
}

} // namespace plinova
