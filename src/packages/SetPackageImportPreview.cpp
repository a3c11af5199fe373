/*
 * Builds the text and buttons of the package import preview, turns the pressed button into a
 * decision, and picks the file an imported Set is written to. The plan's duplicate kind (1 same
 * identity, 2 same content, 3 deleted match, 0 none) and the media state drive both the dialog and
 * the reading of its answer. Button meaning rests on position alone, so the button lists and the
 * index mapping have to change together. The functions keep no state; the target file choice only
 * looks at the disk and creates nothing.
 */
#include "packages/SetPackageImportPreview.h"

#include "packages/ImportPreviewText.h"
#include "packages/PackageLayout.h"
#include "packages/RoutingCompatReport.h"
#include "platform/ChildFileWithin.h"

namespace plinova
{
juce::String packageTypeDisplayName (const juce::String& packageType)
{
    if (packageType.isEmpty() || packageType == packageLayout::setPackageType)
        return "Plinova Set Package";
    if (packageType == packageLayout::bankPackageType)
        return "Plinova Bank Package";
    if (packageType == packageLayout::bankCollectionPackageType)
        return "Plinova Bank Collection";
    return packageType;
}

int planDuplicateKindForRegistryKind (int registryKind)
{
    switch (registryKind)
    {
        case 2: return 1;
        case 3: return 2;
        // Both registry kinds for a deleted match become plan kind 3. Kinds without a case, such
        // as 1 or 4, give 0 and are previewed as an ordinary import.
        case 5:
        case 6: return 3;
        default: return 0;
    }
}

juce::String composeImportPreviewSummary (const SetPackage::ImportPlan& plan, const RoutingCompatReport* routing)
{
    juce::String s;
    s << "Package: " << plan.packageFile.getFileName() << "\n";
    s << "Type: " << packageTypeDisplayName (plan.packageType) << "\n";
    s << "Set: " << (plan.displayName.isNotEmpty() ? plan.displayName : "(unnamed)") << "\n";
    importPreviewText::appendPlanLines (s, plan, routing);
    const auto quotedName = "\"" + plan.existingSetName + "\"";
    if (plan.duplicateKind == 1)
        s << "\nDuplicate Set Identity Found.\nThis package appears to be the same Set as " << quotedName << ".\n";
    else if (plan.duplicateKind == 2)
        s << "\nSimilar Set Found.\nThis Set has the same content as " << quotedName << ".\n";
    else if (plan.duplicateKind == 3)
        s << "\nDeleted Set Found.\nA matching Set exists but is currently deleted: " << quotedName << ".\n";
    for (const auto& notice : plan.notices)
        s << "\n" << notice << "\n";
    return s;
}

SetPackagePreviewDialog composeImportPreviewDialog (const SetPackage::ImportPlan& plan, bool mediaUnavailable,
                                                    const RoutingCompatReport* routing)
{
    SetPackagePreviewDialog d;
    d.warning = mediaUnavailable;
    d.title = "Import Plinova Package";
    const int kind = plan.duplicateKind;
    // Without media the message replaces the whole summary, so the plan's notices and routing
    // lines are not shown in that case. What the operator is advised to do depends on whether a
    // usable or a deleted copy was matched.
    if (mediaUnavailable)
    {
        d.message = "The media for this Set was not found in your uploads folder, so it can't be loaded.\n\n";
        if (kind == 1 || kind == 2)
            d.message << "A copy of this Set already exists on this computer " << importPreviewText::emDash()
                      << " open it instead. Or import the portable package that includes the media, then try again.";
        else if (kind == 3)
            d.message << "A recently-deleted copy of this Set is on this computer " << importPreviewText::emDash()
                      << " restore it instead. Or import the portable package that includes the media, then try again.";
        else
            d.message << "This package contains only the layout (no audio). Import the portable package that "
                         "includes the media, or point Plinova at the uploads folder with these files, then try again.";
    }
    else
    {
        d.message = composeImportPreviewSummary (plan, routing).trimEnd();
    }

    // The order here is a contract with previewChoiceForButton, which sees only an index. With
    // kind 3 and media present, index 1 is "Import as New Copy"; with media unavailable, index 1
    // is "Cancel".
    if (kind == 1 || kind == 2)
        d.buttons = mediaUnavailable ? juce::StringArray { "Open Existing Set", "Cancel" }
                                     : juce::StringArray { "Open Existing Set", "Import as New Copy", "Cancel" };
    else if (kind == 3)
        d.buttons = mediaUnavailable ? juce::StringArray { "Restore Existing Set", "Cancel" }
                                     : juce::StringArray { "Restore Existing Set", "Import as New Copy", "Cancel" };
    else
        d.buttons = mediaUnavailable ? juce::StringArray { "OK" } : juce::StringArray { "Import", "Cancel" };
    return d;
}

SetPackagePreviewChoice previewChoiceForButton (bool mediaUnavailable, int duplicateKind, int buttonIndex)
{
    const bool duplicate = duplicateKind >= 1 && duplicateKind <= 3;
    const auto existing = duplicateKind == 3 ? SetPackagePreviewChoice::restoreExisting
                                             : SetPackagePreviewChoice::openExisting;
    // Missing media never leads to a commit. Only the first button of a duplicate dialog does
    // something; "OK", "Cancel" and a closed dialog (-1) all come back as blocked rather than
    // canceled.
    if (mediaUnavailable)
        return duplicate && buttonIndex == 0 ? existing : SetPackagePreviewChoice::blocked;
    if (duplicate)
    {
        if (buttonIndex == 0)
            return existing;
        if (buttonIndex == 1)
            return SetPackagePreviewChoice::commitAsNewCopy;
        return SetPackagePreviewChoice::canceled;
    }
    return buttonIndex == 0 ? SetPackagePreviewChoice::commit : SetPackagePreviewChoice::canceled;
}
} // namespace plinova

namespace plinova
{
juce::File importTargetSetFile (const juce::String& displayName, const juce::File& packageFile, const juce::File& folder)
{
    const auto legal = [] (const juce::String& text) { return juce::File::createLegalFileName (text).trim(); };
    auto name = legal (displayName.isNotEmpty() ? displayName : packageFile.getFileNameWithoutExtension());
    if (name.isEmpty())
        name = legal (packageFile.getFileNameWithoutExtension());
    if (name.isEmpty())
        name = "Imported Set";

    // The name comes from the package: it is joined only as one plain file
    // name directly in the folder ("~..." is a file named so, in the folder).
    const auto inFolder = [&folder] (const juce::String& fileName)
    {
        const auto file = fileName.containsChar ('/') ? juce::File() : childFileWithin (folder, fileName);
        // The parent must equal the folder exactly; an empty File is the mark of a refused name
        // for the checks below.
        return file.getParentDirectory() == folder ? file : juce::File();
    };
    auto target = inFolder (name + ".plinova");
    if (target == juce::File())
    {
        // The name itself is replaced, not just the target, so the numbered names below are also
        // built from "Imported Set".
        name = "Imported Set";
        target = inFolder (name + ".plinova");
    }
    if (target != juce::File() && ! target.exists())
        return target;
    // Reached when the plain name is taken. If "Gala.plinova" and "Gala (imported 2).plinova"
    // exist, the result is "Gala (imported 3).plinova". After 99 the caller gets an empty File and
    // must treat it as having no target.
    for (int n = 2; n <= 99; ++n)
    {
        const auto numbered = inFolder (name + " (imported " + juce::String (n) + ").plinova");
        if (numbered == juce::File())
            break;
        if (! numbered.exists())
            return numbered;
    }
    return {};
}
} // namespace plinova
