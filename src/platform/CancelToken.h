#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace plinova
{
// A cancellation probe handed to long work: asking it answers whether
// cancellation was requested. An empty token never cancels.
class CancelToken
{
public:
    CancelToken() = default;
    explicit CancelToken (std::function<bool()> probe) : probe_ (std::move (probe)) {}

    // A token that reads a shared flag.
    static CancelToken fromFlag (std::shared_ptr<std::atomic<bool>> flag)
    {
        if (flag == nullptr)
            return {};
        return CancelToken ([f = std::move (flag)] { return f->load(); });
    }

    bool isCancelled() const { return probe_ != nullptr && probe_(); }

private:
    std::function<bool()> probe_;
};
} // namespace plinova
