#pragma once

// What the libFuzzer targets share: the input as text the way the program
// receives outside text (UTF-8 bytes in a juce::String, cut at a NUL), a
// scratch file for readers that take a file, and a scratch folder. Both are
// removed when the process ends (a run that crashes leaves them in the temp
// root scripts/run-fuzzers.sh gives it and removes).
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace plinova::fuzzing
{
inline juce::String inputText (const uint8_t* data, size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}

// The input written to one file of the given extension, reused by every run.
inline juce::File inputFile (const uint8_t* data, size_t size, const char* extension)
{
    static const juce::TemporaryFile file (extension);
    file.getFile().replaceWithData (data, size);
    return file.getFile();
}

// A new folder in the temp folder, removed with what it holds when the
// process ends (as a static) or the object goes.
class ScratchFolder
{
public:
    explicit ScratchFolder (const char* suffix) : folder_ (juce::File::createTempFile (suffix)) { folder_.createDirectory(); }
    ~ScratchFolder() { folder_.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const juce::File& path() const noexcept { return folder_; }

private:
    juce::File folder_;
};
} // namespace plinova::fuzzing
