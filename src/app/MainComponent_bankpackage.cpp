// MainComponent: the Bank package export.

#include "app/MainComponent.h"

#include "packages/BankPackage.h"
#include "packages/PackageLayout.h"
#include "packages/PackagePerfLog.h"
#include "ui/CustomConfirmDialog.h"

namespace plinova
{
namespace
{
// Exports one Bank with its cue pads to a package file, with or without the audio. The request
// copies the Bank and its carts, asks about media, lets the operator choose a file and then gives
// the writing to the common package export flow. Each of these steps returns before the next
// begins, so the copies travel inside the callbacks and the Set is not read again for content. The
// export job fills a shared result, which the finishing callback turns into the status line and
// the closing dialog.
juce::String quotedBankName (const juce::String& name)
{
    return "\"" + name + "\"";
}
} // namespace

void MainComponent::exportBankPackage()
{
    exportBankPackageAt (activeBankIndex_);
}

// Takes a position in the Set's Bank list, not a Bank id. Nothing is written here; it ends by
// showing the media question.
void MainComponent::exportBankPackageAt (int bankPosition)
{
    if (! setStore_.isOpen())
    {
        showStatusMessage ("Open or save a set before exporting a Bank.");
        return;
    }
    // The pointer leads into the model, so it is used only for the copy below and never kept for
    // the callbacks.
    const auto* found = setModel_.findBank (bankPosition);
    if (found == nullptr)
    {
        showStatusMessage ("No active Bank to export.");
        return;
    }

    // The Bank and its carts are copied now: the dialogs and the chooser
    // return later, and the operator may edit or delete carts meanwhile.
    const Bank bank = *found;
    // The Set keeps the carts of all Banks in one list that can have null entries, so they are
    // picked by Bank id. A Bank without carts gives an empty list and can still be exported.
    std::vector<Cart> carts;
    for (const auto& cart : setModel_.carts)
        if (cart != nullptr && cart->bankId == bank.id)
            carts.push_back (*cart);

    const auto message = "Exporting Bank: " + bank.name + " (" + juce::String ((int) carts.size())
                         + " cue pads).\n\nMetadata Only packs the Bank's settings, cue pad layout, and references to "
                           "audio files. Other machines won't have those files unless they already exist there.\n\n"
                           "Include Media Files packs every audio file referenced by a cue pad in this Bank into the "
                           "package so it plays anywhere.";
    CustomConfirmDialog::show (
        this, CustomConfirmDialog::information, "Export Bank Package", message,
        { "Metadata Only", "Include Media Files", "Cancel" },
        [safe = juce::WeakReference<MainComponent> (this), bank, carts] (int choice) {
            // The choice is the index of the button: 0 is metadata only and 1 includes media.
            // Cancel, or any other value, ends the export here.
            if (safe == nullptr || (choice != 0 && choice != 1))
                return;
            auto& self = *safe;
            const bool includeMedia = choice == 1;
            self.editState_.stopAutoSaveCountdown();
            // The Set may have been closed while the question was open. The chooser then starts in
            // the user's documents folder instead of beside the Set file.
            const auto setFile = self.setStore_.isOpen() ? self.setStore_.file() : juce::File();
            const auto folder = setFile != juce::File()
                                    ? setFile.getParentDirectory()
                                    : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
            // A Bank name may hold characters that a file name cannot, such as a slash, so it is
            // cleaned before it is proposed.
            self.launchSetFileChooser (
                includeMedia ? "Export Bank Package (with media)" : "Export Bank Package",
                proposedPackageFile (folder, juce::File::createLegalFileName (bank.name), "Bank"), "*.plinovabankpkg",
                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting,
                [safe, bank, carts, includeMedia] (juce::File chosen) {
                    // An empty file means the chooser was canceled. The chosen name gets its
                    // package extension only now, because the operator can type any name.
                    if (safe != nullptr && chosen != juce::File())
                        safe->startBankPackageExport (withBankPackageExtension (chosen), bank, carts, includeMedia);
                });
        });
}

// The busy check sits here and not before the dialogs, because another operation could start while
// they are open.
void MainComponent::startBankPackageExport (const juce::File& destination, const Bank& bank,
                                            const std::vector<Cart>& carts, bool includeMedia)
{
    if (packageWorker_.isBusy())
    {
        showStatusMessage ("Another package operation is already running.");
        return;
    }

    // Shared and const, so copying the job's callback does not copy the carts again and their
    // addresses stay the same.
    auto cartCopies = std::make_shared<const std::vector<Cart>> (carts);
    auto result = std::make_shared<BankPackage::ExportResult>();

    PackageExportFlow flow;
    flow.journalType = PackageOperationJournal::OperationType::bankExport;
    flow.packageType = packageLayout::bankPackageType;
    flow.destination = destination;
    flow.includeMedia = includeMedia;
    flow.progressTitle = "Exporting Bank Package";
    flow.cancelingText = "Canceling Bank Package export...";
    flow.perfOperation = "bank_export";
    flow.startedStatus = includeMedia ? "Preparing portable Bank package..." : "Exporting Bank...";
    flow.canceledStatus = "Bank package export canceled";
    flow.failedStatusPrefix = "Bank export failed: ";
    flow.failedTitle = "Bank Export Failed";
    flow.failedMessagePrefix = "The Bank Package could not be written:\n\n";

    const auto setFile = setStore_.file();
    runPackageExport (
        flow,
        [destination, bank, cartCopies, includeMedia, result] (double* progress, const auto& onStage,
                                                               const CancelToken& cancel, juce::String& error,
                                                               juce::String& perfDetail) {
            // The exporter takes pointers, which lead into cartCopies; the callback's hold on that
            // list keeps them valid for the whole call. The loop must go by reference, or each
            // pointer would lead to a temporary copy.
            std::vector<const Cart*> pointers;
            pointers.reserve (cartCopies->size());
            for (const auto& cart : *cartCopies)
                pointers.push_back (&cart);
            BankPackage::ExportOptions options;
            options.includeMedia = includeMedia;
            perfDetail = " carts=" + juce::String ((int) pointers.size());
            return BankPackage::exportBank (destination, bank, pointers, options, *result, error, progress, onStage,
                                            &cancel, makePackagePerfHook ("bank_export"));
        },
        [this, setFile, destination, bankName = bank.name, result] {
            // The event belongs to the Set the Bank came from; another Set
            // opened meanwhile does not get it.
            if (setStore_.isOpen() && setStore_.file() == setFile)
                setHistoryLog_.append ("bank.exported", destination.getFileName(), {});

            auto status = "Exported Bank " + quotedBankName (bankName) + juce::String::fromUTF8 (" \xe2\x86\x92 ")
                          + destination.getFileName();
            auto message = "Bank Package written to:\n" + destination.getFullPathName() + "\n\nBank: "
                           + quotedBankName (bankName);
            // Depends on what the export reports, not on what was asked for. With 12 files copied
            // and 1 missing, the status ends in " (12 media, 1 missing)"; the missing part is left
            // out when it is zero.
            if (result->mediaIncluded)
            {
                status << " (" << result->copiedMediaCount << " media";
                message << "\nMedia: " << result->copiedMediaCount << " files included";
                if (result->missingMediaCount > 0)
                {
                    status << ", " << result->missingMediaCount << " missing";
                    message << ", " << result->missingMediaCount << " missing";
                }
                status << ")";
            }
            showStatusMessage (status);
            CustomConfirmDialog::showNonModal (this, CustomConfirmDialog::information, "Bank Export Complete", message,
                                               { "OK" }, [] (int) {});
        });
}
} // namespace plinova
