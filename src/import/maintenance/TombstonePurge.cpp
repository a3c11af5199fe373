#include "import/maintenance/TombstonePurge.h"

namespace plinova
{
bool isPurgeableTombstone (const TombstoneRecord& record)
{
    if (record.assetId.isEmpty() || record.assetDir.isEmpty() || ! juce::File::isAbsolutePath (record.assetDir))
        return false;
    return juce::File (record.assetDir).getFileName().startsWith ("media_");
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
