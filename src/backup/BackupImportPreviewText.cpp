/*
 * Turns a finished import plan into one plain text, appended from top to bottom. The counts come
 * from the plan's staged rows and its summary, and nothing is read from disk. The restart steps
 * and the empty Sets warning follow only when they apply.
 */
#include "backup/BackupImportPreviewText.h"

namespace plinova
{
namespace backuppreviewtext
{
// Ends an unfinished line first, then adds the line of one space: "a" becomes "a\n \n", and "a\n"
// becomes the same. Empty text stays empty, so no message opens with a break.
void addSectionBreak (juce::String& text)
{
    if (text.isEmpty())
        return;
    if (! text.endsWithChar ('\n'))
        text << "\n";
    text << " \n";
}
} // namespace backuppreviewtext

juce::String backupImportPreviewText (const BackupBundlePackage::ImportPlan& plan, bool restartRequired)
{
    const auto& summary = plan.summary;
    juce::String text;
    text << "Name: " << summary.backupName << "\n";
    text << "Exported: " << summary.exportedAt << "\n\n";
    text << "This backup was checksum-verified and staged before preview.\n";
    text << "Will restore:\n";
    text << "- Sets: " << (int) plan.sets.size() << "\n";
    // buildImportPlan adds the counts of each staged Set to these totals.
    text << "- Cue pads in restored Sets: " << summary.cartCount << " total, " << summary.assignedCartCount
         << " assigned\n";
    text << "- Media Library database: " << (plan.mediaDatabaseStaged ? "yes" : "no") << "\n";
    text << "- Media files: " << (int) plan.mediaFiles.size() << "\n";
    text << "- Optimisation cache files: " << (int) plan.optimisationCacheFiles.size() << "\n";
    text << "- Settings keys: " << plan.settings.size() << "\n";

    backuppreviewtext::addSectionBreak (text);
    text << "Safety:\n"
         << "- Import Backup applies these staged contents to this Plinova profile.\n"
         << "- Cancel leaves the current profile untouched.\n"
         << "- The backup package stays intact.";

    if (restartRequired)
    {
        backuppreviewtext::addSectionBreak (text);
        text << "Next steps:\n- Plinova restarts after preparing the backup contents.\n"
             << "- Import Backup continues the restore.\n"
             << "- Cancel leaves the current library unchanged.";
    }

    // Without the check on Sets, a bundle holding none would also count zero and be warned about.
    if (summary.assignedCartCount == 0 && ! plan.sets.empty())
        text << "\nHeads up: this backup's Set payload has no assigned Cue Pads. It can still restore the media "
                "library/settings, but the cartwall may look empty.";
    return text;
}
} // namespace plinova
