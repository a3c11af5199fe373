#pragma once

#include "platform/OpenedRegularFile.h"

#include <list>
#include <map>
#include <memory>

namespace plinova
{
// The walks of files a cache keeps (a walk: what a walk of a file's frames
// found, with the places a reader seeks from, `Walk::places`), by the
// identity of the open file walked (OpenedFileIdentity: device, inode,
// size, modification and change time, so a file rewritten in place is
// walked anew). Bounded in entries and in the places held; the walks used
// least lately go first. Not locked: the cache that holds it locks it.
template <typename Walk>
class KeptWalks
{
public:
    KeptWalks (size_t maxEntries, size_t maxPlaces) noexcept : maxEntries_ (maxEntries), maxPlaces_ (maxPlaces) {}

    // The walk kept for the file, now the one used most lately; null when
    // none is.
    std::shared_ptr<const Walk> find (const OpenedFileIdentity& file)
    {
        const auto it = entries_.find (file);
        if (it == entries_.end())
            return nullptr;
        usedOrder_.splice (usedOrder_.begin(), usedOrder_, it->second.used);
        return it->second.walk;
    }

    // Keeps the file's walk in place of the one kept, making room for it.
    // A walk of more places than all may hold is not kept.
    void keep (const OpenedFileIdentity& file, std::shared_ptr<const Walk> walk)
    {
        if (walk == nullptr || walk->places.size() > maxPlaces_)
            return;
        if (const auto it = entries_.find (file); it != entries_.end())
        {
            places_ -= it->second.walk->places.size();
            usedOrder_.erase (it->second.used);
            entries_.erase (it);
        }
        while (! entries_.empty() && (entries_.size() >= maxEntries_ || places_ + walk->places.size() > maxPlaces_))
            dropLeastUsed();
        places_ += walk->places.size();
        usedOrder_.push_front (file);
        entries_[file] = { std::move (walk), usedOrder_.begin() };
    }

private:
    struct Entry
    {
        std::shared_ptr<const Walk> walk;
        typename std::list<OpenedFileIdentity>::iterator used;
    };

    void dropLeastUsed()
    {
        const auto it = entries_.find (usedOrder_.back());
        places_ -= it->second.walk->places.size();
        entries_.erase (it);
        usedOrder_.pop_back();
    }

    const size_t maxEntries_;
    const size_t maxPlaces_;
    std::map<OpenedFileIdentity, Entry> entries_;
    std::list<OpenedFileIdentity> usedOrder_; // the most lately used first
    size_t places_ = 0;
};
} // namespace plinova
