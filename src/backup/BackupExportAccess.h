#pragma once

#include "backup/BackupBundlePackage.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace plinova
{
// What the Backup settings page may ask of the program: its summary with the
// list of existing backups, and every action it offers. The page calls these
// and touches no file itself. Any callback may be empty.
struct BackupExportAccess
{
    // One existing backup bundle of the list.
    struct BackupRow
    {
        juce::File file;
        juce::String title;
        juce::String modifiedText;
        juce::String sizeText;
        bool automatic = false; // the page appends "  [AUTO]" to the title
    };

    struct Summary
    {
        int setCount = 0;
        int assetCount = 0;
        juce::int64 sourceMediaBytes = 0;
        juce::int64 cacheBytes = 0;
        juce::File location;        // the backup folder in use
        juce::File defaultLocation; // the default backup folder
        std::vector<BackupRow> backups; // at most five, newest first
    };

    std::function<Summary()> loadSummary;
    std::function<void (BackupBundlePackage::ExportOptions, juce::String, juce::File, std::function<void()>)> createBackup;
    std::function<bool (juce::File)> setBackupFolder;
    std::function<void (juce::File, std::function<void()>)> restoreBackup;
    std::function<void (juce::File)> revealBackup;
    std::function<void (juce::File)> deleteBackup;
    std::function<void (std::function<void()>)> importBackup;
    // True: "Create backup" and "Cancel" sit in a footer row; false: "Cancel"
    // stays hidden and "Create backup" sits inside the create tab.
    bool showActionButtons = false;
};
} // namespace plinova
