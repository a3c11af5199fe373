#pragma once

#include <functional>
#include <thread>

namespace plinova
{
// Makes the planner's threads. The default makes a std::thread; like it, a
// factory reports a thread it cannot create by throwing std::system_error.
using PlannerThreadFactory = std::function<std::thread (std::function<void()> body)>;

inline std::thread makePlannerThread (const PlannerThreadFactory& factory, std::function<void()> body)
{
    if (factory)
        return factory (std::move (body));
    return std::thread (std::move (body));
}
} // namespace plinova
