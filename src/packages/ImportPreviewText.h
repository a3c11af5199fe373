#pragma once

#include "packages/RoutingCompatReport.h"

#include <juce_core/juce_core.h>

namespace plinova
{
// The lines the Set and Bank import previews share.
namespace importPreviewText
{
inline juce::String emDash()
{
    return juce::String::fromUTF8 ("\xe2\x80\x94");
}

// "Media included", the media plan, the integrity line and the routing
// summary of an import plan, each line ending in a line break.
template <typename Plan>
void appendPlanLines (juce::String& s, const Plan& plan, const RoutingCompatReport* routing)
{
    s << "Media included: " << (plan.mediaIncluded ? "Yes" : "No");
    if (plan.mediaIncluded)
        s << " (" << plan.mediaItemCount << " files)";
    s << "\n";
    if (plan.mediaIncluded)
    {
        s << "Media plan: " << plan.mediaReusableCount << " reused, " << plan.mediaToCopyCount << " copied";
        if (plan.mediaMissingCount > 0)
            s << ", " << plan.mediaMissingCount << " missing";
        if (plan.mediaInvalidCount > 0)
            s << ", " << plan.mediaInvalidCount << " invalid";
        s << "\n";
    }
    if (plan.integrityState == 0)
        s << "Integrity: Verified (" << plan.integrityCheckedCount << " files)\n";
    else if (plan.integrityState == 1)
        s << "Integrity: Legacy package " << emDash() << " no checksums\n";
    if (routing != nullptr)
    {
        s << routing->summaryText() << "\n";
        if (routing->status != 0)
            s << "Some imported routes may not match this machine; Plinova will preserve them where possible and "
                 "fall back to safe defaults.\n";
    }
}
} // namespace importPreviewText
} // namespace plinova
