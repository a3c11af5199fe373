// MainComponent: the read-only planning step the Set, Bank and Bank collection
// package imports share.
#include "app/MainComponent.h"
#include "library/OpenSetMediaResolution.h"

namespace plinova
{
// Runs build as a packageWorker_ job, then passes its bool to onPlanned unless the window is gone
// or the cancel flag is set. The job and its completion share the result, progress and flag
// through shared pointers, since both can run after this call has returned. A canceled run closes
// the progress display here; otherwise onPlanned is called with the display still open, also when
// build returned false. Separately, packageMediaUnavailable decides from a package's references
// whether its media counts as missing.
void MainComponent::startPackagePlanning (
    const juce::String& cancelingText, const juce::String& canceledText,
    std::function<bool (const juce::File&, const PackageLocalMediaMap&, double*, const CancelToken&)> build,
    std::function<void (bool)> onPlanned)
{
    auto ok = std::make_shared<bool> (false);
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    // Each run gets its own flag, so callbacks left from an earlier run cannot cancel this one.
    packageCancelFlag_ = cancelFlag;

    beginPackageProgress ("Reading package...", "Verifying checksums...", progress, 0.03, cancelingText);
    // Taken before the job starts: build reads this fixed copy and never touches mediaLibrary_
    // through it.
    auto localMedia = std::make_shared<const PackageLocalMediaMap> (mediaLibrary_.snapshotResolvedPaths().pathsByKey);
    const auto mediaRoot = packageMediaRoot();

    juce::WeakReference<MainComponent> safe (this);
    auto job = [build = std::move (build), mediaRoot, localMedia, ok, progress, cancelFlag] {
        const CancelToken cancel (cancelFlag);
        *ok = build (mediaRoot, *localMedia, progress.get(), cancel);
    };
    auto complete = [safe, ok, cancelFlag, canceledText, onPlanned = std::move (onPlanned)] {
        if (safe == nullptr)
            return;
        // Cancel outranks the result: a plan that finished with true is still dropped if the flag
        // was set before this point.
        if (cancelFlag->load())
        {
            safe->endPackageProgress();
            safe->showStatusMessage (canceledText);
            return;
        }
        onPlanned (*ok);
    };
    packageWorker_.start (
        "Verifying checksums...",
        [safe] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete), [cancelFlag] { cancelFlag->store (true); },
        makePackageSuppressedCleanup ({}, canceledText, {}));
}

bool MainComponent::packageMediaUnavailable (bool mediaIncluded, bool referencesUnreadable,
                                             const std::vector<PackageCartReference>& references)
{
    if (mediaIncluded)
        return false;
    // Tested before the empty check, because a list that could not be read may be empty too and
    // would then pass as needing no media.
    if (referencesUnreadable)
        return true;
    if (references.empty())
        return false;
    std::vector<PackageMediaReference> candidates;
    for (const auto& r : references)
        candidates.push_back ({ r.mediaAssetId, r.filePath });
    return summarisePackageMediaAvailability (checkPackageMediaAvailability (mediaLibrary_, candidates),
                                              [] (const juce::File& f) { return f.existsAsFile(); })
        .noneAvailable;
}
} // namespace plinova
