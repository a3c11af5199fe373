#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plinova::zipNameTable
{
// libzip (Debian's 1.7) files the entry names of every archive it opens in a
// hash table of its own before any other code sees them: names that land in
// one slot of that table cost it time in the square of their number. These
// functions file the names of a central directory exactly as it does, so an
// archive built to crowd one slot is refused before libzip reads it.
//
// The name it files is the entry's name as the directory holds it, with each
// NUL byte turned into a space (libzip reads names so), except:
// - a valid Info-ZIP Unicode path field (0x7075, version 1, whose CRC-32
//   matches that name, its NUL bytes already spaces) holding a name that
//   looks like UTF-8 replaces it;
// - a name that is neither plain ASCII nor looks like UTF-8 is taken as
//   CP437 and converted to UTF-8 first.
// The hash is djb2 (from 5381, times 33 plus each byte, in 32 bits) over every
// byte of that name (it never holds a NUL); the table has the power of two
// slots that keeps the entries at most three quarters of it, and a name's
// slot is its hash modulo that number.

// The bytes libzip files, and zip_get_name returns, for the central directory
// entry whose name and extra fields are given. (An entry flagged as UTF-8
// whose name does not look like UTF-8 makes libzip refuse the archive, so the
// flag never changes the name it files.)
std::string fileNameOfEntry (const unsigned char* name, size_t nameLength, const unsigned char* extra,
                             size_t extraLength);

// The hash libzip gives that name.
std::uint32_t hashOfEntryName (const unsigned char* name, size_t nameLength, const unsigned char* extra,
                               size_t extraLength);

// The number of slots libzip's table has for that many entries.
std::uint32_t slotsForEntries (std::uint64_t entries);

// The most entries of the central directory in [directory, directory + size)
// that libzip files in one slot; 0 when it holds no entry that can be read.
size_t mostNamesInOneSlot (const unsigned char* directory, size_t size);

// The position (from 0) of the first entry of that central directory whose
// stored name holds a NUL byte, or -1 when none does. No zip writer stores
// one; libzip would read it as a space.
std::int64_t firstEntryWithNulInName (const unsigned char* directory, size_t size);
} // namespace plinova::zipNameTable
