#pragma once

#include "backup/BackupBundlePackage.h"

namespace plinova
{
// The restore preview's message: what the verified bundle will restore, the
// safety notes, the next steps when the restore needs a restart, and a
// warning when its Sets hold no assigned Cue Pads. Sections are parted by a
// line holding one space.
juce::String backupImportPreviewText (const BackupBundlePackage::ImportPlan& plan, bool restartRequired);
} // namespace plinova
