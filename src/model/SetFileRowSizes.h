#pragma once

#include <juce_core/juce_core.h>

namespace plinova
{
class SQLiteDatabase;

// How large the rows of a Set file become when the program's save writes
// them back. SQLite refuses a row whose record (a header of one varint for
// the header's size and one for each column's type, then every column's
// value) is larger than the connection's SQLITE_LIMIT_LENGTH ("string or blob
// too big"): a file holding such a row opens, but every save fails on it.
namespace setFileRowSizes
{
    // The first row of the Set file `db` (of this version or an older one,
    // its schema admitted by the schema rule) that a save would write larger
    // than `db`'s SQLITE_LIMIT_LENGTH, named by its largest value ("a value of
    // 33554307 bytes in column "notes" of table "carts""); empty when every
    // row fits. Each row is read and bound as the save reads and binds it,
    // its identity stamped as the save stamps it, and its record counted as
    // SQLite builds it. `file` is the database's file: its header tells
    // whether 0 and 1 take a byte of a record.
    juce::String unsaveableRowIn (SQLiteDatabase& db, const juce::File& file);
} // namespace setFileRowSizes
} // namespace plinova
