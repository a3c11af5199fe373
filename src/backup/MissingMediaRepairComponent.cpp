#include "backup/MissingMediaRepairComponent.h"

#include "backup/MaintenanceViewFrame.h"
#include "platform/ChildFileWithin.h"
#include "platform/PathLength.h"
#include "ui/ActivePalette.h"
#include "ui/CustomConfirmDialog.h"
#include "ui/FormStyling.h"
#include "ui/UiFont.h"

namespace plinova
{
MissingMediaRepairComponent::MissingMediaRepairComponent (std::vector<MissingMediaEntry> rows) : rows_ (std::move (rows))
{
    form::configurePageTitle (titleLabel_);
    form::configureDescription (description_);
    exportButton_.onClick = [this] { showExportMenu(); };
    refreshButton_.onClick = [this] { refreshRows(); };
    maintenanceview::styleList (list_, 26, true);
    relinkButton_.onClick = [this] { launchRelinkChooser(); };
    searchButton_.onClick = [this] { launchSearchChooser(); };
    ignoreButton_.onClick = [this] { maintenanceview::closeEnclosingDialog (*this); };
    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel_, &description_, &refreshButton_, &exportButton_,
                                                                 &relinkButton_, &searchButton_, &ignoreButton_, &list_ })
        addAndMakeVisible (child);
    updateSummary();
    setSize (820, 520);
}

void MissingMediaRepairComponent::updateSummary()
{
    const auto n = (int) rows_.size();
    if (n > 0)
    {
        titleLabel_.setText (juce::String (n) + " missing media " + (n == 1 ? "file" : "files"), juce::dontSendNotification);
        description_.setText ("Cue pads remain assigned. Select a row to relink, or pick a folder to search by filename.",
                              juce::dontSendNotification);
    }
    else
    {
        titleLabel_.setText ("No missing media in this Set.", juce::dontSendNotification);
        description_.setText ("Every cue pad's referenced media file resolves on disk.", juce::dontSendNotification);
    }
    relinkButton_.setEnabled (n > 0);
    searchButton_.setEnabled (n > 0);
    exportButton_.setEnabled (n > 0);
    list_.updateContent();
    list_.repaint();
}

void MissingMediaRepairComponent::refreshRows()
{
    if (! provideEntries)
        return;
    const auto before = (int) rows_.size();
    rows_ = provideEntries();
    const auto after = (int) rows_.size();
    list_.deselectAllRows();
    list_.getViewport()->setViewPosition (0, 0);
    updateSummary();
    if (onStatus && after < before)
        onStatus ("Missing media list refreshed " + juce::String::charToString ((juce::juce_wchar) 0x2014) + " "
                  + juce::String (before - after) + " resolved, " + juce::String (after) + " remaining");
}

void MissingMediaRepairComponent::choose (const juce::String& title, const juce::File& start, const juce::String& patterns,
                                          int flags, std::function<void (const juce::File&)> onChosen)
{
    if (chooserAnswer)
    {
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MissingMediaRepairComponent> (this), title, onChosen] {
            if (safe != nullptr)
                onChosen (safe->chooserAnswer (title));
        });
        return;
    }
    chooser_ = std::make_unique<FileChooserDialog> (title, start, patterns, this);
    chooser_->launchAsync (flags, [safe = juce::Component::SafePointer<MissingMediaRepairComponent> (this), onChosen] (const FileChooserDialog& chooser) {
        if (safe != nullptr)
            onChosen (chooser.getResult());
    });
}

void MissingMediaRepairComponent::launchRelinkChooser()
{
    if (! onRelink)
        return;
    const auto selected = list_.getSelectedRows();
    if (selected.size() == 0)
    {
        if (onStatus)
            onStatus ("Select a missing cue pad first.");
        return;
    }
    if (selected.size() > 1)
    {
        if (onStatus)
            onStatus ("Relink Selected works on one cue pad. Use Search Folder for multiple.");
        return;
    }
    const auto row = selected[0];
    if (row < 0 || row >= (int) rows_.size())
        return;
    const auto entry = rows_[(size_t) row];
    auto start = fileAtPath (entry.originalPath).getParentDirectory();
    if (! start.isDirectory())
        start = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    choose ("Relink \"" + entry.cueName + "\"", start, "*.wav;*.mp3;*.m4a;*.aif;*.aiff;*.flac;*.ogg;*.aac;*.m4b",
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            [this, entry] (const juce::File& chosen) {
                if (chosen == juce::File())
                    return;
                if (onRelink)
                    onRelink (entry, chosen);
                refreshRows();
            });
}

void MissingMediaRepairComponent::launchSearchChooser()
{
    if (! onSearchFolder)
        return;
    std::vector<MissingMediaEntry> subset;
    const auto selected = list_.getSelectedRows();
    if (selected.size() > 0 && selected.size() < (int) rows_.size())
        for (int i = 0; i < selected.size(); ++i)
            if (const auto row = selected[i]; row >= 0 && row < (int) rows_.size())
                subset.push_back (rows_[(size_t) row]);
    choose ("Search a folder for missing media", juce::File::getSpecialLocation (juce::File::userMusicDirectory), "*",
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
            [this, subset] (const juce::File& chosen) {
                if (chosen == juce::File() || ! chosen.isDirectory())
                    return;
                confirmRecursionThenSearch (chosen, subset);
            });
}

void MissingMediaRepairComponent::confirmRecursionThenSearch (const juce::File& folder, std::vector<MissingMediaEntry> subset)
{
    const auto message = "Search \"" + folder.getFileName() + "\" for missing media filenames.\n\n"
                         "Include subfolders too? Recursive scans of large folders may take a moment.";
    CustomConfirmDialog::show (this, CustomConfirmDialog::information, "Search Folder", message,
                               { CustomConfirmDialog::Button ("Yes (recursive)", 0),
                                 CustomConfirmDialog::Button ("No (this folder)", 2),
                                 CustomConfirmDialog::Button ("Cancel", 1) },
                               [safe = juce::Component::SafePointer<MissingMediaRepairComponent> (this), folder, subset] (int answer) {
                                   if (safe == nullptr || answer == 2 || answer < 0)
                                       return;
                                   if (safe->onSearchFolder)
                                       safe->onSearchFolder (folder, answer == 0, subset);
                                   safe->refreshRows();
                               });
}

void MissingMediaRepairComponent::showExportMenu()
{
    if (! onExportReport)
        return;
    juce::PopupMenu menu;
    menu.addItem (1, "Export as JSON...");
    menu.addItem (2, "Export as CSV...");
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&exportButton_),
                        [safe = juce::Component::SafePointer<MissingMediaRepairComponent> (this)] (int result) {
                            if (safe == nullptr || result == 0)
                                return;
                            safe->launchExportChooser (result == 1 ? ReportFormat::json : ReportFormat::csv);
                        });
}

void MissingMediaRepairComponent::launchExportChooser (ReportFormat format)
{
    const bool csv = format == ReportFormat::csv;
    const juce::String extension = csv ? ".csv" : ".json";
    const auto start = childFileWithin (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                        "Plinova Missing Media Report" + extension);
    choose (csv ? "Export Missing Media Report (CSV)" : "Export Missing Media Report (JSON)", start, "*" + extension,
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                | juce::FileBrowserComponent::warnAboutOverwriting,
            [this, extension] (const juce::File& chosen) {
                if (chosen == juce::File())
                    return;
                const auto target = chosen.hasFileExtension (extension) ? chosen : withFileExtensionWithin (chosen, extension);
                if (onExportReport)
                    onExportReport (rows_, target);
            });
}

void MissingMediaRepairComponent::RowsModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= (int) owner_.rows_.size())
        return;
    owner_.list_.selectRow (row, false, true);
    owner_.launchRelinkChooser();
}

void MissingMediaRepairComponent::RowsModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= (int) owner_.rows_.size())
        return;
    const auto& entry = owner_.rows_[(size_t) row];
    maintenanceview::paintRowBackground (g, row, selected);
    g.setFont (uiFont (16.0f));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    maintenanceview::drawCell (g, entry.cueName.isNotEmpty() ? entry.cueName : juce::String ("(unnamed)"), 8, 200, height);
    maintenanceview::drawCell (g, entry.bankName, 212, 130, height);
    maintenanceview::drawCell (g, entry.fileName, 346, 220, height);
    g.setColour (paletteColour (ThemeRole::textSecondary));
    maintenanceview::drawCell (g, entry.reason.isNotEmpty() ? entry.reason : entry.originalPath, 570, std::max (width - 578, 140),
                               height);
}

void MissingMediaRepairComponent::paint (juce::Graphics& g) { g.fillAll (paletteColour (ThemeRole::barBackground)); }

void MissingMediaRepairComponent::resized()
{
    auto area = getLocalBounds().reduced (14);
    auto header = area.removeFromTop (std::min (28, area.getHeight()));
    refreshButton_.setBounds (header.removeFromRight (90));
    header.removeFromRight (6);
    exportButton_.setBounds (header.removeFromRight (130));
    header.removeFromRight (12);
    titleLabel_.setBounds (header);
    description_.setBounds (area.removeFromTop (std::min (description_.getHeightForWidth (area.getWidth()), area.getHeight())));
    area.removeFromTop (6);
    auto footer = area.removeFromBottom (std::min (32, area.getHeight()));
    ignoreButton_.setBounds (footer.removeFromRight (110));
    footer.removeFromRight (6);
    searchButton_.setBounds (footer.removeFromRight (130));
    footer.removeFromRight (6);
    relinkButton_.setBounds (footer.removeFromRight (150));
    area.removeFromBottom (8);
    list_.setBounds (area);
}
} // namespace plinova
