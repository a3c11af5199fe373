#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace plinova
{
// Finds the external data files an ONNX model names, without walking its
// message structure: at every byte offset it looks for the encoding of a
// TensorProto external_data entry (field 13) whose key is "location".

// Base-128, least significant group first, at most ten bytes and a shift of at
// most 63; false when it does not end inside [pos, end).
bool readProtobufVarint (const uint8_t* bytes, size_t end, size_t& pos, uint64_t& value);
// Skips one field's payload by wire type (0, 1, 2 and 5); false when too few
// bytes remain or the wire type is 3, 4, 6 or 7.
bool skipProtobufField (const uint8_t* bytes, size_t end, size_t& pos, uint32_t wireType);
// Parses exactly length bytes as a string-to-string entry; found is set when
// its key is "location", value holds its last value (trimmed; empty when it
// is not UTF-8 text).
bool parseExternalDataEntry (const uint8_t* bytes, size_t length, bool& found, juce::String& value);
// The distinct locations in the order first found; false with a text when a
// location entry is empty.
bool scanExternalDataLocations (const uint8_t* bytes, size_t length, juce::StringArray& locations, juce::String& error);
} // namespace plinova
