// The Set history view over a real history table: the search, the hiding of a
// promoted draft's saves, the summary, the details pane, and the JSON and CSV
// exports with their file choice.

#include "backup/SetHistoryViewComponent.h"
#include "common/TestSupport.h"
#include "model/SQLiteDatabase.h"

#include <gtest/gtest.h>

namespace plinova
{
namespace
{
// Only the type must be given. Message and details fall back to "", so a short case stores empty
// text in those columns rather than NULL. The members are plain pointers and must point at string
// literals or at text that outlives the insert.
struct HistoryEvent
{
    const char* type;
    const char* message = "";
    const char* details = "";
};

// Each test gets its own folder, database and log, so row ids start at 1 and times at second 01 in
// every test. A test can therefore state exact times for its events.
class SetHistoryViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on a
        // database that did not open.
        ASSERT_TRUE (db.open (folder.file ("Show.plinova")));
        ASSERT_TRUE (db.exec ("CREATE TABLE set_history_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, event_type TEXT NOT NULL,"
                              " event_message TEXT, details_json TEXT, created_at TEXT NOT NULL);"));
        log.connection = &db;
    }

    // Adds events oldest first, each a second after the one before.
    void addOldestFirst (const std::vector<HistoryEvent>& events)
    {
        for (const auto& e : events)
        {
            auto insert = db.prepare ("INSERT INTO set_history_logs (event_type, event_message, details_json, created_at)"
                                      " VALUES (?1, ?2, ?3, ?4);");
            insert.bindText (1, e.type);
            insert.bindText (2, e.message);
            insert.bindText (3, e.details);
            // The counter is raised before it is used, so the first event gets second 01. It wraps
            // at 60: the sixtieth event gets 00 and the sixty-first 01 again. In long lists the
            // times repeat, and only the row id still tells the order.
            insert.bindText (4, "2026-03-01T14:05:" + juce::String (++seconds % 60).paddedLeft ('0', 2) + ".120+01:00");
            insert.step();
            ASSERT_FALSE (insert.failed());
        }
    }

    // Lets a test list its events in the order the view shows them. The list is taken by value, so
    // the reversal leaves the caller's copy alone. Of three events, the first one listed is
    // inserted last and gets the highest id and second 03.
    void addNewestFirst (std::vector<HistoryEvent> events)
    {
        std::reverse (events.begin(), events.end());
        addOldestFirst (events);
    }

    // Builds a view with fixed names, which the JSON test expects back word for word. The status
    // callback writes into the fixture, so a view must not outlive it; the tests hold theirs in a
    // local variable.
    std::unique_ptr<SetHistoryViewComponent> makeView()
    {
        auto view = std::make_unique<SetHistoryViewComponent> (log);
        view->setSetName ("Morning Show");
        view->setStableSetId ("set-123");
        view->setSourceFilePath (folder.file ("Show.plinova").getFullPathName());
        view->onStatusMessage = [this] (juce::String text) { statuses.add (text); };
        return view;
    }

    // Types into the search field; the view hears of it through the message loop.
    static void search (SetHistoryViewComponent& view, const juce::String& text)
    {
        view.searchEditor().setText (text, true);
        // An ASSERT in this helper leaves only the helper. The calling test carries on, with the
        // failure recorded.
        ASSERT_TRUE (test::runPendingMessages());
    }

    // Visible rows are indexes into the log's entries, not copies of them, so each one is looked
    // up there. The result keeps the row order and any repeated types, and comparing it checks
    // both.
    juce::StringArray visibleTypes (const SetHistoryViewComponent& view) const
    {
        juce::StringArray types;
        for (const auto index : view.visibleRows())
            types.add (log.getEntries()[(size_t) index].eventType);
        return types;
    }

    static juce::var readJson (const juce::File& file)
    {
        juce::var parsed;
        // ASSERT cannot be used in a function that returns a value. After a failed parse the
        // caller gets a void var, and its own checks on the properties then fail too.
        EXPECT_TRUE (juce::JSON::parse (file.loadFileAsString(), parsed).wasOk()) << file.loadFileAsString();
        return parsed;
    }

    // Members are destroyed in reverse order: the log goes before the database it points at, and
    // the database before the folder that holds its file. Keep this order when adding members.
    test::TempFolder folder;
    SQLiteDatabase db;
    SetHistoryLog log;
    juce::StringArray statuses;
    int seconds = 0;
};

// Dots and underscores both become spaces and only the first letter is raised, so
// "media.relinked_batch" gives "Media relinked batch".
TEST (SetHistoryTexts, HumaniseEventType)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "set.auto_saved", "Set auto saved" },
        { "cue.assigned", "Cue assigned" },
        { "", "(unknown)" },
        { "x", "X" },
        { "media.relinked_batch", "Media relinked batch" },
    };
    for (const auto& [type, expected] : cases)
        EXPECT_EQ (humaniseEventType (type), expected) << type;
}

// The first case shows the rules: 3 under "cue_count" gives "3 cue" with the suffix dropped, the
// zero index is left out, a true flag gives its key as words, and the string is skipped. Zero,
// false, nested objects and lists add nothing, and text that is not a JSON object gives an empty
// summary.
TEST (SetHistoryTexts, SummariseDetailsJson)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { R"({"cue_count": 3, "bank_index": 0, "restored_default_bank": true, "name": "x"})", "3 cue, restored default bank" },
        { R"({"warnings": 0, "fallback_applied": false})", "" },
        { R"({"gain_db": 1.5, "zero": 0.0, "nested": {"a": 1}, "list": [1]})", "1.5 gain db" },
        { R"({"matched_count": 2, "unresolved_count": 1})", "2 matched, 1 unresolved" },
        { R"([1, 2])", "" },
        { "plain words", "" },
        { "42", "" },
        { "", "" },
    };
    for (const auto& [details, expected] : cases)
        EXPECT_EQ (summariseDetailsJson (details), expected) << details;
}

// Each character that is not allowed in a file name becomes one underscore, and spaces and dots at
// the end are cut even when mixed, as in "dots . . ". The default name steps in when nothing is
// left after the cut.
TEST (SetHistoryTexts, SanitiseHistoryExportName)
{
    const std::vector<std::pair<const char*, const char*>> cases {
        { "  Show: Act 1 / Scene 2.  ", "Show_ Act 1 _ Scene 2" },
        { "", "Plinova Set" },
        { "...", "Plinova Set" },
        { "   ", "Plinova Set" },
        { "a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j" },
        { "Morning Show", "Morning Show" },
        { "Ends with dots . . ", "Ends with dots" },
        { "CON", "CON" },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ (sanitiseHistoryExportName (name), expected) << name;
}

TEST_F (SetHistoryViewTest, SearchAndHidingOfPromotedDraftSaves)
{
    struct Case
    {
        std::vector<HistoryEvent> newestFirst;
        const char* search;
        juce::StringArray expected;
        const char* summary;
    };
    // The first two cases hold the same five events. With no search the two saves and the creation
    // are hidden, which leaves 2. Searching for "set" turns the hiding off and drops only
    // "cue.assigned", which leaves 4.
    const std::vector<Case> cases {
        // A promoted draft's saves and creation are hidden until a search is typed.
        { { { "set.promoted_from_draft" }, { "set.saved" }, { "set.saved" }, { "set.created" }, { "cue.assigned" } },
          "",
          { "set.promoted_from_draft", "cue.assigned" },
          "2/5 visible" },
        { { { "set.promoted_from_draft" }, { "set.saved" }, { "set.saved" }, { "set.created" }, { "cue.assigned" } },
          "set",
          { "set.promoted_from_draft", "set.saved", "set.saved", "set.created" },
          "4/5 visible" },
        // An auto-save ends the run at once.
        { { { "set.promoted_from_draft" }, { "set.auto_saved" }, { "set.saved" } },
          "",
          { "set.promoted_from_draft", "set.auto_saved", "set.saved" },
          "3/3 visible" },
        // Only the newest promotion counts; what is older than its run stays.
        { { { "set.promoted_from_draft" }, { "set.saved" }, { "cue.removed" }, { "set.promoted_from_draft" }, { "set.saved" } },
          "",
          { "set.promoted_from_draft", "cue.removed", "set.promoted_from_draft", "set.saved" },
          "4/5 visible" },
        // Trimmed and case-insensitive over type, message and details.
        { { { "set.saved" }, { "set.auto_saved" }, { "cue.renamed", "Saved jingle" }, { "cue.assigned", "", R"({"note":"SAVED"})" },
            { "cue.removed", "gone" } },
          "  SAVED ",
          { "set.saved", "set.auto_saved", "cue.renamed", "cue.assigned" },
          "4/5 visible" },
        // Neither the time nor the display text is searched.
        { { { "set.auto_saved" } }, "14:05", {}, "0/1 visible" },
        { { { "set.auto_saved" } }, "auto saved", {}, "0/1 visible" },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // The cases have no names, so the trace gives the index of the one that failed.
        SCOPED_TRACE (i);
        ASSERT_TRUE (db.exec ("DELETE FROM set_history_logs;"));
        addNewestFirst (cases[i].newestFirst);
        // The view is made after the rows are in place, so that it starts from this case's events
        // and carries no search over from the case before.
        auto view = makeView();
        search (*view, cases[i].search);
        EXPECT_EQ (visibleTypes (*view), cases[i].expected);
        EXPECT_EQ (view->summaryText(), cases[i].summary);
        // The list box draws from its model, so the model's row count must agree with the visible
        // rows.
        EXPECT_EQ (view->list().getModel()->getNumRows(), cases[i].expected.size());
    }
}

TEST_F (SetHistoryViewTest, TheLatest200AndTheirJsonExport)
{
    std::vector<HistoryEvent> events;
    // Every fifth event is a cue event. The latest 200 are those with i from 50 to 249, and the
    // multiples of 5 among them run from 50 to 245, which makes the 40 matches expected below.
    for (int i = 0; i < 250; ++i)
        events.push_back ({ i % 5 == 0 ? "cue.assigned" : "set.auto_saved", "event" });
    addOldestFirst (events);
    auto view = makeView();
    EXPECT_EQ (view->visibleRows().size(), 200u);
    EXPECT_EQ (view->summaryText(), juce::String::fromUTF8 ("Showing latest 200 entries  \xc2\xb7  200/200 visible"));

    const auto all = folder.file ("all.json");
    juce::String error;
    ASSERT_TRUE (view->exportJson (all, error)) << error;
    auto json = readJson (all);
    EXPECT_EQ (json["export_type"].toString(), "plinova.set_history");
    EXPECT_EQ ((int) json["entry_count"], 200);
    EXPECT_EQ ((int) json["total_loaded"], 200);
    EXPECT_EQ ((int) json["limited_to_latest"], 200);
    EXPECT_EQ (json["filter"].toString(), "");

    search (*view, "cue");
    const auto matching = (int) view->visibleRows().size();
    EXPECT_EQ (matching, 40);
    const auto filtered = folder.file ("cue.json");
    ASSERT_TRUE (view->exportJson (filtered, error)) << error;
    json = readJson (filtered);
    EXPECT_EQ (json["filter"].toString(), "cue");
    // The entry count follows the search, while the total loaded stays at 200 whatever the filter.
    EXPECT_EQ ((int) json["entry_count"], matching);
    EXPECT_EQ (json["entries"].size(), matching);
    EXPECT_EQ ((int) json["total_loaded"], 200);

    // 199 events: no prefix, and the export is not limited.
    ASSERT_TRUE (db.exec ("DELETE FROM set_history_logs WHERE id > 199;"));
    search (*view, {});
    // The rows were deleted behind the log's back, so the view must be told to read again. Ids in
    // the fresh table run from 1 to 250, so 199 remain, one below the limit. A triggered click is
    // delivered through the message loop, hence the wait.
    view->refreshButton().triggerClick();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view->summaryText() == "199/199 visible"; })) << view->summaryText();
    ASSERT_TRUE (view->exportJson (all, error)) << error;
    EXPECT_EQ ((int) readJson (all)["limited_to_latest"], 0);
}

TEST_F (SetHistoryViewTest, JsonDocumentShape)
{
    // The four events cover the four forms of details: an object, plain words, nothing, and an
    // array.
    addNewestFirst ({ { "cue.assigned", "Line one\nline \"two\"", R"({"slot": 3, "ok": true})" },
                      { "set.note", "words", "plain words" },
                      { "set.created", "Set created", "" },
                      { "bank.list", "", "[1, 2]" } });
    auto view = makeView();
    // Blanks alone match like an empty search, so all four entries are still exported.
    search (*view, "  "); // kept as typed in the document
    const auto file = folder.file ("history.json");
    juce::String error;
    ASSERT_TRUE (view->exportJson (file, error)) << error;

    const auto text = file.loadFileAsString();
    EXPECT_GT (juce::StringArray::fromLines (text).size(), 10) << "written over many lines";
    // With every CR LF pair taken out, no lone line feed may remain. The line break inside the
    // first message does not count, as JSON writes it as an escape.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto json = readJson (file);
    auto* root = json.getDynamicObject();
    ASSERT_NE (root, nullptr);
    juce::StringArray keys;
    // A JUCE object keeps its properties in the order they were added, so this comparison checks
    // the order of the keys as well as their names.
    for (const auto& property : root->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "export_type", "exported_at", "set_name", "stable_set_id", "source_file", "entry_count",
                                          "total_loaded", "filter", "limited_to_latest", "entries" }));
    EXPECT_EQ (json["set_name"].toString(), "Morning Show");
    EXPECT_EQ (json["stable_set_id"].toString(), "set-123");
    EXPECT_EQ (json["source_file"].toString(), folder.file ("Show.plinova").getFullPathName());
    EXPECT_EQ (json["filter"].toString(), "  ");
    // JUCE returns time zero for text it cannot read as ISO 8601, so a value above zero shows that
    // the stamp can be parsed.
    EXPECT_TRUE (juce::Time::fromISO8601 (json["exported_at"].toString()).toMilliseconds() > 0);

    const auto& entries = json["entries"];
    ASSERT_EQ (entries.size(), 4);
    const auto first = entries[0];
    EXPECT_EQ (first["event_type"].toString(), "cue.assigned");
    EXPECT_EQ (first["event_message"].toString(), "Line one\nline \"two\"");
    EXPECT_EQ (first["details_raw"].toString(), R"({"slot": 3, "ok": true})");
    EXPECT_EQ ((int) first["details"]["slot"], 3);
    // The newest of four events was inserted last, so it carries second 04.
    EXPECT_EQ (first["created_at"].toString(), "2026-03-01T14:05:04.120+01:00");
    // The parsed details are written only when the text is valid JSON; the raw text is there in
    // either case. An array counts as valid too, although the summary ignores it.
    EXPECT_FALSE (entries[1].hasProperty ("details"));
    EXPECT_EQ (entries[1]["details_raw"].toString(), "plain words");
    EXPECT_FALSE (entries[2].hasProperty ("details"));
    EXPECT_EQ (entries[2]["details_raw"].toString(), "");
    EXPECT_TRUE (entries[3]["details"].isArray());
}

TEST_F (SetHistoryViewTest, CsvQuotingAndLineEnds)
{
    // One event for each quoting rule: a comma and quotes, plain text that needs no quoting, and a
    // line break.
    addNewestFirst ({ { "cue.renamed", "He said \"hi\", then left", R"({"a": 1, "b": "x"})" },
                      { "set.saved", "plain message", "" },
                      { "cue.note", "two\nlines", "" } });
    auto view = makeView();
    const auto file = folder.file ("history.csv");
    juce::String error;
    ASSERT_TRUE (view->exportCsv (file, error)) << error;

    juce::MemoryBlock bytes;
    // Read as raw bytes, because JUCE drops a UTF-8 byte order mark when it loads a file as a
    // string, and the check below would then prove nothing.
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_FALSE (text.startsWith (juce::String::fromUTF8 ("\xef\xbb\xbf")));
    // A field is quoted only when it needs it, and quotes inside are doubled. The lone line feed
    // in "two\nlines" is written as CR LF. Empty details leave a comma at the end of the row.
    EXPECT_EQ (text, "created_at,event_type,event_message,details_json\r\n"
                     "2026-03-01T14:05:03.120+01:00,cue.renamed,\"He said \"\"hi\"\", then left\",\"{\"\"a\"\": 1, \"\"b\"\": \"\"x\"\"}\"\r\n"
                     "2026-03-01T14:05:02.120+01:00,set.saved,plain message,\r\n"
                     "2026-03-01T14:05:01.120+01:00,cue.note,\"two\r\nlines\",\r\n");

    // Nothing shown: the header alone.
    search (*view, "no such event");
    ASSERT_TRUE (view->exportCsv (file, error)) << error;
    // The export went to the same file as before, so this also shows that the old rows were
    // replaced and not added to.
    EXPECT_EQ (file.loadFileAsString(), "created_at,event_type,event_message,details_json\r\n");
}

TEST_F (SetHistoryViewTest, DetailsPaneShowsTheSelectedEvent)
{
    addNewestFirst ({ { "", "no type", "" }, { "cue.assigned", "Jingle", R"({"slot": 3})" }, { "cue.note", "x", "not json" } });
    auto view = makeView();
    EXPECT_EQ (view->detailsText(), "");

    view->list().selectRow (0);
    // An empty type shows "(unknown)" as its name and nothing between the brackets, where the
    // stored type goes.
    EXPECT_EQ (view->detailsText(), "Event:      (unknown)  ()\nTime:       2026-03-01T14:05:03.120+01:00\nMessage:    no type\n\n"
                                    "Details:    (none)\n");
    view->list().selectRow (1);
    EXPECT_TRUE (view->detailsText().startsWith ("Event:      Cue assigned  (cue.assigned)\n")) << view->detailsText().replace ("\r", "<CR>");
    // The expected text comes from JUCE's own formatter, so the test does not depend on its
    // indentation. Line ends are evened out on both sides before the comparison.
    const auto pretty = juce::JSON::toString (juce::JSON::parse (R"({"slot": 3})"), false, 15);
    EXPECT_GT (pretty.length(), juce::String (R"({"slot": 3})").length()); // the multi-line layout
    EXPECT_TRUE (view->detailsText().replace ("\r\n", "\n").endsWith ("Details:\n" + pretty.replace ("\r\n", "\n") + "\n"))
        << view->detailsText();
    view->list().selectRow (2);
    EXPECT_TRUE (view->detailsText().endsWith ("Details (raw):\nnot json\n"));

    // A search that leaves fewer rows than the selected row number empties the pane.
    search (*view, "jingle");
    // Row 2 is still the selected number, but "jingle" leaves just one row, so there is no event
    // behind the selection.
    EXPECT_EQ (view->detailsText(), "");
}

TEST_F (SetHistoryViewTest, ExportChooserFixesTheExtensionAndReports)
{
    addNewestFirst ({ { "set.saved", "saved" } });
    auto view = makeView();
    const auto chosen = folder.file ("history.txt");
    // The answer takes the place of the file dialog and receives its title. It picks a .txt file
    // for a CSV export, so the name has to change before anything is written.
    view->chooserAnswer = [&] (const juce::String& title) {
        EXPECT_EQ (title, "Export Set History as CSV");
        return chosen;
    };
    view->launchExportChooser (SetHistoryViewComponent::Format::csv);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return statuses.size() == 2; }));
    const auto written = folder.file ("history.csv");
    EXPECT_TRUE (written.existsAsFile());
    EXPECT_FALSE (chosen.exists());
    ASSERT_EQ (statuses.size(), 2);
    EXPECT_EQ (statuses[0], "Exporting history...");
    EXPECT_EQ (statuses[1], juce::String::fromUTF8 ("History exported \xe2\x86\x92 ") + written.getFullPathName());
    // Files with ".tmp-" in their name must be gone once the export has finished.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFiles, "*.tmp-*"), 0);

    statuses.clear();
    // An empty File stands for a canceled dialog. No export starts, so there is one status and not
    // the usual two.
    view->chooserAnswer = [] (const juce::String&) { return juce::File(); };
    view->launchExportChooser (SetHistoryViewComponent::Format::json);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return statuses.size() == 1; }));
    EXPECT_EQ (statuses[0], "History export canceled");

    // A folder where the file should go: the write fails, the folder stays.
    statuses.clear();
    // The name already ends in .json, so it is kept as it is and the write runs into the folder.
    const auto blocker = folder.file ("taken.json");
    ASSERT_TRUE (blocker.createDirectory());
    view->chooserAnswer = [&] (const juce::String&) { return blocker; };
    view->launchExportChooser (SetHistoryViewComponent::Format::json);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return statuses.size() == 2; }));
    EXPECT_EQ (statuses[1], "History export failed: could not replace existing file");
    EXPECT_TRUE (blocker.isDirectory());

    // The view closed while its chooser is open: nothing happens on return.
    int asked = 0;
    view->chooserAnswer = [&] (const juce::String&) {
        ++asked;
        return chosen;
    };
    view->launchExportChooser (SetHistoryViewComponent::Format::csv);
    // The chooser is answered through the message loop and not inside the launch call, so the view
    // can be destroyed in between. The count stays 0 because the answer is never asked for.
    view.reset();
    EXPECT_TRUE (test::runPendingMessages());
    EXPECT_EQ (asked, 0);
}

TEST_F (SetHistoryViewTest, WithoutAConnectionTheListIsEmpty)
{
    addNewestFirst ({ { "set.saved" } });
    // The event is in the table, so the empty list comes from the missing connection and not from
    // missing rows.
    log.connection = nullptr;
    auto view = makeView();
    EXPECT_TRUE (view->visibleRows().empty());
    EXPECT_EQ (view->summaryText(), "0/0 visible");
}

TEST_F (SetHistoryViewTest, FollowsTheLogAndPaintsRowsSafely)
{
    addNewestFirst ({ { "set.saved" } });
    auto view = makeView();
    view->setSize (760, 560);
    log.append ("cue.assigned", "Jingle", R"({"cue_count": 2})");
    // The event was added through the log itself, so the view must pick it up without a click on
    // refresh. The update may arrive later, hence the wait.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return view->visibleRows().size() == 2; }));
    EXPECT_EQ (visibleTypes (*view)[0], "cue.assigned");

    // Row numbers past the rows paint nothing, also after the log shrank.
    juce::Image image (juce::Image::ARGB, 700, 22, true);
    // The image starts fully transparent, so an alpha of 0 shows that nothing was drawn. Row -1 is
    // painted as selected, to show that no highlight is drawn for it either.
    juce::Graphics g (image);
    view->list().getModel()->paintListBoxItem (5, g, 700, 22, false);
    view->list().getModel()->paintListBoxItem (-1, g, 700, 22, true);
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    view->list().getModel()->paintListBoxItem (1, g, 700, 22, false); // an odd row is shaded
    EXPECT_GT (image.getPixelAt (1, 1).getAlpha(), 0);
}
} // namespace
} // namespace plinova
