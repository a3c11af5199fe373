#pragma once

#include "packages/PackageValidationReport.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The plain-text report ("Plinova Package Validation Report", 22 kinds of
// line, every affected file listed), for the clipboard.
juce::String formatValidationReportText (const packageValidation::Report& report, const juce::String& appVersion,
                                         juce::Time generated = juce::Time::getCurrentTime());

// The one-line JSON report: "report_type" "plinova.package_validation" and
// fifteen more keys in a fixed order.
juce::String validationReportToJson (const packageValidation::Report& report, const juce::String& appVersion,
                                     juce::Time generated = juce::Time::getCurrentTime());

// The validation failure dialog's message: the reason, the status and
// category, the counts when any is above 0 and the first 8 affected files.
juce::String validationFailureDialogMessage (const packageValidation::Report& report);

// A chosen report file with its extension made ".json" (kept in any case).
juce::File withValidationReportExtension (const juce::File& chosen);

// Writes `text` (line feeds become "\r\n") to target + ".tmp" and moves it
// onto the target; an existing report is replaced only once the new text is
// complete. Answers an empty text on success, else the error.
juce::String saveValidationReportFile (const juce::File& target, const juce::String& text);
} // namespace plinova
