#pragma once

#include "model/SQLiteSetStore.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace plinova
{
// A new empty Set started as a draft: the open store on the new draft file,
// the file, the Set's stable id as its first save gave it, and its name.
struct DraftCreation
{
    std::unique_ptr<SQLiteSetStore> store; // none on failure
    juce::File file;
    juce::String stableSetId;
    juce::String name;
};

// Creates a new draft in the drafts folder (made when missing), named by a
// dashed random UUID, built and verified through a ".tmp" sibling, then
// opened read-write and verified again. Its Set name is "Untitled" (or
// "Untitled 2", 3, ... past the names of the drafts already there). Every
// failure sets error, removes what was written and answers no store.
DraftCreation createDraftSet (const juce::File& draftsFolder, juce::String& error);
} // namespace plinova
