#include "residency/PlannerHostPark.h"

#include <chrono>
#include <thread>

namespace plinova
{
bool awaitEngineFence (const EngineFence& fence, int polls, int pollMs)
{
    const auto before = fence.count();
    if (! fence.post())
        return false;
    for (int i = 0; i < polls; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
        if (fence.count() > before)
            return true;
    }
    return false;
}
} // namespace plinova
