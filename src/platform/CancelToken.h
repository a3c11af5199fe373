#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// The cancellation probe handed to staging, copying, scans, package and backup
// work. Copies share one atomic flag (or one probe function); a token counts as
// canceled once the flag is set or the probe answers true. A default token is
// never canceled.
class CancelToken
{
public:
    CancelToken() = default;
    explicit CancelToken (std::shared_ptr<std::atomic<bool>> flag) : flag_ (std::move (flag)) {}
    // A token that asks `probe` (true meaning stop); cancel() has no effect on it.
    explicit CancelToken (std::function<bool()> probe) : probe_ (std::move (probe)) {}

    static CancelToken makeNew() { return CancelToken (std::make_shared<std::atomic<bool>> (false)); }
    static CancelToken fromFlag (std::shared_ptr<std::atomic<bool>> flag) { return CancelToken (std::move (flag)); }

    bool isCanceled() const
    {
        if (flag_ != nullptr && flag_->load (std::memory_order_acquire))
            return true;
        return probe_ != nullptr && probe_();
    }

    void cancel() const noexcept
    {
        if (flag_ != nullptr)
            flag_->store (true, std::memory_order_release);
    }

    const std::shared_ptr<std::atomic<bool>>& flag() const noexcept { return flag_; }

    // The predicate form the integrity and archive functions poll (true meaning stop).
    std::function<bool()> asPredicate() const
    {
        if (flag_ == nullptr && probe_ == nullptr)
            return {};
        return [token = *this] { return token.isCanceled(); };
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
    std::function<bool()> probe_;
};
} // namespace plinova
