#pragma once

namespace plinova
{
// The readiness feed between the preload planner and the pads, made on
// demand. Stand-in until the planner's readiness feed is built.
class PlannerFeed
{
};
} // namespace plinova
