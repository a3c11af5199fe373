/*
 * Helpers that build packages for tests and read them back. Entries made by hand go through
 * writeTestPackage, which can add a checksum manifest, and the reading helpers take the finished
 * file and return names, text or JSON. Each reading helper opens the package anew, so no reader
 * state is shared between calls. The others turn cart lists into pointer lists and record what an
 * export reports.
 */
#pragma once

#include "model/Cart.h"
#include "packages/PackageArchiveWriter.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"

#include "common/ScopedHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plinova::test
{
// The exporters take their carts by pointer.
inline std::vector<const Cart*> cartPointers (const std::vector<Cart>& carts)
{
    // The pointers refer to elements of the caller's vector. They dangle once it is destroyed or
    // reallocates, so do not pass a temporary and keep the result.
    std::vector<const Cart*> pointers;
    for (const auto& cart : carts)
        pointers.push_back (&cart);
    return pointers;
}

inline std::vector<std::vector<const Cart*>> cartPointers (const std::vector<std::vector<Cart>>& cartsPerBank)
{
    // An empty bank still gets an empty list, so the outer index stays the bank index.
    std::vector<std::vector<const Cart*>> lists;
    for (const auto& carts : cartsPerBank)
        lists.push_back (cartPointers (carts));
    return lists;
}

// The stage texts and "[package.perf]" phases (phase -> detail) an export
// reports through its callbacks.
struct ExportReports
{
    juce::StringArray stages;
    juce::StringPairArray phases;

    void clear()
    {
        stages.clear();
        phases.clear();
    }

    std::function<void (const juce::String&)> onStage()
    {
        // The callback holds a pointer to this object, which must stay alive and in place while
        // the export can still call it.
        return [this] (const juce::String& text) { stages.add (text); };
    }

    std::function<void (const juce::String&, double, const juce::String&)> perfHook()
    {
        // The number is ignored, and setting a phase again replaces its detail, so the last report
        // wins.
        return [this] (const juce::String& phase, double, const juce::String& detail) { phases.set (phase, detail); };
    }
};
// One archive entry of a hand-made package.
struct PackageEntry
{
    juce::String name;
    juce::MemoryBlock data;
};

inline PackageEntry packageTextEntry (const juce::String& name, const juce::String& text)
{
    // The byte count leaves out the terminating zero, so the entry holds the text alone.
    return { name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()) };
}

// Writes the entries as a package; with checksums the manifest is computed
// over `listed` (the entries as they should be) and appended last.
inline void writeTestPackage (const juce::File& file, const std::vector<PackageEntry>& entries, bool withChecksums,
                              const std::vector<PackageEntry>* listed = nullptr)
{
    PackageArchiveWriter writer;
    std::vector<packageIntegrity::ChecksumEntry> checksums;
    for (const auto& e : entries)
        writer.addMemory (e.name, std::make_shared<juce::MemoryBlock> (e.data));
    // Passing a `listed` whose data differ from `entries` gives a package whose digests do not
    // match its contents, which is how a test gets a damaged package.
    for (const auto& e : (listed != nullptr ? *listed : entries))
        checksums.push_back ({ e.name, {}, std::make_shared<juce::MemoryBlock> (e.data) });
    if (withChecksums)
        writer.addText (packageIntegrity::checksumManifestPath, packageIntegrity::buildChecksumManifest (checksums, {}));
    juce::String error;
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    // A failed ASSERT leaves this helper only, and the calling test carries on.
    ASSERT_TRUE (writer.writeTo (file, nullptr, {}, error)) << error;
}

// Entry names, texts and JSON objects of a package file (empty when unreadable).
inline juce::StringArray entryNames (const juce::File& package)
{
    PackageArchiveReader reader;
    juce::String reason;
    juce::StringArray names;
    if (reader.open (package, reason) == PackageArchiveReader::OpenResult::ok)
        for (int i = 0; i < reader.getNumEntries(); ++i)
            names.add (reader.getEntry (i).name);
    return names;
}

inline juce::String entryText (const juce::File& package, const juce::String& name)
{
    PackageArchiveReader reader;
    juce::String reason, text;
    // The result of the read is not passed on, so a test notices a failure only through the text
    // it gets.
    if (reader.open (package, reason) == PackageArchiveReader::OpenResult::ok)
        reader.readEntryAsText (name, 1 << 20, text, reason);
    return text;
}

inline juce::var entryJson (const juce::File& package, const juce::String& name)
{
    juce::var parsed;
    juce::String error;
    PackageJson::parse (entryText (package, name), parsed, error);
    return parsed;
}

inline juce::StringArray keysOf (const juce::var& object)
{
    // A var that is not an object gives an empty list. Otherwise the keys keep the order in which
    // the object holds them, so tests can compare key order too.
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}
} // namespace plinova::test
