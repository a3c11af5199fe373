#pragma once

#include "analysis/AutoTrimSilence.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace plinova
{
class SetModel;
struct Cart;

// The silence detector settings every pad assignment and the cue editor's
// auto-trim use: -50 dBFS, 5 ms windows, 8 ms pre-roll, 40 ms post-roll,
// 4 ms minimum trim.
AutoTrimSettings padAutoTrimSettings() noexcept;

// Shortest file a pad accepts, in seconds.
constexpr double minimumPadCueSeconds = 0.25;
// Files longer than this play one at a time when first assigned to a pad.
constexpr double singleConcurrencyAboveSeconds = 3.0;

// What the model part of putting a file on a pad needs from outside.
struct PadAssignmentRequest
{
    juce::File file;
    int bankIndex = 0;
    int slot = 0;
    juce::String assetId;      // empty: the file is used where it lies
    juce::String displayName;  // empty: a new cart is named after the file
    // The cue's length in seconds when known (probed, or the library's), else
    // none; it sets the concurrency of a new cart.
    std::optional<double> durationSeconds;
    // A trim to apply (auto-trim on and found), else none.
    std::optional<AutoTrimSilenceResult> trim;
};

struct PadAssignmentOutcome
{
    Cart* cart = nullptr;
    bool hadCart = false;
    juce::String oldFileName;  // the file name of the cart the pad held
    bool trimApplied = false;
    juce::String historyType;  // "cue.assigned" or "cue.media_relinked"
    juce::String historyDetails; // one-line JSON, keys in their fixed order
};

// The "[cue.assign] rejected ..." log line and the status text of a refused
// file. The text ends with why the file could not be read, when that is known
// (`reason`, as the reader gave it: a trailing ": " and the file's path are
// left out, the name is already said).
juce::String padAssignRejectedLogLine (const juce::File& file, double probedSeconds);
juce::String padAssignRejectedStatus (const juce::File& file, const juce::String& reason = {});

// Whether a probed duration lets a file on a pad (0.25 s and longer).
bool isAssignablePadDuration (double seconds) noexcept;

// The auto-trim for an assignment: none when the setting is off; else the
// hint when given, else the analysis; none when nothing was found.
std::optional<AutoTrimSilenceResult> chooseAssignmentTrim (bool autoTrimOnImport,
                                                           const std::optional<AutoTrimSilenceResult>& hint,
                                                           const std::function<AutoTrimSilenceResult()>& analyse);

// Puts the file on the pad in the model: the pad's cart (kept with its
// settings, or a new one), file and asset, the concurrency and colour of a
// new cart (advancing the Bank's auto-colour index), the name, the trims and
// the reset analysis values; and the history entry's type and details.
PadAssignmentOutcome applyPadAssignment (SetModel& model, const PadAssignmentRequest& request);
} // namespace plinova
