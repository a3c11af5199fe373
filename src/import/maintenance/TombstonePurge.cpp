#include "import/maintenance/TombstonePurge.h"

namespace plinova
{
bool isPurgeableTombstone (const TombstoneRecord& record, const juce::File& mediaRoot)
{
    if (record.assetId.isEmpty() || ! record.assetId.startsWith ("media_") || record.assetId.containsAnyOf ("/\\")
        || record.assetDir.isEmpty() || ! juce::File::isAbsolutePath (record.assetDir) || mediaRoot == juce::File())
        return false;
    const juce::File folder (record.assetDir);
    if (folder.getFileName() != record.assetId || ! folder.isAChildOf (mediaRoot))
        return false;
    // No path element below the root may be a link: the deletion must stay inside it.
    for (auto parent = folder.getParentDirectory(); parent != mediaRoot && parent.isAChildOf (mediaRoot);
         parent = parent.getParentDirectory())
        if (parent.isSymbolicLink())
            return false;
    return true;
}

juce::String unpurgeableTombstoneLogLine (const TombstoneRecord& record)
{
    return "[cascade-remove] dropped un-purgeable tombstone assetId=\"" + record.assetId + "\" dir=\"" + record.assetDir + "\"";
}

bool deleteTombstonedFolder (const juce::File& folder)
{
    if (folder.isSymbolicLink())
        return folder.deleteFile();
    if (! folder.isDirectory())
        return true;
    return folder.deleteRecursively (false) && ! folder.exists();
}
} // namespace plinova
