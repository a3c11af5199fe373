#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova
{
// Streams the rest of `source` into the file at a relative path below a folder.
// Every folder on the way is opened or created without following symbolic links;
// the bytes go to a new temporary sibling created exclusively (never through a
// link), are flushed, and the temporary file is then renamed over the target in
// the same opened folder. So whatever the folder already holds, nothing is ever
// written outside it, and a failed or canceled write leaves the old target as
// it was. The relative path must be "/"-separated without empty, "." or ".."
// pieces. A negative read from the source fails the write.
bool writeStreamBelowFolder (const juce::File& folder, const juce::String& relativePath,
                             juce::InputStream& source, const std::function<bool()>& shouldCancel,
                             juce::String& error);
} // namespace plinova
