/*
 * Polls the predicate afresh on every read; the refusal flag only feeds the exhausted and canceled
 * answers.
 */
#include "platform/CancelAwareInputStream.h"

namespace plinova::packageIntegrity
{
int CancelAwareInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (shouldCancel_ && shouldCancel_())
    {
        refused_ = true;
        return 0;
    }
    return source_.read (destBuffer, maxBytesToRead);
}
} // namespace plinova::packageIntegrity
