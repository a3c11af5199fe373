#pragma once

#include "engine/WholeDecodeLimit.h"

#include <cstdint>

namespace plinova::test
{
// Sets the whole-decode limit for a test's scope (a few seconds of audio
// instead of hundreds of megabytes) and puts the one before back after it.
class ScopedWholeDecodeLimit
{
public:
    explicit ScopedWholeDecodeLimit (uint64_t bytes) : before_ (WholeDecodeLimit::bytes()) { WholeDecodeLimit::set (bytes); }
    ~ScopedWholeDecodeLimit() { WholeDecodeLimit::set (before_); }

    ScopedWholeDecodeLimit (const ScopedWholeDecodeLimit&) = delete;
    ScopedWholeDecodeLimit& operator= (const ScopedWholeDecodeLimit&) = delete;

    // The bytes of `seconds` of stereo float audio at `rate`.
    static uint64_t stereoSeconds (double seconds, double rate) { return (uint64_t) (seconds * rate) * 2u * sizeof (float); }

private:
    uint64_t before_;
};

// Sets the total all whole decodes may hold at once for a test's scope (it is
// never below the limit of one decode in force) and puts the machine's back
// after it.
class ScopedWholeDecodeTotal
{
public:
    explicit ScopedWholeDecodeTotal (uint64_t bytes) { WholeDecodeLimit::setTotal (bytes); }
    ~ScopedWholeDecodeTotal() { WholeDecodeLimit::setTotal (0); }

    ScopedWholeDecodeTotal (const ScopedWholeDecodeTotal&) = delete;
    ScopedWholeDecodeTotal& operator= (const ScopedWholeDecodeTotal&) = delete;
};
} // namespace plinova::test
