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
double bankPackageNowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String quotedBankName (const juce::String& name)
{
    return "\"" + name + "\"";
}
} // namespace

void MainComponent::exportBankPackage()
{
    exportBankPackageAt (activeBankIndex_);
}

void MainComponent::exportBankPackageAt (int bankPosition)
{
    if (! setStore_.isOpen())
    {
        showStatusMessage ("Open or save a set before exporting a Bank.");
        return;
    }
    const auto* found = setModel_.findBank (bankPosition);
    if (found == nullptr)
    {
        showStatusMessage ("No active Bank to export.");
        return;
    }

    // The Bank and its carts are copied now: the dialogs and the chooser
    // return later, and the operator may edit or delete carts meanwhile.
    const Bank bank = *found;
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
            if (safe == nullptr || (choice != 0 && choice != 1))
                return;
            auto& self = *safe;
            const bool includeMedia = choice == 1;
            self.editState_.stopAutoSaveCountdown();
            const auto setFile = self.setStore_.isOpen() ? self.setStore_.file() : juce::File();
            const auto folder = setFile != juce::File()
                                    ? setFile.getParentDirectory()
                                    : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
            self.launchSetFileChooser (
                includeMedia ? "Export Bank Package (with media)" : "Export Bank Package",
                folder.getChildFile (juce::File::createLegalFileName (bank.name)), "*.plinovabankpkg",
                juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting,
                [safe, bank, carts, includeMedia] (juce::File chosen) {
                    if (safe != nullptr && chosen != juce::File())
                        safe->startBankPackageExport (withBankPackageExtension (chosen), bank, carts, includeMedia);
                });
        });
}

void MainComponent::startBankPackageExport (const juce::File& destination, const Bank& bank,
                                            const std::vector<Cart>& carts, bool includeMedia)
{
    if (packageWorker_.isBusy())
    {
        showStatusMessage ("Another package operation is already running.");
        return;
    }

    autoSaveHold_ = true;
    auto cartCopies = std::make_shared<const std::vector<Cart>> (carts);
    auto result = std::make_shared<BankPackage::ExportResult>();
    auto error = std::make_shared<juce::String>();
    auto succeeded = std::make_shared<bool> (false);
    auto progress = std::make_shared<double> (0.0);
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
    packageCancelFlag_ = cancelFlag;

    // As for the Set export, the job begins the journal record: each journal
    // write is made durable, too slow for the chooser's answer.
    auto journalId = std::make_shared<juce::String>();
    auto* journal = &packageOperationJournal_;

    const juce::String stage = includeMedia ? "Packing media..." : "Preparing...";
    beginPackageProgress ("Exporting Bank Package", stage, progress, 0.03, "Canceling Bank Package export...");

    juce::WeakReference<MainComponent> safe (this);
    auto* worker = &packageWorker_;
    auto job = [worker, journal, journalId, destination, bank, cartCopies, includeMedia, result, error, succeeded,
                progress, cancelFlag] {
        const auto start = bankPackageNowMs();
        *journalId = journal->begin (PackageOperationJournal::OperationType::bankExport,
                                     destination.getFullPathName(), packageLayout::bankPackageType);
        journal->setDestinationPath (*journalId, destination.getFullPathName());
        journal->updateStage (*journalId, "staging", "staging");

        std::vector<const Cart*> pointers;
        pointers.reserve (cartCopies->size());
        for (const auto& cart : *cartCopies)
            pointers.push_back (&cart);
        BankPackage::ExportOptions options;
        options.includeMedia = includeMedia;
        const CancelToken cancel (cancelFlag);
        *succeeded = BankPackage::exportBank (
            destination, bank, pointers, options, *result, *error, progress.get(),
            [worker] (const juce::String& text) { worker->setStage (text); }, &cancel,
            makePackagePerfHook ("bank_export"));
        logPackagePerf ("bank_export", "worker_package_write", bankPackageNowMs() - start,
                        juce::String ("ok=") + (*succeeded ? "1" : "0") + " includeMedia=" + (includeMedia ? "1" : "0")
                            + " carts=" + juce::String ((int) pointers.size()));
    };

    const auto setFile = setStore_.file();
    auto complete = [safe, setFile, destination, bankName = bank.name, journalId, result, error, succeeded, cancelFlag] {
        if (safe == nullptr)
            return;
        auto& self = *safe;
        const auto start = bankPackageNowMs();
        self.autoSaveHold_ = false;
        self.endPackageProgress();

        if (*succeeded)
        {
            self.packageOperationJournal_.complete (*journalId);
            // The event belongs to the Set the Bank came from; another Set
            // opened meanwhile does not get it.
            if (self.setStore_.isOpen() && self.setStore_.file() == setFile)
                self.setHistoryLog_.append ("bank.exported", destination.getFileName(), {});

            auto status = "Exported Bank " + quotedBankName (bankName) + juce::String::fromUTF8 (" \xe2\x86\x92 ")
                          + destination.getFileName();
            auto message = "Bank Package written to:\n" + destination.getFullPathName() + "\n\nBank: "
                           + quotedBankName (bankName);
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
            self.showStatusMessage (status);
            CustomConfirmDialog::show (&self, CustomConfirmDialog::information, "Bank Export Complete", message,
                                       { "OK" }, [] (int) {});
        }
        else
        {
            self.finishUnsuccessfulPackageExport (*journalId, cancelFlag, *error, "Bank package export canceled",
                                                  "Bank export failed: ", "Bank Export Failed",
                                                  "The Bank Package could not be written:\n\n");
        }
        logPackagePerf ("bank_export", "mt_complete", bankPackageNowMs() - start,
                        juce::String ("ok=") + (*succeeded ? "1" : "0"));
    };

    startPackageJob (stage, std::move (job), std::move (complete), cancelFlag);
    showStatusMessage (includeMedia ? "Preparing portable Bank package..." : "Exporting Bank...");
}
} // namespace plinova
