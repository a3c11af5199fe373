// MainComponent: the "Import Set / Package..." command and the routing of a
// chosen package to the preview of its type.

#include "app/MainComponent.h"

#include "packages/PackageArchiveReader.h"
#include "packages/PackageLayout.h"
#include "packages/PackageReadSupport.h"

namespace plinova
{
namespace
{
// The manifest's "package_type", empty when the archive, its manifest or the
// member cannot be read.
juce::String manifestPackageTypeOf (const juce::File& package)
{
    PackageArchiveReader archive;
    juce::String reason;
    // The reason is not passed on. An archive that fails to open simply has no type, and
    // previewImportByPackageType then treats it as an ordinary package.
    if (archive.open (package, reason) != PackageArchiveReader::OpenResult::ok)
        return {};
    const auto manifest = packageRead::readJsonObjectEntry (archive, packageLayout::manifestPath);
    return manifest.isObject() ? packageRead::textOf (manifest, "package_type") : juce::String();
}
} // namespace

void MainComponent::importSetPackage()
{
    // Stopped before the chooser opens, so a countdown already running does not end while the user
    // is picking a file.
    editState_.stopAutoSaveCountdown();
    // This folder is used twice: the chooser starts in it, and it is later handed to the preview
    // as the target folder. Without an open Set it is the user's documents folder.
    const auto folder = setStore_.isOpen() ? setStore_.file().getParentDirectory()
                                           : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    launchSetFileChooser ("Import Package", folder, "*.plinovapkg;*.plinovaset;*.plinovabankpkg",
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::WeakReference<MainComponent> (this), folder] (juce::File chosen) {
                              // The chooser answers later, so the component may be gone by then.
                              // An empty file means nothing was chosen.
                              if (safe == nullptr || chosen == juce::File())
                                  return;
                              safe->importBadge_.show ("Reading package...");
                              safe->importBadge_.setDetail (chosen.getFileName());
                              safe->showStatusMessage ("Reading " + chosen.getFileName() + "...");
                              // Posted so the badge paints before the package is read.
                              juce::MessageManager::callAsync ([safe, chosen, folder] {
                                  // Checked again because the component can also be destroyed
                                  // between posting this call and running it.
                                  if (safe != nullptr)
                                      safe->previewImportByPackageType (chosen, folder);
                              });
                          });
}

void MainComponent::previewImportByPackageType (const juce::File& package, const juce::File& targetFolder)
{
    // Bank packages are recognised by extension alone, ignoring case, so their manifest is not
    // read here.
    if (package.getFileExtension().equalsIgnoreCase (".plinovabankpkg"))
    {
        previewImportBankPackage (package);
        return;
    }
    if (manifestPackageTypeOf (package) == packageLayout::bankCollectionPackageType)
    {
        previewImportBankCollectionPackage (package);
        return;
    }
    // Takes whatever is left, including packages whose type could not be read. Only this preview
    // receives the target folder.
    previewImportPackage (package, targetFolder);
}
} // namespace plinova
