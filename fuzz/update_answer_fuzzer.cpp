// libFuzzer target over the update server's answer: any body, under either
// response status the check reads, becomes a result and a message for the
// About page, never a crash.
#include "FuzzInput.h"
#include "diagnostics/AppUpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace plinova::update;
    if (const auto answer = parseAppUpdateResponse (plinova::fuzzing::inputText (data, size), appBuildNumber()))
    {
        AppUpdateCheckResult result;
        static_cast<AppUpdateAnswer&> (result) = *answer;
        result.status = AppUpdateCheckStatus::ok;
        describeAppUpdateResult (result);
    }
    return 0;
}
