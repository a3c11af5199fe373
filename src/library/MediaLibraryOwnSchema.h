#pragma once

#include "model/OwnSchema.h"

#include <initializer_list>
#include <span>

namespace plinova::mediaLibrarySchema
{
// The statements that make media.db; MediaLibrary::ensureSchema runs them
// with the column steps of the migrations in between.

// Every table (CREATE TABLE IF NOT EXISTS).
const char* createScript() noexcept;

// The indexes, each group with the text its failure is reported with.
struct IndexGroup
{
    const char* failureMessage;
    std::initializer_list<const char*> statements;
};
std::span<const IndexGroup> indexGroups() noexcept;

// What the two make: the rule a media.db from outside (a restored library)
// is held against.
const OwnSchema& own();
} // namespace plinova::mediaLibrarySchema
