/*
 * Decides whether the folder named in a tombstone record may be purged, and deletes such a folder.
 * The check resolves links in the paths and accepts only a folder that lies below one of the
 * program's own. Deletion finds the containing own folder again by itself, opens the parent
 * through a RealFolderHandle and acts on the entry by name within it. Its result is true also when
 * there was nothing left to purge.
 */
#include "import/maintenance/TombstonePurge.h"

#include "platform/PathLength.h"
#include "platform/RealFolderHandle.h"

#include <filesystem>
#include <system_error>

namespace plinova
{
namespace
{
// The path with "..", "." and symbolic links of the folders that exist
// resolved, so a folder below is judged by where it really lies.
std::filesystem::path resolvedPathOf (const juce::File& file)
{
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical (file.getFullPathName().toStdString(), ec);
    // An error gives an empty path, which liesBelow and isPurgeableTombstone both treat as a
    // refusal.
    if (ec)
        return {};
    return resolved.lexically_normal();
}

bool liesBelow (const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // Without this test an empty outer path would skip the loop and make every non-empty path
    // count as below it.
    if (inner.empty() || outer.empty())
        return false;
    // Compares whole path components rather than text, so /data/media2 is not below /data/media
    // although the string starts the same.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    {
        if (o->empty() && std::next (o) == outer.end())
            break; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    // Something must remain after the outer path is used up, so a folder is not below itself.
    return i != inner.end();
}
} // namespace

bool isPurgeableTombstone (const TombstoneRecord& record, const juce::Array<juce::File>& ownFolders)
{
    // A leading ~ needs its own test because outside Windows isAbsolutePath accepts it and
    // juce::File expands it to the home folder. The checks come before the juce::File below is
    // built, as it expects an absolute path.
    if (record.assetId.isEmpty() || record.assetDir.isEmpty() || ! fitsPathLength (record.assetDir)
        || ! juce::File::isAbsolutePath (record.assetDir) || record.assetDir.startsWithChar ('~'))
        return false;
    const juce::File folder (record.assetDir);
    if (! folder.getFileName().startsWith ("media_"))
        return false;
    // The folder itself is not followed: a link there is removed, not its target.
    const auto parent = resolvedPathOf (folder.getParentDirectory());
    if (parent.empty())
        return false;
    const auto resolved = parent / folder.getFileName().toStdString();
    for (const auto& own : ownFolders)
        if (own.getFullPathName().isNotEmpty() && liesBelow (resolved, resolvedPathOf (own)))
            return true;
    return false;
}

juce::String unpurgeableTombstoneLogLine (const TombstoneRecord& record)
{
    return "[cascade-remove] dropped un-purgeable tombstone assetId=\"" + record.assetId + "\" dir=\"" + record.assetDir + "\"";
}

bool deleteTombstonedFolder (const juce::File& folder, const juce::Array<juce::File>& ownFolders)
{
    static constexpr const char* what = "[cascade-remove] tombstoned folder";
    const auto parent = folder.getParentDirectory();
    juce::File own;
    // isAChildOf is false for the folder itself, so the equality test is what admits asset folders
    // lying directly in an own folder. The first match in list order is used.
    for (const auto& candidate : ownFolders)
        if (candidate.getFullPathName().isNotEmpty() && (parent == candidate || parent.isAChildOf (candidate)))
        {
            own = candidate;
            break;
        }
    if (own == juce::File())
    {
        RealFolderHandle::logLeftAsItIs (what, folder.getFullPathName() + " is not inside the program's folders");
        return false;
    }

    juce::String why;
    const auto holder = RealFolderHandle::open (parent, own, why);
    // A parent that is a dangling link does not exist by its target but is still there, so it is
    // logged and refused instead of being taken for already deleted.
    if (! holder.isOpen())
    {
        // Nothing there any more (deleted by hand): nothing to purge.
        if (! parent.exists() && ! parent.isSymbolicLink())
            return true;
        RealFolderHandle::logLeftAsItIs (what, why);
        return false;
    }
    const auto name = folder.getFileName();
    const auto entry = holder.entry (name);
    // An entry that is already gone counts as purged.
    if (! entry.has_value())
        return true;
    switch (entry->kind)
    {
        case RealFolderHandle::Kind::folder:
            return holder.removeFolder (name);
        case RealFolderHandle::Kind::link:
            return holder.removeFile (name);
        case RealFolderHandle::Kind::file:
        case RealFolderHandle::Kind::other:
            break;
    }
    // Not a folder: no asset's files to purge.
    return true;
}
} // namespace plinova
