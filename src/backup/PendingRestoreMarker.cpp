#include "backup/PendingRestoreMarker.h"

#include "packages/PackageJson.h"

namespace plinova
{
bool isPendingRestoreMarkerValid (const juce::File& markerFile, const juce::File& stagingRoot)
{
    if (! markerFile.existsAsFile())
        return false;

    juce::var json;
    juce::String error;
    if (! PackageJson::parseFile (markerFile, json, error, 1024 * 1024) || json.getDynamicObject() == nullptr)
        return false;

    if (json["kind"].toString() != "plinova.backup.pending_restore")
        return false;
    const auto& version = json["format_version"];
    if (! (version.isInt() || version.isInt64() || version.isDouble()) || (juce::int64) version != 1)
        return false;

    const auto stagingDir = json["staging_dir"].toString();
    if (stagingDir.isEmpty() || ! juce::File::isAbsolutePath (stagingDir))
        return false;
    const juce::File folder (stagingDir);
    if (! folder.isDirectory() || ! folder.isAChildOf (stagingRoot)
        || ! folder.getFileName().startsWith ("backup-import-"))
        return false;

    const auto* manifest = json["stage_manifest"].getArray();
    if (manifest == nullptr)
        return false;
    for (const auto& element : *manifest)
    {
        if (element.getDynamicObject() == nullptr)
            continue;
        const auto& size = element["size_bytes"];
        const auto sizeBytes = (size.isVoid() || size.isUndefined()) ? (juce::int64) -1 : (juce::int64) size;
        if (element["path"].toString() == "backup/backup.json" && sizeBytes >= 0
            && element["sha256"].toString().length() == 64)
            return true;
    }
    return false;
}
} // namespace plinova
