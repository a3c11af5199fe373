#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// The cancellation probe handed to staging, copying, scans, package and backup
// work. Copies share one atomic flag; a token counts as canceled once the flag
// is set. A default token has no flag and is never canceled.
class CancelToken
{
public:
    CancelToken() = default;
    explicit CancelToken (std::shared_ptr<std::atomic<bool>> flag) : flag_ (std::move (flag)) {}

    static CancelToken makeNew() { return CancelToken (std::make_shared<std::atomic<bool>> (false)); }

    bool isCanceled() const noexcept { return flag_ != nullptr && flag_->load (std::memory_order_acquire); }
    void cancel() const noexcept
    {
        if (flag_ != nullptr)
            flag_->store (true, std::memory_order_release);
    }

    const std::shared_ptr<std::atomic<bool>>& flag() const noexcept { return flag_; }

    // The predicate form the integrity and archive functions poll (true meaning stop).
    std::function<bool()> asPredicate() const
    {
        if (flag_ == nullptr)
            return {};
        return [flag = flag_] { return flag->load (std::memory_order_acquire); };
    }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};
} // namespace plinova
