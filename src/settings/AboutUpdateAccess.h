#pragma once

#include "diagnostics/AppUpdateCheck.h"

#include <cstdint>
#include <functional>

namespace plinova
{
// What the About page may do: run an update check, open a link and ask how
// long the cooldown between checks still lasts.
struct AboutUpdateAccess
{
    std::function<void (std::function<void (update::AppUpdateCheckResult)>)> checkForUpdates;
    std::function<void (juce::String url)> openExternalUrl;
    std::function<int()> secondsUntilNextCheck;
};

// The 12 s between update checks. It starts when a check that reached the
// service completes and lives as long as its owner (so it spans windows).
class UpdateCheckCooldown
{
public:
    static constexpr int64_t cooldownMs = 12000;

    // Wall-clock milliseconds; the current time unless a test sets another clock.
    std::function<int64_t()> clock = [] { return juce::Time::currentTimeMillis(); };

    void noteCheckCompleted() noexcept
    {
        lastCheckMs_ = clock();
        done_ = true;
    }

    // Whole seconds left (12 right after a check, 1 in its last second), 0
    // when none is pending or the clock was set back before the last check.
    int secondsUntilNextCheck() const
    {
        if (! done_)
            return 0;
        const auto elapsed = (uint64_t) (clock() - lastCheckMs_);
        if (elapsed > (uint64_t) (cooldownMs - 1))
            return 0;
        return (int) ((cooldownMs - (int64_t) elapsed + 999) / 1000);
    }

private:
    int64_t lastCheckMs_ = 0;
    bool done_ = false;
};

// The request the About page's check sends: this build on Linux.
update::AppUpdateCheckRequest makeAboutUpdateRequest();

// The status texts of opening an update link.
namespace updateLinkText
{
inline constexpr const char* opened = "Update page opened in your browser.";
inline constexpr const char* failed = "Plinova couldn't open the update page.";
inline constexpr const char* rejected = "Plinova rejected an unsafe update link.";
} // namespace updateLinkText
} // namespace plinova
