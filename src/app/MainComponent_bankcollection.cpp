// MainComponent: the Bank collection export.

#include "app/MainComponent.h"

#include "backup/BankCollectionExportComponent.h"
#include "backup/MaintenanceViewFrame.h"
#include "model/SetHistoryLog.h"
#include "packages/BankCollectionPackage.h"
#include "packages/PackageLayout.h"
#include "packages/PackagePerfLog.h"
#include "platform/ChildFileWithin.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/SaveSetAsDialog.h"
#include "ui/ThemeApplication.h"

namespace plinova
{
namespace
{
// Exports chosen Banks of the open Set, with their carts and optionally their media, as one
// package file. exportBankCollectionPackage opens a picker whose callback copies the Banks, notes
// their cart ids and asks for a destination. startBankCollectionExport then copies the carts and
// gives runPackageExport a job and a success step. Banks and cart lists are matched by position
// throughout, so their order and count must agree. The small helpers quote a collection name for
// messages, showing a placeholder when it is empty, and complete the chosen file name.
juce::String quotedCollectionName (const juce::String& name)
{
    return "\"" + (name.isEmpty() ? juce::String ("(unnamed)") : name) + "\"";
}

// Appends the extension instead of replacing what follows the last dot: "Show v1.2" becomes "Show
// v1.2.plinovapkg", not "Show v1.plinovapkg". A name that already has the extension is returned
// unchanged.
juce::File withCollectionPackageExtension (const juce::File& chosen)
{
    if (chosen.hasFileExtension (".plinovapkg"))
        return chosen;
    return siblingFileWithin (chosen, chosen.getFileName() + ".plinovapkg");
}
} // namespace

// Needs an open Set with at least one Bank. It only prepares and shows the picker; the export
// itself continues from the picker's onExport callback.
void MainComponent::exportBankCollectionPackage()
{
    if (! setStore_.isOpen())
    {
        showStatusMessage ("Open or save a set before exporting a Bank Collection.");
        return;
    }
    if (setModel_.banks.empty())
    {
        showStatusMessage ("No Banks to export.");
        return;
    }

    std::vector<BankCollectionExportComponent::BankEntry> entries;
    for (const auto& bank : setModel_.banks)
    {
        int pads = 0;
        // The cart list can hold null entries, hence the check. Carts refer to their Bank by id,
        // whereas the picker hands back Bank indexes.
        for (const auto& cart : setModel_.carts)
            if (cart != nullptr && cart->bankId == bank.id)
                ++pads;
        entries.push_back ({ bank.name, bank.index, pads });
    }

    // Held by a plain pointer until the unique_ptr at the end takes ownership, so an early return
    // added in between would leak the picker.
    auto* picker = new BankCollectionExportComponent();
    applyThemeRecursively (*picker);
    picker->addKeyListener (&saveShortcutListener_);
    picker->setBanks (std::move (entries), displayNameForSetFile (setStore_.file()));

    juce::WeakReference<MainComponent> safe (this);
    juce::Component::SafePointer<BankCollectionExportComponent> safePicker (picker);
    picker->onExport = [safe, safePicker] (std::vector<int> indexes, bool includeMedia, juce::String collectionName) {
        if (safe == nullptr)
            return;
        auto& self = *safe;

        // The Banks are copied now; their carts are located by id and copied
        // once a destination is chosen, so edits meanwhile cannot dangle.
        std::vector<Bank> banks;
        std::vector<std::vector<int>> cartIds;
        for (const auto index : indexes)
        {
            // A Bank that can no longer be found is left out of both lists, which keeps them
            // aligned: for indexes 0, 2 and 5 with 2 gone, there are two Banks and two id lists.
            const auto* bank = self.setModel_.findBank (index);
            if (bank == nullptr)
                continue;
            banks.push_back (*bank);
            // Added even when the Bank has no carts, because an empty list still has to hold that
            // Bank's position.
            auto& ids = cartIds.emplace_back();
            for (const auto& cart : self.setModel_.carts)
                if (cart != nullptr && cart->bankId == bank->id)
                    ids.push_back (cart->id);
        }
        // Returns before the dialog is closed, so the picker stays open when none of the chosen
        // Banks was found.
        if (banks.empty())
            return;

        if (safePicker != nullptr)
            maintenanceview::closeEnclosingDialog (*safePicker);
        self.editState_.stopAutoSaveCountdown();

        // The Set may have been closed while the picker was open. The chooser then starts in the
        // user's documents folder instead of beside the Set file.
        const auto setFile = self.setStore_.isOpen() ? self.setStore_.file() : juce::File();
        const auto folder = setFile != juce::File()
                                ? setFile.getParentDirectory()
                                : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        const auto proposed = proposedPackageFile (
            folder, makeSetFileBaseName (collectionName.isEmpty() ? juce::String ("Bank Collection") : collectionName),
            "Bank Collection");
        // Name and id are read before the chooser opens, at the same moment the Banks are copied,
        // so they describe the Set those Banks came from.
        const auto sourceSetName = self.displayNameForSetFile (setFile);
        const auto sourceSetStableId = self.setModel_.stableSetId;
        self.launchSetFileChooser (
            "Export Bank Collection Package", proposed, "*.plinovapkg",
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                | juce::FileBrowserComponent::warnAboutOverwriting,
            [safe, banks, cartIds, includeMedia, collectionName, sourceSetName, sourceSetStableId] (juce::File chosen) {
                // An empty file means the chooser was canceled. No journal entry or job exists at
                // this point, so there is nothing to undo.
                if (safe != nullptr && chosen != juce::File())
                    safe->startBankCollectionExport (withCollectionPackageExtension (chosen), banks, cartIds,
                                                     includeMedia, collectionName, sourceSetName, sourceSetStableId);
            });
    };

    launchModalDialogWindow (nullptr, "Export Bank Collection Package", std::unique_ptr<juce::Component> (picker));
}

// Copies the carts, describes the export in a PackageExportFlow and passes it on with the job and
// the success step. The destination must already carry its extension.
void MainComponent::startBankCollectionExport (const juce::File& destination, const std::vector<Bank>& banks,
                                               const std::vector<std::vector<int>>& cartIdsPerBank,
                                               bool includeMedia, const juce::String& collectionName,
                                               const juce::String& sourceSetName,
                                               const juce::String& sourceSetStableId)
{
    if (packageWorker_.isBusy())
    {
        showStatusMessage ("Another package operation is already running.");
        return;
    }

    // The job gets its own copies of the carts, so edits to setModel_ during the export do not
    // reach it. They are shared so that the job keeps them alive.
    auto cartCopies = std::make_shared<std::vector<std::vector<Cart>>>();
    for (const auto& ids : cartIdsPerBank)
    {
        auto& copies = cartCopies->emplace_back();
        // An id that is no longer found belongs to a cart removed while the chooser was open, and
        // it is left out.
        for (const auto id : ids)
            if (const auto* cart = setModel_.findCartById (id))
                copies.push_back (*cart);
    }
    // Guarantees one cart list per Bank: missing lists are added empty and surplus ones dropped.
    cartCopies->resize (banks.size());

    auto result = std::make_shared<BankCollectionPackage::ExportResult>();

    PackageExportFlow flow;
    flow.journalType = PackageOperationJournal::OperationType::bankCollectionExport;
    flow.packageType = packageLayout::bankCollectionPackageType;
    flow.destination = destination;
    flow.includeMedia = includeMedia;
    flow.progressTitle = "Exporting Bank Collection";
    flow.cancelingText = "Canceling Bank Collection export...";
    flow.perfOperation = "bank_collection_export";
    flow.startedStatus = includeMedia ? "Preparing Bank Collection package..." : "Exporting Bank Collection...";
    flow.canceledStatus = "Bank Collection export canceled";
    flow.failedStatusPrefix = "Bank Collection export failed: ";
    flow.failedTitle = "Bank Collection Export Failed";
    flow.failedMessagePrefix = "The Bank Collection Package could not be written:\n\n";

    // Remembered so the success step can tell whether the same Set is still open.
    const auto setFile = setStore_.file();
    runPackageExport (
        flow,
        [destination, banks, cartCopies, includeMedia, collectionName, sourceSetName, sourceSetStableId,
         result] (double* progress, const auto& onStage, const CancelToken& cancel, juce::String& error,
                  juce::String& perfDetail) {
            // The pointers lead into cartCopies, which is not changed after this point, so they
            // stay valid throughout the export. Both loops must go by reference, or the addresses
            // would be those of temporary loop copies.
            std::vector<std::vector<const Cart*>> pointers;
            for (const auto& carts : *cartCopies)
            {
                auto& list = pointers.emplace_back();
                for (const auto& cart : carts)
                    list.push_back (&cart);
            }
            BankCollectionPackage::ExportOptions options;
            options.includeMedia = includeMedia;
            options.collectionName = collectionName;
            // Set before the export runs, so the detail is filled in even when the export fails.
            // Three Banks give " banks=3".
            perfDetail = " banks=" + juce::String ((int) banks.size());
            return BankCollectionPackage::exportCollection (destination, sourceSetName, sourceSetStableId, banks,
                                                            pointers, options, *result, error, progress, onStage,
                                                            &cancel, makePackagePerfHook ("bank_collection_export"));
        },
        [this, setFile, destination, collectionName, sourceSetName, result] {
            // The event belongs to the Set the Banks came from; another Set
            // opened meanwhile does not get it.
            if (setStore_.isOpen() && setStore_.file() == setFile)
            {
                juce::NamedValueSet details;
                details.set ("collection_name", collectionName);
                details.set ("source_set_name", sourceSetName);
                details.set ("bank_count", result->bankCount);
                details.set ("cue_pad_count", result->cuePadCount);
                details.set ("media_included", result->mediaIncluded);
                // The total includes missing files: 8 copied and 2 missing are logged as a
                // media_count of 10 and a missing_media_count of 2.
                details.set ("media_count", result->copiedMediaCount + result->missingMediaCount);
                details.set ("missing_media_count", result->missingMediaCount);
                details.set ("package_path", destination.getFullPathName());
                setHistoryLog_.append ("bank_collection.exported", destination.getFileName(),
                                       historyDetailsJson (details));
            }

            // The separators are not ASCII, so they go through fromUTF8; a plain juce::String
            // literal is expected to be ASCII.
            auto status = "Exported Bank Collection " + quotedCollectionName (collectionName)
                          + juce::String::fromUTF8 (" \xe2\x86\x92 ") + destination.getFileName()
                          + juce::String::fromUTF8 ("  \xe2\x80\x94  ") + juce::String (result->bankCount)
                          + " Banks, " + juce::String (result->cuePadCount) + " cue pads";
            auto message = "Bank Collection Package written to:\n" + destination.getFullPathName()
                           + "\n\nCollection: " + quotedCollectionName (collectionName)
                           + "\nBanks: " + juce::String (result->bankCount)
                           + "\nCue Pads: " + juce::String (result->cuePadCount);
            // Uses the exporter's result, not the option that was asked for. With 8 files copied
            // and 1 missing the status ends in ", 8 media (1 missing)"; without media neither text
            // mentions it.
            if (result->mediaIncluded)
            {
                status << ", " << result->copiedMediaCount << " media";
                message << "\nMedia: " << result->copiedMediaCount << " files included";
                if (result->missingMediaCount > 0)
                {
                    status << " (" << result->missingMediaCount << " missing)";
                    message << ", " << result->missingMediaCount << " missing";
                }
            }
            showStatusMessage (status);
            // Shown without blocking, and the callback is empty because nothing depends on the
            // answer.
            CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::information, "Bank Collection Export Complete",
                                               message, { "OK" }, [] (int) {});
        });
}
} // namespace plinova
