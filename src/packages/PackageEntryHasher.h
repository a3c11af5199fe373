#pragma once

#include "platform/CngSha256Provider.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace plinova::packageIntegrity
{
// SHA-256 of package entries with inflating and hashing on two threads: the
// caller's thread reads (inflates) blocks of the entry and hands them to a
// hashing thread through a small ring of buffers, waiting only while the ring
// is full; the hashing thread sleeps while it is empty. The cancel predicate is
// polled on the caller's thread only, before every block read and around the
// final digest. Results match sha256HexWithCng's, which entries of one block or
// less take directly, all through one buffer of the hasher's. One hasher serves
// one caller at a time; its thread is started by the first large entry and
// ends with the hasher.
class PackageEntryHasher
{
public:
    PackageEntryHasher();
    ~PackageEntryHasher();

    PackageEntryHasher (const PackageEntryHasher&) = delete;
    PackageEntryHasher& operator= (const PackageEntryHasher&) = delete;

    CngHashResult hashStream (juce::InputStream& stream, juce::String& hexOut,
                              const std::function<bool()>& shouldCancel);

    // The size of one handed-off block.
    static constexpr int blockBytes = 512 * 1024;

private:
    struct Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
    // Entries of one block or less are read into this, one after the other.
    juce::HeapBlock<char> smallEntryBuffer_;
};
} // namespace plinova::packageIntegrity
