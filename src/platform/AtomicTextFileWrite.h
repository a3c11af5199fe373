#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
// Writes `text` to `target` so that readers see either the old file or the
// whole new one: the text goes to a sibling named <stem>.tmp-<uuid><ext>,
// as UTF-8 without a byte-order mark and with every line feed written as
// CR LF (a CR LF already there stays one), is flushed to disk and is then
// renamed over the target in one step. On failure the temporary file is
// removed, the target is left as it was, and `error` says what failed:
// the stream's own open error, "could not write file body", "could not
// replace existing file" or "could not rename temp to destination".
bool writeTextFileAtomically (const juce::File& target, const juce::String& text, juce::String& error);
} // namespace plinova
