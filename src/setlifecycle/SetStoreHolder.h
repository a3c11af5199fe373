#pragma once

#include "model/SQLiteSetStore.h"

#include <memory>

namespace plinova
{
// The open Set's store: its connection and the file it is on; empty when no
// Set file is open.
struct SetStoreHolder
{
    std::unique_ptr<SQLiteSetStore> store;

    bool isOpen() const noexcept { return store != nullptr && store->isOpen(); }
    juce::File file() const { return store != nullptr ? store->file : juce::File(); }
    void reset()
    {
        if (store != nullptr)
            store->close();
        store.reset();
    }
};

// The empty holder.
inline SetStoreHolder newSetStoreHolder() { return {}; }
} // namespace plinova
