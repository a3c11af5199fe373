#pragma once

// The program with its first Set open, a folder for packages, and the file
// chooser answered by the test: what the package export and import tests share.

#include "BackgroundWorkTestSupport.h"
#include "app/ConfirmDialogTestSupport.h"
#include "app/MainComponent.h"
#include "cartwall/setsettings/PanelSettingsDialog.h"
#include "common/SettingsTestSupport.h"
#include "model/SQLiteDatabase.h"
#include "model/SQLiteStatement.h"

#include <gtest/gtest.h>

namespace plinova::test
{
class PackageExportAppFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (juce::File());
        main->setSize (1280, 800);
        ASSERT_TRUE (waitForBackgroundWork (*main));
        main->fileChooserAnswer = [this] (const juce::String& title) {
            chooserTitles.add (title);
            return chosen;
        };
        packages.createDirectory();
    }

    void TearDown() override
    {
        dismissModalComponents();
        main.reset();
    }

    void addCart (int slot, const juce::String& name, const juce::String& path) { addCart (0, slot, name, path); }

    void addCart (int bank, int slot, const juce::String& name, const juce::String& path)
    {
        auto* cart = main->setModel().getOrCreateCart (bank, slot);
        cart->name = name;
        cart->filePath = path;
        main->markDirty();
    }

    // Saves the Set now. After it no auto-save is pending that could replace
    // the status line while a test waits for an operation's own status.
    void saveNow()
    {
        bool saved = false;
        main->saveSetThen ([&saved] (bool ok) { saved = ok; });
        ASSERT_TRUE (saved);
    }

    bool waitForDialog (const juce::String& title, int timeoutMs = stateWaitMs)
    {
        return runMessageLoopUntil ([&title] {
            auto* dialog = openConfirmDialog();
            return dialog != nullptr && dialog->getTitle() == title;
        }, timeoutMs);
    }

    bool waitForStatus (const juce::String& prefix)
    {
        return runMessageLoopUntil ([&] { return main->statusMessage().startsWith (prefix); });
    }

    // The first column of every row a query gives on a Set file.
    static juce::StringArray querySetFile (const juce::File& setFile, const juce::String& sql)
    {
        juce::StringArray rows;
        SQLiteDatabase db;
        if (db.openReadOnly (setFile))
        {
            auto s = db.prepare (sql);
            while (s.step())
                rows.add (s.columnText (0));
        }
        return rows;
    }

    // The Bank Settings window of the Bank at `position`, on its Import/Export
    // page; null when it does not open.
    PanelSettingsDialog::ImportExportPage* openBankImportExportPage (int position)
    {
        main->showBankSettingsForPosition (position);
        PanelSettingsDialog* settings = nullptr;
        if (! runMessageLoopUntil ([&settings] {
                auto* window = dynamic_cast<juce::DialogWindow*> (juce::Component::getCurrentlyModalComponent());
                settings = window != nullptr ? dynamic_cast<PanelSettingsDialog*> (window->getContentComponent())
                                             : nullptr;
                return settings != nullptr;
            }))
            return nullptr;
        settings->selectTab (5);
        return dynamic_cast<PanelSettingsDialog::ImportExportPage*> (settings->page (5));
    }

    juce::String dialogMessage() const
    {
        auto* dialog = openConfirmDialog();
        return dialog != nullptr ? dialog->getMessage() : juce::String();
    }

    int journalEntries() const
    {
        return main->packageOperationJournal().getFolder().getNumberOfChildFiles (juce::File::findFiles, "*.json");
    }

    static juce::StringArray history (const juce::File& setFile)
    {
        juce::StringArray rows;
        SQLiteDatabase db;
        if (db.openReadOnly (setFile))
        {
            auto s = db.prepare ("SELECT event_type, event_message FROM set_history_logs ORDER BY id;");
            while (s.step())
                rows.add (s.columnText (0) + ":" + s.columnText (1));
        }
        return rows;
    }

    ScopedAppDataFolder appData;
    std::unique_ptr<MainComponent> main;
    juce::File packages = appData.path().getChildFile ("exports");
    juce::File chosen;
    juce::StringArray chooserTitles;
};
} // namespace plinova::test
