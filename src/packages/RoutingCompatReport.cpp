/*
 * Checks the bus and headphones requests of an import against this engine's routing and condenses
 * the findings into counts, a status, a sentence and a JSON object. The audit walks the set
 * defaults, the banks and the cues, and two shared checks add to the same counters. The text and
 * JSON methods only read those results, so they mean something once the audit has filled the
 * report.
 */
#include "packages/RoutingCompatReport.h"

#include "engine/BusRouting.h"
#include "packages/ImportRoutingSummary.h"

#include <set>

namespace plinova
{
namespace
{
bool isUnknownRouteBus (int bus)
{
    // Headphones are requested through a flag of their own, so as an output bus they count as
    // unknown. The range test also protects the array index in isBusDisabledHere.
    return bus < 0 || bus >= BusRouting::numBuses || bus == BusRouting::headphones;
}

bool isBusDisabledHere (const BusRouting& routing, int bus)
{
    // Needs a bus from 0 to numBuses - 1. Bus 3 gives bit 8, which is looked up in the mute mask.
    const auto bit = 1u << (unsigned) bus;
    // The fit mask is this engine's one mute mask (a bus routed to an
    // auxiliary device still plays).
    return ! routing.enabled[(size_t) bus].load() || (routing.fitMuteMask.load() & bit) != 0;
}

juce::String countedNoun (int count, const char* noun)
{
    return juce::String (count) + " " + noun + (count == 1 ? "" : "s");
}
} // namespace

RoutingCompatReport auditImportRouting (const ImportRoutingSummary& summary, const BusRouting& routing)
{
    RoutingCompatReport report;
    const bool headphonesDisabled = isBusDisabledHere (routing, BusRouting::headphones);
    // Sets count distinct names, so one cue with a disabled bus and disabled headphones adds 2
    // warnings but 1 affected cue.
    std::set<juce::String> banks, cues;

    // Unknown: a fallback; disabled here: a warning. Answers whether it was either.
    const auto checkBus = [&] (int bus)
    {
        if (isUnknownRouteBus (bus))
            ++report.fallbackCount;
        else if (isBusDisabledHere (routing, bus))
            ++report.warningCount;
        else
            return false;
        return true;
    };
    const auto checkHeadphones = [&] (bool requested)
    {
        if (! requested || ! headphonesDisabled)
            return false;
        report.headphonesRequestedButDisabled = true;
        ++report.warningCount;
        return true;
    };

    if (summary.setDefaultsPresent)
    {
        // Findings here belong to no bank or cue, so a summary can read "1 issue" with "0 cue
        // pads".
        checkBus (summary.setDefaultOutputBus);
        checkHeadphones (summary.setDefaultCueToHeadphones);
    }
    for (const auto& bank : summary.banks)
    {
        // Without an override, neither the bank's bus nor its headphones flag is looked at.
        if (! bank.routingOverride)
            continue;
        // Both checks run before they are combined; called inside the ||, a bus finding would skip
        // the headphones check and lose its warning.
        const bool busFinding = checkBus (bank.defaultOutputBus);
        const bool headphonesFinding = checkHeadphones (bank.cueToHeadphones);
        if (busFinding || headphonesFinding)
            banks.insert (bank.name);
    }
    for (const auto& cue : summary.cues)
    {
        // The bus matters only in routing mode 1, while the headphones flag is checked in every
        // mode.
        const bool busFinding = cue.routingMode == 1 && checkBus (cue.outputBus);
        const bool headphonesFinding = checkHeadphones (cue.cueToHeadphones);
        // The bank is part of the key, so the same cart name in two banks counts as two cues.
        if (busFinding || headphonesFinding)
            cues.insert (cue.cartName + "@" + cue.bankName);
    }

    report.affectedBankCount = (int) banks.size();
    report.affectedCueCount = (int) cues.size();
    // A fallback outranks warnings: 1 fallback with 5 warnings gives 2, 5 warnings alone give 1.
    report.status = report.fallbackCount > 0 ? 2 : (report.warningCount > 0 ? 1 : 0);
    return report;
}

juce::String RoutingCompatReport::summaryText() const
{
    if (status == 0)
        return "Routing: OK";
    // With 2 warnings, 1 fallback, 2 cues and 1 bank the text becomes "Routing: 3 issues — 2 cue
    // pads across 1 bank (1 will fall back to Master)".
    auto text = "Routing: " + countedNoun (warningCount + fallbackCount, "issue") + " " + juce::String::fromUTF8 ("\xe2\x80\x94")
                + " " + countedNoun (affectedCueCount, "cue pad");
    if (affectedBankCount > 0)
        text << " across " << countedNoun (affectedBankCount, "bank");
    if (fallbackCount > 0)
        text << " (" << fallbackCount << " will fall back to Master)";
    return text;
}

juce::var RoutingCompatReport::toJson() const
{
    static const char* const statusNames[] = { "ok", "warnings", "fallback_applied" };
    auto* object = new juce::DynamicObject();
    // The limit keeps the index within the three names even if status was set to something else.
    object->setProperty ("routing_status", statusNames[juce::jlimit (0, 2, status)]);
    object->setProperty ("routing_warning_count", warningCount);
    object->setProperty ("routing_fallback_count", fallbackCount);
    object->setProperty ("affected_bank_count", affectedBankCount);
    object->setProperty ("affected_cue_count", affectedCueCount);
    object->setProperty ("headphones_requested_but_disabled", headphonesRequestedButDisabled);
    return juce::var (object);
}
} // namespace plinova
