#pragma once

// The entry point the libFuzzer target and the mutation test share: everything
// a package reader does with an untrusted archive (open with bounds, verify
// against the checksum manifest, read the JSON entries, extract every entry
// below a scratch folder, hold the Set data it carries against the program's
// own schema). It must never crash, hang or write outside that folder.
#include "model/SQLiteDatabase.h"
#include "model/SetFileSchema.h"
#include "packages/PackageArchiveReader.h"
#include "packages/PackageIntegrity.h"
#include "packages/PackageJson.h"

#include <juce_core/juce_core.h>

namespace plinova::fuzzing
{
inline void exercisePackageArchive (const juce::File& archiveFile, const juce::File& scratchFolder)
{
    packageIntegrity::verifyPackageFile (archiveFile, nullptr, {});

    PackageArchiveReader reader;
    juce::String reason;
    if (reader.open (archiveFile, reason) != PackageArchiveReader::OpenResult::ok)
        return;

    for (const char* name : { "manifest.json", "media/media-manifest.json" })
    {
        juce::String text;
        juce::var json;
        if (reader.readEntryAsText (name, PackageJson::maxJsonBytes, text, reason))
            PackageJson::parse (text, json, reason);
    }

    for (int i = 0; i < reader.getNumEntries(); ++i)
    {
        const auto& entry = reader.getEntry (i);
        if (packageIntegrity::isSafeRelativePath (entry.name) && entry.size <= 64 * 1024 * 1024)
            reader.extractEntry (i, scratchFolder, entry.name, {}, reason);
    }

    // The first step of a Set import: the verified open of its Set data.
    const auto setData = scratchFolder.getChildFile ("set-data/set.plinova");
    if (setData.existsAsFile())
    {
        SQLiteDatabase db;
        juce::String foreign;
        db.openVerified (setData, true, SetFileSchema::own(), &foreign);
    }
}
} // namespace plinova::fuzzing
