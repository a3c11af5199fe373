#pragma once

#include "backup/BackupBundlePackage.h"

namespace plinova
{
// A restore scheduled for the next start, as its marker names it: the bundle,
// the staging folder holding the unpacked files, each staged file's size and
// SHA-256 taken when the restore was scheduled, and the restore choices.
struct PendingRestoreJob
{
    juce::File packageFile;
    juce::File stagingFolder;
    juce::String packageId;
    juce::String scheduledAt;
    std::vector<BackupBundlePackage::StageManifestEntry> stageManifest;
    bool restoreSets = true;
    bool restoreMediaDatabase = true;
    bool restoreMediaFiles = true;
    bool restoreOptimisationCache = true;
    bool restoreAppSettings = true;
    // What the program that scheduled the restore placed before it relaunched.
    int mediaFilesPrepared = 0;
    int optimisationCacheFilesPrepared = 0;

    // Whether every staged file of the plan's folder still matches the stage manifest.
    bool verifyStagedFiles (const BackupBundlePackage::ImportPlan& plan, juce::String& error) const;
};
} // namespace plinova
