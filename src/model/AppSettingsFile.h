#pragma once

#include "platform/BoundedXml.h"
#include "platform/CancelToken.h"

#include <juce_data_structures/juce_data_structures.h>

namespace plinova
{
// The per-user settings file: <app-data>/Plinova.settings.
juce::File appSettingsFile();

// The storage options of the settings file: application "Plinova", suffix
// ".settings", case-sensitive keys, XML, saved 3000 ms after a change, no
// process lock of its own (writers use AppSettingsStore's lock). The folder is
// the app-data folder, so the file follows a test override of that folder.
juce::PropertiesFile::Options appSettingsFileOptions();

// Sets up the program's ApplicationProperties on the settings file. The file
// itself is read and written by AppSettingsStore (readAppSettingsFile,
// writeAppSettingsFile), never by the framework's PropertiesFile, which
// opens it by path: getUserSettings() and getCommonSettings() must not be
// used. Gives `properties` back, for the store made on them.
juce::ApplicationProperties& configureAppSettingsProperties (juce::ApplicationProperties& properties);

// The values of a settings file in the framework's XML settings format, read
// through one checked open (OpenedRegularFile) and the bounded XML reader
// (boundedXml, with appSettingsFileXmlLimits). A file that is not there
// reads as no values (true). One that cannot be read (a FIFO, a folder,
// bytes that are not UTF-8 text, text that is not the settings' XML) gives
// false, `why` naming the file and the reason, and `values` left as it was.
// A value past the reader's bounds (nested too deep, too many names or
// attributes), or kept as XML that the framework's parser read and this
// reader finds malformed (a name such as "1x", an attribute given twice, a
// reference to no character: what an earlier version, which wrote through
// the framework, may have kept), is left out on its own and the others are
// read; `leftOut`,
// when given, gets a line for each (the first few named, the rest counted).
// A name given twice keeps its last value. Time and memory grow in step with
// the file (the values come in name order); `stop` is asked between the
// steps of the read and every few thousand elements, and once it is set the
// read gives up (false, `values` left as they were).
//
// `seen`, when given, is what an earlier read or write of the file saw (its
// size and a hash of its bytes): when the file holds those bytes still, the
// values are left as they are without being parsed again, and true is
// given. It is set to what this read saw (reset when the read fails).
struct AppSettingsFileSeen
{
    juce::int64 bytes = -1; // -1: nothing seen
    size_t hash = 0;

    bool operator== (const AppSettingsFileSeen&) const = default;
};

bool readAppSettingsFile (const juce::File& file, juce::StringPairArray& values, juce::String& why,
                          const CancelToken& stop = {}, juce::StringArray* leftOut = nullptr,
                          AppSettingsFileSeen* seen = nullptr);

// The bounds the settings file is read within: its size, the nesting of the
// XML values kept in it by the framework's own writer, and elements and
// attributes enough for a file of that size made of the shortest values.
boundedXml::Limits appSettingsFileXmlLimits();

// The text writeAppSettingsFile writes: each value as the text it is (its
// "val" attribute), one line per key in name order, so the same values
// always make the same file, and the file is never much larger than
// the values it holds (its markup and control characters escaped, "&quot;"
// the longest at six bytes); the framework's reader and readAppSettingsFile
// both read every value back as it was.
juce::String appSettingsFileText (const juce::StringPairArray& values);

// The bytes the line of `key` and `value` takes in that text, and the bytes
// of the whole text for `values`, counted without writing them.
juce::int64 appSettingsFileLineBytes (const juce::String& key, const juce::String& value);
juce::int64 appSettingsFileBytes (const juce::StringPairArray& values);

// Why `values` cannot be written as a settings file that
// readAppSettingsFile reads whole (too many values, or more bytes than it
// reads), in the operator's words; empty when they can. The writer and every
// place a value comes in (a setting changed, a backup's settings) ask it, so
// the program never writes a settings file it refuses at its next start.
juce::String appSettingsFileSizeProblem (const juce::StringPairArray& values);

// Writes appSettingsFileText through a temporary file renamed over the old
// one. Values appSettingsFileSizeProblem refuses are not written (false,
// with why). Something under the name that is not a regular file (a FIFO, a
// folder) is the user's and is left as it is: false, with `why`.
// `written`, when given, is set to what the file holds once it has been
// written (reset when the write fails), for a later readAppSettingsFile.
bool writeAppSettingsFile (const juce::File& file, const juce::StringPairArray& values, juce::String& why,
                           AppSettingsFileSeen* written = nullptr);

// A settings file is a few hundred short values; device states and layouts
// are the longest, a few kilobytes each. The bounds are many times that: a
// file of the largest size made of the shortest real values
// ("bus.<n>.enabled") holds about a million.
inline constexpr juce::int64 appSettingsFileMaxBytes = 64 * 1024 * 1024;
inline constexpr int appSettingsFileMaxValues = (1 << 20) - 1;
} // namespace plinova
