#pragma once

#include "BackgroundWorkTestSupport.h"
#include "app/MainComponent.h"
#include "backup/BackupBundlePackage.h"
#include "common/TestSupport.h"
#include "platform/AppDataPaths.h"

#include <gtest/gtest.h>

namespace plinova::test
{
// A program running in the current profile restores `bundle`'s media and
// schedules the rest for its next start, as the operator's Restore does; the
// relaunch it asks for is only noted. Use under ASSERT_NO_FATAL_FAILURE.
inline void scheduleBackupRestoreInRunningProgram (const juce::File& bundle)
{
    auto main = std::make_unique<MainComponent> (juce::File());
    ASSERT_TRUE (waitForBackgroundWork (*main));
    auto plan = std::make_shared<BackupBundlePackage::ImportPlan>();
    juce::String error;
    ASSERT_TRUE (BackupBundlePackage::buildImportPlan (bundle, backupImportStagingRoot(), *plan, error, nullptr, {}, {}))
        << error;
    bool relaunchAsked = false;
    main->backupRestartRequester = [&relaunchAsked] (std::function<void()>) { return relaunchAsked = true; };
    main->applyBackupBundleImport (plan, {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return relaunchAsked; })) << main->statusMessage();
    dismissModalComponents();
}
} // namespace plinova::test
