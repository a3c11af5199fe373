#pragma once

#include <cstdint>

namespace plinova
{
// Configuration of one preload planner, passed by value and normalised by
// PreloadPlanner::normaliseConfig before use. Frame counts of the planner are
// at sampleRate.
struct PlannerConfig
{
    double sampleRate = 48000.0;
    int32_t channels = 2;
    double headSeconds = 3.0;
    double maxFullSeconds = 120.0;
    int32_t reservedCount = 16; // carried along; the planner does not read it
    double headroomFraction = 0.2;
    int32_t decodeChunkFrames = 4800;
    int32_t decodeWorkers = 2;
    double contractDeadlineSeconds = 5.0;
    int32_t cueCapacity = 4096;
};
} // namespace plinova
