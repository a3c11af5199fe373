// MainComponent: the Bank collection import — verification and planning on
// the package worker, the preview with its duplicate counts and the choice.

#include "app/MainComponent.h"

#include "library/OpenSetMediaResolution.h"
#include "packages/BankCollectionImportPreview.h"
#include "packages/RoutingCompatReport.h"
#include "ui/CustomConfirmDialog.h"

#include <optional>

namespace plinova
{
void MainComponent::previewImportBankCollectionPackage (const juce::File& package)
{
    if (! setStore_.isOpen())
    {
        endPackageProgress();
        CustomConfirmDialog::show (this, CustomConfirmDialog::warning, "Import Bank Collection",
                                   "Open or save a Set first. Bank Collection packages append their Banks into the "
                                   "currently-open Set.",
                                   { "OK" }, [safe = juce::WeakReference<MainComponent> (this)] (int) {
                                       if (safe != nullptr)
                                           safe->showStatusMessage ("Import canceled");
                                   });
        return;
    }
    if (packageWorker_.isBusy())
    {
        showStatusMessage ("A package operation is already running.");
        return;
    }

    auto plan = std::make_shared<BankCollectionPackage::ImportPlan>();
    auto error = std::make_shared<juce::String>();
    auto ok = std::make_shared<bool> (false);
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    packageCancelFlag_ = cancelFlag;

    beginPackageProgress ("Reading package...", "Verifying checksums...", progress, 0.03,
                          "Canceling Bank Collection verification...");
    auto localMedia = std::make_shared<const BankCollectionPackage::LocalMediaMap> (
        mediaLibrary_.snapshotResolvedPaths().pathsByKey);
    const auto mediaStore = packageMediaRoot();

    juce::WeakReference<MainComponent> safe (this);
    auto job = [package, mediaStore, localMedia, plan, error, ok, progress, cancelFlag] {
        const CancelToken cancel (cancelFlag);
        *ok = BankCollectionPackage::buildImportPlanWithLocalMedia (package, mediaStore, localMedia.get(), *plan,
                                                                    *error, progress.get(), &cancel);
    };
    auto complete = [safe, plan, ok, cancelFlag] {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        if (cancelFlag->load())
        {
            self.endPackageProgress();
            self.showStatusMessage ("Bank Collection verification canceled");
            return;
        }
        if (*ok && plan->integrityState != 2)
            self.showBankCollectionImportPreview (*plan);
        else
            self.showPackageValidationFailureDialog (plan->validationReport);
    };
    packageWorker_.start (
        "Verifying checksums...",
        [safe] (const juce::String& text) {
            if (safe != nullptr)
                safe->setPackageProgressStage (text);
        },
        std::move (job), std::move (complete), [cancelFlag] { cancelFlag->store (true); },
        makePackageSuppressedCleanup ({}, "Bank Collection verification canceled", {}));
}

void MainComponent::showBankCollectionImportPreview (BankCollectionPackage::ImportPlan plan)
{
    countBankCollectionDuplicates (plan, setModel_.banks);
    showStatusMessage ("Ready to import");

    // A package without media can only be imported when its audio is here.
    bool mediaMissing = false;
    if (! plan.mediaIncluded)
    {
        if (plan.mediaReferencesUnreadable)
            mediaMissing = true;
        else if (! plan.mediaReferences.empty())
        {
            std::vector<PackageMediaReference> references;
            for (const auto& r : plan.mediaReferences)
                references.push_back ({ r.mediaAssetId, r.filePath });
            mediaMissing = summarisePackageMediaAvailability (checkPackageMediaAvailability (mediaLibrary_, references),
                                                              [] (const juce::File& f) { return f.existsAsFile(); })
                               .noneAvailable;
        }
    }

    std::optional<RoutingCompatReport> routing;
    if (plan.routing.hasRoutes())
        routing = auditImportRouting (plan.routing, engine_.routing());
    const auto dialog = composeBankCollectionPreviewDialog (plan, mediaMissing, routing ? &*routing : nullptr);
    endPackageProgress();

    std::vector<CustomConfirmDialog::Button> buttons;
    for (const auto& text : dialog.buttons)
        buttons.emplace_back (text);
    CustomConfirmDialog::show (
        this, dialog.warning ? CustomConfirmDialog::warning : CustomConfirmDialog::information,
        "Import Plinova Bank Collection Package", dialog.message, std::move (buttons),
        [safe = juce::WeakReference<MainComponent> (this), plan, mediaMissing] (int choice) {
            if (safe == nullptr)
                return;
            switch (bankCollectionPreviewChoice (plan, mediaMissing, choice))
            {
                case BankCollectionPreviewChoice::importAll: safe->commitImportBankCollectionPackage (plan, false); break;
                case BankCollectionPreviewChoice::skipMatching: safe->commitImportBankCollectionPackage (plan, true); break;
                case BankCollectionPreviewChoice::blockedIntegrity:
                    safe->showStatusMessage ("Import blocked: collection package failed integrity check");
                    break;
                case BankCollectionPreviewChoice::blockedMedia:
                    safe->showStatusMessage ("Import blocked: media for this collection was not found");
                    break;
                case BankCollectionPreviewChoice::canceled: safe->showStatusMessage ("Import canceled"); break;
            }
        });
}

// The commit shares the Bank package import's worker pipeline and Set check;
// it is connected once that pipeline is in.
void MainComponent::commitImportBankCollectionPackage (const BankCollectionPackage::ImportPlan& plan, bool skipMatching)
{
    juce::Logger::writeToLog ("[package.import] bank collection commit requested path="
                              + plan.packageFile.getFullPathName() + " skipMatching=" + (skipMatching ? "1" : "0"));
    showStatusMessage ("Bank Collection import is not available yet");
}
} // namespace plinova
