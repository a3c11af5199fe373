// libFuzzer target over the package archive reader (see PackageArchiveExercise.h).
// Build: scripts/build-fuzzer.sh, then run build/fuzz/package_archive_fuzzer.
#include "FuzzInput.h"
#include "PackageArchiveExercise.h"

#include <cstdint>
#include <cstddef>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const plinova::fuzzing::ScratchFolder root ("plinova-fuzz");
    static const auto scratch = root.path().getChildFile ("extracted");
    static const auto archive = root.path().getChildFile ("input.zip");
    scratch.deleteRecursively();
    scratch.createDirectory();
    archive.replaceWithData (data, size);
    plinova::fuzzing::exercisePackageArchive (archive, scratch);
    return 0;
}
