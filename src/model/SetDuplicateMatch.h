#pragma once

#include "model/SetsRegistry.h"

namespace plinova
{
// How a Set file about to be opened (or saved) relates to the Sets the
// registry knows; the first matching rule wins, in the order of Kind.
struct SetDuplicateMatch
{
    enum class Kind
    {
        None = 0,            // no match, or the registry is not open
        SamePath = 1,        // a row names this very file
        ExactIdentity = 2,   // a live row with the same stable Set id whose file exists
        ExactContent = 3,    // a live row with the same fingerprint, another id, whose file exists
        LikelyName = 4,      // a live row whose normalised name matches, whose file exists
        DeletedIdentity = 5, // as ExactIdentity, but the row is deleted
        DeletedContent = 6   // as ExactContent, but the row is deleted
    };

    Kind kind = Kind::None;
    SetsRegistry::Entry entry; // the matching row; empty for None
};

// A display name as the likely-name rule compares it: lower case, without
// white space and without - _ . ( ) [ ] { } anywhere in the text.
juce::String normaliseSetNameForMatch (const juce::String& displayName);
} // namespace plinova
