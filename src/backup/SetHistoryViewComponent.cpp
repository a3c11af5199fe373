/*
 * Shows the event history of a Set as a searchable list with a details pane, and exports the rows
 * on show as JSON or CSV. The entries stay in the log passed in; the view keeps a list of indexes
 * into them, which painting, details and both exports read. A change in the log or the search text
 * rebuilds the indexes first, then the list box, then the details, since each step reads the one
 * before. Export runs from menu to file chooser to writer through asynchronous callbacks, which
 * check that the view still exists before they use it.
 */
#include "backup/SetHistoryViewComponent.h"

#include "backup/MaintenanceViewFrame.h"
#include "platform/AtomicTextFileWrite.h"
#include "platform/BoundedJson.h"
#include "platform/ChildFileWithin.h"
#include "ui/ActivePalette.h"
#include "ui/FormStyling.h"
#include "ui/ThemeApplication.h"
#include "ui/UiFont.h"

namespace plinova
{
namespace historyview
{
    // The parsed details when they are a JSON object or array, else void.
    juce::var parseStructuredDetails (const juce::String& details)
    {
        if (details.isEmpty())
            return {};
        const auto parsed = boundedJson::parseOrVoid (details);
        // A bare number, string or boolean is valid JSON too, but gives void here, so callers show
        // or export such details as raw text.
        if (parsed.isArray() || (parsed.isObject() && parsed.getDynamicObject() != nullptr))
            return parsed;
        return {};
    }

    // Quotes a field when it holds a comma, a quote or a line break, and doubles the quotes inside
    // it: say "hi" becomes "say ""hi""". Other text passes through unchanged.
    juce::String csvField (const juce::String& field)
    {
        if (field.containsAnyOf (",\"\n\r"))
            return "\"" + field.replace ("\"", "\"\"") + "\"";
        return field;
    }

    juce::String middleDot() { return juce::String::charToString ((juce::juce_wchar) 0x00b7); }
} // namespace historyview

juce::String humaniseEventType (const juce::String& eventType)
{
    if (eventType.isEmpty())
        return "(unknown)";
    // Dots and underscores both become spaces and the first letter is raised, so
    // "set.promoted_from_draft" reads "Set promoted from draft".
    const auto spaced = eventType.replaceCharacter ('.', ' ').replaceCharacter ('_', ' ');
    return spaced.substring (0, 1).toUpperCase() + spaced.substring (1);
}

// Builds the one-line summary for a list row from the top-level flags and numbers of a JSON
// object. True flags give their name and non-zero numbers their value and name, so
// {"file_count":3,"restored":true,"skipped":0} gives "3 file, restored". False flags, zeros,
// strings and nested values are left out; the details pane still shows them.
juce::String summariseDetailsJson (const juce::String& detailsJson)
{
    if (detailsJson.isEmpty())
        return {};
    const auto parsed = boundedJson::parseOrVoid (detailsJson);
    if (parsed.isArray())
        return {};
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return {};

    juce::StringArray pieces;
    for (const auto& property : object->getProperties())
    {
        const auto& value = property.value;
        const auto name = property.name.toString();
        if (value.isBool())
        {
            if ((bool) value)
                pieces.add (name.replace ("_", " "));
        }
        else if (value.isInt() || value.isInt64() || value.isDouble())
        {
            const auto text = value.toString();
            // Zero is tested on the text because a whole number prints as "0" and a double may
            // print as "0.0".
            if (text != "0" && text != "0.0")
                pieces.add (text + " " + name.replace ("_count", "").replace ("_", " "));
        }
    }
    return pieces.joinIntoString (", ");
}

// Turns a Set name into the start of a file name: characters that Windows forbids in file names
// become underscores, so "Gig 1/2." gives "Gig 1_2". An empty name gets a fixed fallback.
juce::String sanitiseHistoryExportName (const juce::String& setName)
{
    auto name = setName.trim();
    if (name.isEmpty())
        return "Plinova Set";
    for (const auto c : juce::String ("\"*/:<>?\\|"))
        name = name.replaceCharacter (c, '_');
    name = name.trim();
    // Windows drops dots and spaces at the end of a file name, so they are taken off here. A name
    // made of dots alone ends up empty, which is why the fallback is tested again below.
    while (name.endsWithChar ('.') || name.endsWithChar (' '))
        name = name.dropLastCharacters (1);
    return name.isEmpty() ? juce::String ("Plinova Set") : name;
}

// --- the view ------------------------------------------------------------------------

SetHistoryViewComponent::SetHistoryViewComponent (SetHistoryLog& log) : log_ (log)
{
    searchLabel_.setText ("Search:", juce::dontSendNotification);
    form::configureSectionTitle (searchLabel_);

    applyThemeToTextEditor (searchEditor_);
    searchEditor_.setTextToShowWhenEmpty ("event type, message, details...", paletteColour (ThemeRole::textFaint));
    searchEditor_.onTextChange = [this] { refreshRows(); };

    // The rows are rebuilt right after the load, without waiting for the log's change message.
    refreshButton_.onClick = [this] {
        log_.loadLatest();
        refreshRows();
    };
    exportButton_.onClick = [this] { showExportMenu(); };

    form::configureHint (summaryLabel_);
    summaryLabel_.setJustificationType (juce::Justification::centredRight);

    maintenanceview::styleList (list_, 22, false);

    detailsPane_.setMultiLine (true, true);
    detailsPane_.setReadOnly (true);
    detailsPane_.setScrollbarsShown (true);
    detailsPane_.setCaretVisible (false);
    applyThemeToTextEditor (detailsPane_);

    for (auto* child : std::initializer_list<juce::Component*> { &searchLabel_, &searchEditor_, &refreshButton_, &exportButton_,
                                                                 &summaryLabel_, &list_, &detailsPane_ })
        addAndMakeVisible (child);

    log_.addChangeListener (this);
    // Load before filtering: the filter reads the entries, the list box counts the filtered rows,
    // and the details look up the selected one.
    log_.loadLatest();
    applyFilter();
    list_.updateContent();
    updateDetails();
    setSize (760, 560);
}

SetHistoryViewComponent::~SetHistoryViewComponent()
{
    // The log must still exist at this point. Taking the listener off keeps later change messages
    // from reaching a destroyed view.
    log_.removeChangeListener (this);
    chooser_.reset();
    onStatusMessage = nullptr;
}

void SetHistoryViewComponent::changeListenerCallback (juce::ChangeBroadcaster*) { refreshRows(); }

// The selection is a row number, not an entry, so after a new filter the same row may show another
// event. The details are therefore refreshed even when the selection has not moved.
void SetHistoryViewComponent::refreshRows()
{
    applyFilter();
    list_.updateContent();
    list_.repaint();
    updateDetails();
}

// Maps a list row to its log entry, or null when there is none; row -1, which the list box gives
// for no selection, ends here too. The pointer leads into the log's entries, so use it at once and
// don't keep it across a reload.
const SetHistoryLog::Entry* SetHistoryViewComponent::entryAtRow (int row) const
{
    if (row < 0 || row >= (int) visibleRows_.size())
        return nullptr;
    const auto index = visibleRows_[(size_t) row];
    const auto& entries = log_.getEntries();
    // The index was taken when the filter last ran, and the log may hold fewer entries by now.
    if (index < 0 || index >= (int) entries.size())
        return nullptr;
    return &entries[(size_t) index];
}

// Rebuilds the row indexes in log order and the count beside the search field. Call it before the
// list box is updated, as the row count comes from here.
void SetHistoryViewComponent::applyFilter()
{
    visibleRows_.clear();
    // The query is trimmed, so one made of spaces counts as empty and shows the unfiltered
    // history. Both sides are lowered to make the match ignore case.
    const auto query = searchEditor_.getText().trim().toLowerCase();
    const auto& entries = log_.getEntries();
    for (int i = 0; i < (int) entries.size(); ++i)
    {
        const auto& e = entries[(size_t) i];
        if (query.isEmpty() || e.eventType.toLowerCase().contains (query) || e.eventMessage.toLowerCase().contains (query)
            || e.detailsJson.toLowerCase().contains (query))
            visibleRows_.push_back (i);
    }
    // A search skips this step, so the saves folded away in the plain view can still be found.
    if (query.isEmpty())
        hidePromotedDraftSaves();

    const auto loaded = (int) entries.size();
    juce::String text;
    // A load that reaches the limit may have left other entries out, so the text says that the
    // list is capped.
    if (loaded >= SetHistoryLog::maxEntries)
        text << "Showing latest " << SetHistoryLog::maxEntries << " entries  " << historyview::middleDot() << "  ";
    text << (int) visibleRows_.size() << "/" << loaded << " visible";
    summaryLabel_.setText (text, juce::dontSendNotification);
}

// Hides the unbroken run of created and saved events that comes straight after the first promotion
// in the list. With saved, promoted, saved, created, opened at indexes 0 to 4, the run ends at 3,
// rows 2 and 3 go, and the summary reads "3/5 visible". The entries themselves stay in the log.
void SetHistoryViewComponent::hidePromotedDraftSaves()
{
    const auto& entries = log_.getEntries();
    const auto count = (int) entries.size();
    int promoted = -1;
    for (int i = 0; i < count; ++i)
        if (entries[(size_t) i].eventType == "set.promoted_from_draft")
        {
            promoted = i;
            break;
        }
    if (promoted < 0)
        return;

    int lastOfRun = promoted;
    for (int k = promoted + 1; k < count; ++k)
    {
        // The first event of another type ends the run, so saves beyond it stay visible.
        const auto& type = entries[(size_t) k].eventType;
        if (type != "set.created" && type != "set.saved")
            break;
        lastOfRun = k;
    }
    if (lastOfRun == promoted)
        return;

    // The comparison is on the stored entry indexes, not on positions in the row list, so it would
    // hold even if rows had been removed before.
    visibleRows_.erase (std::remove_if (visibleRows_.begin(), visibleRows_.end(),
                                        [promoted, lastOfRun] (int k) { return k > promoted && k <= lastOfRun; }),
                        visibleRows_.end());
}

void SetHistoryViewComponent::updateDetails()
{
    const auto* entry = entryAtRow (list_.getSelectedRow (0));
    if (entry == nullptr)
    {
        detailsPane_.setText ({}, false);
        return;
    }

    juce::String text;
    text << "Event:      " << humaniseEventType (entry->eventType) << "  (" << entry->eventType << ")\n"
         << "Time:       " << entry->createdAt << "\n"
         << "Message:    " << entry->eventMessage << "\n\n";
    // Three cases: no details, an object or array printed indented, and anything else, malformed
    // JSON included, shown as it was stored.
    if (entry->detailsJson.isEmpty())
        text << "Details:    (none)\n";
    else if (const auto parsed = historyview::parseStructuredDetails (entry->detailsJson); ! parsed.isVoid())
        text << "Details:\n" << juce::JSON::toString (parsed, false, 15) << "\n";
    else
        text << "Details (raw):\n" << entry->detailsJson << "\n";
    detailsPane_.setText (text, false);
}

void SetHistoryViewComponent::report (const juce::String& text)
{
    if (onStatusMessage)
        onStatusMessage (text);
}

void SetHistoryViewComponent::showExportMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Export as JSON...");
    menu.addItem (2, "Export as CSV...");
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&exportButton_),
                        [safe = juce::Component::SafePointer<SetHistoryViewComponent> (this)] (int result) {
                            // The menu answers later, when the view may be gone; result 0 means it
                            // was dismissed without a choice.
                            if (safe == nullptr || result == 0)
                                return;
                            safe->launchExportChooser (result == 1 ? Format::json : Format::csv);
                        });
}

void SetHistoryViewComponent::launchExportChooser (Format format)
{
    const bool json = format == Format::json;
    const juce::String extension = json ? ".json" : ".csv";
    const juce::String title = json ? "Export Set History as JSON" : "Export Set History as CSV";
    const auto initial = childFileWithin (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                          sanitiseHistoryExportName (setName_) + " History" + extension);

    // Shared by both ways of getting an answer below. It runs after this method has returned, so
    // it captures by value and is handed the view instead of holding a pointer to it.
    auto finish = [format, extension] (SetHistoryViewComponent& view, const juce::File& chosen) {
        // An empty file is the chooser's answer for a cancelled dialog.
        if (chosen == juce::File())
        {
            view.report ("History export canceled");
            return;
        }
        const auto target = chosen.hasFileExtension (extension) ? chosen : withFileExtensionWithin (chosen, extension);
        view.report ("Exporting history...");
        juce::String error;
        const bool ok = format == Format::json ? view.exportJson (target, error) : view.exportCsv (target, error);
        if (ok)
            view.report ("History exported " + juce::String::charToString ((juce::juce_wchar) 0x2192) + " "
                         + target.getFullPathName());
        else
            view.report ("History export failed: " + (error.isNotEmpty() ? error : juce::String ("unknown error")));
    };

    juce::Component::SafePointer<SetHistoryViewComponent> safe (this);
    // When this callback is set it supplies the file in place of the dialog. The answer still
    // arrives through the message queue, so callers see the same asynchronous order either way.
    if (chooserAnswer)
    {
        juce::MessageManager::callAsync ([safe, title, finish] {
            if (safe != nullptr)
                finish (*safe, safe->chooserAnswer (title));
        });
        return;
    }
    // Kept in a member because launchAsync returns at once and the dialog has to outlive this
    // call.
    chooser_ = std::make_unique<FileChooserDialog> (title, initial, "*" + extension, this);
    chooser_->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                               | juce::FileBrowserComponent::warnAboutOverwriting,
                           [safe, finish] (const FileChooserDialog& chooser) {
                               if (safe != nullptr)
                                   finish (*safe, chooser.getResult());
                           });
}

// --- exports -------------------------------------------------------------------------

bool SetHistoryViewComponent::exportJson (const juce::File& target, juce::String& error)
{
    const auto& entries = log_.getEntries();
    const auto loaded = (int) entries.size();

    auto* root = new juce::DynamicObject();
    // The var takes shared ownership of the object, which lives as long as rootVar does; the raw
    // pointer is just for setting properties.
    juce::var rootVar (root);
    root->setProperty ("export_type", "plinova.set_history");
    root->setProperty ("exported_at", juce::Time::getCurrentTime().toISO8601 (true));
    root->setProperty ("set_name", setName_);
    root->setProperty ("stable_set_id", stableSetId_);
    root->setProperty ("source_file", sourceFilePath_);
    // This counts the rows that pass the filter and total_loaded the entries in the log, so a
    // reader can tell a filtered export from a full one.
    root->setProperty ("entry_count", (int) visibleRows_.size());
    root->setProperty ("total_loaded", loaded);
    root->setProperty ("filter", searchEditor_.getText());
    // Zero means the load stayed below the limit.
    root->setProperty ("limited_to_latest", loaded >= SetHistoryLog::maxEntries ? SetHistoryLog::maxEntries : 0);

    juce::Array<juce::var> rows;
    for (const auto index : visibleRows_)
    {
        if (index < 0 || index >= loaded)
            continue;
        const auto& e = entries[(size_t) index];
        auto* row = new juce::DynamicObject();
        juce::var rowVar (row);
        row->setProperty ("created_at", e.createdAt);
        row->setProperty ("event_type", e.eventType);
        row->setProperty ("event_message", e.eventMessage);
        row->setProperty ("details_raw", e.detailsJson);
        // The raw text is written for each row; the parsed form is added when the details are an
        // object or array, so readers must expect "details" to be absent.
        if (const auto parsed = historyview::parseStructuredDetails (e.detailsJson); ! parsed.isVoid())
            row->setProperty ("details", parsed);
        rows.add (rowVar);
    }
    // Set after the loop because the var takes a copy of the array; rows added later would not
    // reach the export.
    root->setProperty ("entries", rows);

    return writeTextFileAtomically (target, juce::JSON::toString (rootVar, false, 15), error);
}

// Writes the visible rows with CRLF line ends. Each field passes through the quoting helper, since
// messages and JSON details can hold commas, quotes and line breaks.
bool SetHistoryViewComponent::exportCsv (const juce::File& target, juce::String& error)
{
    const auto& entries = log_.getEntries();
    juce::String text ("created_at,event_type,event_message,details_json\r\n");
    for (const auto index : visibleRows_)
    {
        if (index < 0 || index >= (int) entries.size())
            continue;
        const auto& e = entries[(size_t) index];
        text << historyview::csvField (e.createdAt) << "," << historyview::csvField (e.eventType) << ","
             << historyview::csvField (e.eventMessage) << "," << historyview::csvField (e.detailsJson) << "\r\n";
    }
    return writeTextFileAtomically (target, text, error);
}

// --- painting and layout -------------------------------------------------------------

void SetHistoryViewComponent::paint (juce::Graphics& g) { g.fillAll (paletteColour (ThemeRole::barBackground)); }

void SetHistoryViewComponent::resized()
{
    // Each strip is cut from what the previous one left, so the order of these calls sets the
    // layout. The search field takes the remainder: at the initial width of 760 that is 238.
    auto area = getLocalBounds().reduced (12);
    auto top = area.removeFromTop (std::min (28, area.getHeight()));
    searchLabel_.setBounds (top.removeFromLeft (54));
    top.removeFromLeft (6);
    refreshButton_.setBounds (top.removeFromRight (88));
    top.removeFromRight (6);
    exportButton_.setBounds (top.removeFromRight (96));
    top.removeFromRight (8);
    summaryLabel_.setBounds (top.removeFromRight (240));
    searchEditor_.setBounds (top);

    area.removeFromTop (8);
    // The list gets six tenths of the remaining height, at least 140 but no more than there is. At
    // the initial size 500 remain, so the list takes 300 and, after the gap, the details 192.
    list_.setBounds (area.removeFromTop (std::min (area.getHeight(), std::max (140, area.getHeight() * 6 / 10))));
    area.removeFromTop (8);
    detailsPane_.setBounds (area);
}

// The list box learns of a new count through updateContent, which must follow each rebuild of the
// rows.
int SetHistoryViewComponent::RowsModel::getNumRows() { return (int) owner_->visibleRows_.size(); }

void SetHistoryViewComponent::RowsModel::selectedRowsChanged (int) { owner_->updateDetails(); }

void SetHistoryViewComponent::RowsModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto* entry = owner_->entryAtRow (row);
    if (entry == nullptr)
        return;
    maintenanceview::paintRowBackground (g, row, selected);

    g.setFont (uiFont (16.0f));
    g.setColour (paletteColour (ThemeRole::textPrimary));
    // Time and event columns are fixed; message and details share the rest. A row 736 wide gives
    // details 196 and message 188.
    const int detailsWidth = std::max (160, (width - 344) / 2);
    const int messageWidth = width - detailsWidth - 352;
    maintenanceview::drawCell (g, entry->createdAt.substring (0, 19), 8, 150, height);
    maintenanceview::drawCell (g, humaniseEventType (entry->eventType), 162, 170, height);
    maintenanceview::drawCell (g, entry->eventMessage, 336, std::max (160, messageWidth), height);

    g.setColour (paletteColour (ThemeRole::textSecondary));
    // In a narrow row the message keeps its minimum of 160 and ends at 496, so the details start
    // at 500 instead of being placed from the right edge, where they would overlap it.
    maintenanceview::drawCell (g, summariseDetailsJson (entry->detailsJson),
                               messageWidth > 160 ? width - detailsWidth - 12 : 500, detailsWidth, height);
}
} // namespace plinova
