#pragma once

#include "residency/PlannerThreadFactory.h"

#include <cstdint>
#include <functional>

namespace plinova
{
// What a planner's owner may put in place of the defaults: how threads are
// made, and a gate every region allocation passes (answering false refuses it
// as if the memory could not be had).
struct PlannerHooks
{
    PlannerThreadFactory threadFactory;
    std::function<bool (uint8_t kind, int64_t bytes)> regionGate;
};
} // namespace plinova
