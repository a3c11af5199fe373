// libFuzzer target over the package archive reader (see PackageArchiveExercise.h).
// Build: scripts/build-fuzzer.sh, then run build/fuzz/package_archive_fuzzer.
#include "PackageArchiveExercise.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto scratch = juce::File::createTempFile ("plinova-fuzz");
    static const auto archive = scratch.getSiblingFile (scratch.getFileName() + ".zip");
    scratch.deleteRecursively();
    scratch.createDirectory();
    archive.replaceWithData (data, size);
    plinova::fuzzing::exercisePackageArchive (archive, scratch);
    return 0;
}
