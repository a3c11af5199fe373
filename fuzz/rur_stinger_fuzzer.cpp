// libFuzzer target over the RUR Stinger bank file reader, through its public
// read function: any bytes in a ".stg" file give a result, never a crash.
#include "FuzzInput.h"
#include "packages/RurStingerBankFile.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    plinova::readRurStingerBankFile (plinova::fuzzing::inputFile (data, size, ".stg"));
    return 0;
}
