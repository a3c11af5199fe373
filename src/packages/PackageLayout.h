#pragma once

#include "platform/CancelToken.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// What the three package types share: identifiers, archive names, temporary
// names and publishing.
namespace packageLayout
{
inline constexpr const char* setPackageType = "plinova.package.set";
inline constexpr const char* bankPackageType = "plinova.package.bank";
inline constexpr const char* bankCollectionPackageType = "plinova.package.bank_collection";
inline constexpr const char* packageFormatVersion = "1";
inline constexpr const char* manifestPath = "manifest.json";
inline constexpr const char* mediaManifestPath = "media/media-manifest.json";
inline constexpr const char* mediaAssetsFolder = "media/assets/";
inline constexpr const char* modeWithMedia = "portable_with_media";
inline constexpr const char* modeMetadataOnly = "metadata_only";

// Local time with milliseconds and the offset from UTC ("Z" when it is zero).
juce::String isoTimestamp (juce::Time time);
} // namespace packageLayout

// "media/assets/" + the first eight hex digits of the key's 64-bit string hash
// (zero-padded) + "/" + the legal form of the file name.
juce::String packageMediaAssetPath (const juce::String& key, const juce::String& fileName);

// The file a save chooser proposes for a package named after a Set, Bank or
// collection: `name` in `folder` (the folder itself for an empty name), or
// `fallbackName` there when `name` is not a plain file name (one with a
// slash, or ".."); "~" and "~root" are names like any other.
juce::File proposedPackageFile (const juce::File& folder, const juce::String& name, const juce::String& fallbackName);

// target's name + ".tmp-" + a new UUID + suffix, in the target's folder.
juce::File makeTempSiblingFile (const juce::File& target, const juce::String& suffix);

// Publishes a finished temporary file over the destination. The old destination
// keeps a second name (the backup) until the new file has replaced it in one
// rename, so the destination is never missing; on failure the old one stays.
bool replaceFileViaBackup (const juce::File& tempFile, const juce::File& destination, juce::String& error,
                           const CancelToken* cancel, const juce::String& cancelText);
} // namespace plinova
