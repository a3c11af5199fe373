/*
 * Finds the cue pads of a Set whose media cannot be played and repairs those it can. For the
 * check, a probe is gathered from the library first and then tested using only its own data and
 * the caller's file test. The repair goes from plan to stage to commit: planning only reads the
 * model and the library, staging prepares one import at a time, and the commit changes both. The
 * package check is split in the same way, into collecting candidate paths and testing them.
 */
#include "library/OpenSetMediaResolution.h"

#include "library/MediaLibraryAssetLookup.h"

#include "model/Cart.h"
#include "model/SetModel.h"
#include "platform/PathKey.h"
#include "platform/PathLength.h"

#include <map>
#include <set>

namespace plinova
{
namespace
{
    void addVariantPaths (const MediaLibrary& library, const juce::String& assetId, juce::StringArray& out)
    {
        for (const auto& v : library.getVariants (assetId))
            if (v.file_path.isNotEmpty())
                out.add (v.file_path);
    }

    juce::String titleFor (const Cart& cart, const juce::File& source)
    {
        const auto name = cart.name.trim();
        return name.isNotEmpty() ? name : source.getFileNameWithoutExtension();
    }

    // The file name of a path in either slash form.
    juce::String fileNameOf (const juce::String& path)
    {
        // A path without any slash comes back whole.
        return canonicalisePathKey (path).fromLastOccurrenceOf ("/", false, false);
    }
} // namespace

MissingMediaProbe buildMissingMediaProbe (const MediaLibrary& library, const std::vector<std::unique_ptr<Cart>>& carts)
{
    MissingMediaProbe probe;
    probe.assets = resolveCartMediaAssets (MediaLibraryAssetLookup (library), carts);
    // Carts without a file path hold no media, so they are left out and can never be reported as
    // missing.
    for (const auto& cart : carts)
        if (cart != nullptr && cart->filePath.isNotEmpty())
            probe.carts.push_back ({ cart->id, cart->mediaAssetId, cart->filePath });
    return probe;
}

std::vector<int32_t> findMissingMediaCarts (const MissingMediaProbe& probe, const FileExistsTest& exists)
{
    // Assets are settled before the carts, so one that is shared by many carts is resolved only
    // once.
    std::set<juce::String> playable;
    for (const auto& [id, asset] : probe.assets)
    {
        if (! asset.known)
            continue;
        std::vector<PlaybackCandidate> candidates;
        for (const auto& [rank, path] : asset.variants)
            candidates.push_back ({ rank, path });
        if (resolveFromCandidates (candidates, exists).ok)
            playable.insert (id);
    }

    std::vector<int32_t> missing;
    for (const auto& entry : probe.carts)
    {
        if (entry.assetId.isNotEmpty() && playable.count (entry.assetId) > 0)
            continue;
        // The cart's own path is the fallback when its asset is absent or unplayable. An empty
        // File means that the path names no file, so the test is not asked about it.
        if (const auto own = fileAtPath (entry.filePath); own != juce::File() && exists (own))
            continue;
        missing.push_back (entry.cartId);
    }
    return missing;
}

int32_t countMissingMedia (const MissingMediaProbe& probe, const FileExistsTest& exists)
{
    return (int32_t) findMissingMediaCarts (probe, exists).size();
}

// Sorts each cart that has a file path into exactly one outcome: repoint, import, unchanged,
// missing or ambiguous.
OpenSetMediaResolutionPlan planOpenSetMediaResolution (const SetModel& model, const MediaLibrary& library,
                                                       const juce::Array<juce::File>& searchFolders)
{
    OpenSetMediaResolutionPlan plan;

    // File name (lower case) to the files of that name, in folder order.
    std::map<juce::String, std::vector<juce::File>> byName;
    std::set<juce::String> seenFolders;
    for (const auto& folder : searchFolders)
    {
        // A folder given twice, even in another spelling, is scanned once. Subfolders are not
        // searched.
        if (! folder.isDirectory() || ! seenFolders.insert (canonicalisePathKey (folder.getFullPathName())).second)
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            auto& list = byName[file.getFileName().toLowerCase()];
            const auto key = canonicalisePathKey (file.getFullPathName());
            // The same file must not be listed twice, or a single match would look ambiguous
            // further down.
            bool present = false;
            for (const auto& f : list)
                present = present || canonicalisePathKey (f.getFullPathName()) == key;
            if (! present)
                list.push_back (file);
        }
    }

    const PlaybackMediaResolver resolver (library);
    for (const auto& cartPtr : model.carts)
    {
        if (cartPtr == nullptr || cartPtr->filePath.isEmpty())
            continue;
        const auto& cart = *cartPtr;
        const auto own = fileAtPath (cart.filePath);
        const bool ownExists = own != juce::File() && playableFileExists (own);

        if (cart.mediaAssetId.isNotEmpty())
        {
            const auto chosen = resolver.resolve (cart.mediaAssetId);
            // A ready asset wins over the cart's own path, even if the file there still exists.
            if (chosen.ok && library.isAssetCuePadReady (cart.mediaAssetId))
            {
                // Compared as files rather than as text, so the stored spelling alone does not
                // decide.
                if (fileAtPath (chosen.filePath) != own)
                    plan.repoints.push_back ({ cart.id, chosen.filePath });
                else
                    ++plan.unchangedCount;
                continue;
            }
            // The asset is of no use but the original file is there, so importing it again gives
            // the cart a working asset.
            if (ownExists)
            {
                plan.imports.push_back ({ cart.id, own, titleFor (cart, own) });
                continue;
            }
        }
        else if (ownExists)
        {
            // A cart without an asset id plays straight from its own file and is not imported.
            ++plan.unchangedCount;
            continue;
        }

        // Last resort: look for the file name in the search folders, ignoring case. For
        // "/old/Kick.WAV" the name is "kick.wav"; found once it is imported, found in two folders
        // it is ambiguous, since the name alone cannot tell which one is meant.
        const auto name = fileNameOf (cart.filePath).toLowerCase();
        const auto found = name.isEmpty() ? byName.end() : byName.find (name);
        if (found == byName.end() || found->second.empty())
            ++plan.missingCount;
        else if (found->second.size() > 1)
            ++plan.ambiguousCount;
        else
            plan.imports.push_back ({ cart.id, found->second.front(), titleFor (cart, found->second.front()) });
    }
    return plan;
}

MediaLibrary::StagedImport stageOpenSetMediaImport (const MediaLibrary& library, const OpenSetMediaResolutionImport& item,
                                                    const CancelToken& token)
{
    auto staged = library.stageImport (item.sourceFile, {}, token);
    // A blank title keeps the one that stageImport chose.
    if (staged.ok && item.title.trim().isNotEmpty())
        staged.title = item.title.trim();
    return staged;
}

// Applies the plan to the model. Carts are looked up by id and files tested again, because either
// may have changed since the plan was made.
OpenSetMediaCommitResult commitOpenSetMediaImports (SetModel& model, MediaLibrary& library,
                                                    std::vector<OpenSetMediaStagedImport> staged,
                                                    const std::vector<OpenSetMediaRepoint>& repoints)
{
    OpenSetMediaCommitResult result;
    for (const auto& repoint : repoints)
    {
        auto* cart = model.findCartById (repoint.cartId);
        if (cart == nullptr || cart->filePath.isEmpty() || repoint.filePath.isEmpty())
            continue;
        if (playableFileExists (fileAtPath (repoint.filePath)) && repoint.filePath != cart->filePath)
        {
            cart->filePath = repoint.filePath;
            ++result.repointedCount;
        }
    }

    for (auto& item : staged)
    {
        if (! item.staged.ok)
        {
            // A failed staging is still handed back for discarding before it is counted.
            MediaLibrary::discardStagedImport (item.staged);
            ++result.failedCount;
            continue;
        }
        const auto id = library.commitStagedImport (item.staged);
        // The path is asked for only when the commit gave an id and the asset is ready; otherwise
        // it stays empty and the item counts as failed.
        const auto path = id.isNotEmpty() && library.isAssetCuePadReady (id) ? library.getPlayableFilePath (id) : juce::String();
        auto* cart = model.findCartById (item.cartId);
        // The cart may have been deleted or emptied in the meantime. The item then counts as
        // failed, although the asset just committed stays in the library.
        if (path.isNotEmpty() && playableFileExists (fileAtPath (path)) && cart != nullptr && cart->filePath.isNotEmpty())
        {
            cart->filePath = path;
            cart->mediaAssetId = id;
            // Only a blank name is filled in; a name the cart already has is kept.
            if (cart->name.trim().isEmpty())
                if (const auto* asset = library.findAsset (id))
                    cart->name = asset->title;
            ++result.committedCount;
        }
        else
        {
            ++result.failedCount;
        }
    }
    return result;
}

// Gives one list per reference, in the same order and even if it is empty, because the summary
// takes its total from the number of lists.
std::vector<juce::StringArray> checkPackageMediaAvailability (const MediaLibrary& library,
                                                              const std::vector<PackageMediaReference>& references)
{
    std::vector<juce::StringArray> out;
    out.reserve (references.size());
    for (const auto& ref : references)
    {
        juce::StringArray paths;
        if (library.isOpen())
        {
            if (ref.assetId.isNotEmpty() && library.findAsset (ref.assetId) != nullptr)
                addVariantPaths (library, ref.assetId, paths);
            // The source path can find an asset registered under another id than the one in the
            // reference.
            if (ref.filePath.isNotEmpty())
                if (const auto* asset = library.findAssetBySourcePathKey (canonicalisePathKey (ref.filePath)))
                    addVariantPaths (library, asset->id, paths);
        }
        // The reference's own path comes last and is added even when the library is closed.
        if (ref.filePath.isNotEmpty())
            paths.add (ref.filePath);
        out.push_back (std::move (paths));
    }
    return out;
}

PackageMediaAvailabilitySummary summarisePackageMediaAvailability (const std::vector<juce::StringArray>& candidates,
                                                                   const FileExistsTest& exists)
{
    PackageMediaAvailabilitySummary summary;
    summary.total = (int32_t) candidates.size();
    for (const auto& list : candidates)
        for (const auto& path : list)
            if (const auto file = fileAtPath (path); file != juce::File() && exists (file))
            {
                ++summary.available;
                // One existing file settles the reference, so it counts once however many of its
                // paths exist.
                break;
            }
    summary.missing = summary.total - summary.available;
    // Without any references this stays false. Three references with one available give missing 2
    // and also false.
    summary.noneAvailable = summary.total >= 1 && summary.available == 0;
    return summary;
}
} // namespace plinova
