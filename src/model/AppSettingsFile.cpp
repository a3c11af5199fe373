#include "model/AppSettingsFile.h"

#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"
#include "platform/OpenedRegularFile.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace plinova
{
juce::File appSettingsFile()
{
    return appDataFolder().getChildFile ("Plinova.settings");
}

juce::PropertiesFile::Options appSettingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Plinova";
    options.filenameSuffix = ".settings";
    // An absolute folder name is taken as it is; JUCE's Linux default would be ~/.Plinova.
    options.folderName = appDataFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    jassert (options.getDefaultFile() == appSettingsFile());
    return options;
}

juce::ApplicationProperties& configureAppSettingsProperties (juce::ApplicationProperties& properties)
{
    properties.setStorageParameters (appSettingsFileOptions());
    return properties;
}

namespace
{
// The framework's XML settings format: <PROPERTIES>, a <VALUE name=".."
// val=".."/> per key, or the value as the element's child when it is XML.
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

// Values left out of one read that are named one by one; the rest are counted.
constexpr int leftOutValuesNamed = 16;
} // namespace

boundedXml::Limits appSettingsFileXmlLimits()
{
    boundedXml::Limits limits;
    limits.maxBytes = appSettingsFileMaxBytes;
    // Each key is an element with two attributes: a file of the largest
    // size made of the shortest real values ("bus.<n>.enabled") holds about
    // a million.
    limits.maxElements = appSettingsFileMaxValues + 1;
    limits.maxAttributes = 2 * limits.maxElements;
    // A value over a limit is left out on its own, the others kept.
    limits.leaveOutDepth = 2;
    return limits;
}

namespace
{
AppSettingsFileSeen seenOf (const char* bytes, size_t size)
{
    return { (juce::int64) size, std::hash<std::string_view>() (std::string_view (bytes, size)) };
}
} // namespace

bool readAppSettingsFile (const juce::File& file, juce::StringPairArray& values, juce::String& why,
                          const CancelToken& stop, juce::StringArray* leftOut, AppSettingsFileSeen* seen)
{
    why.clear();
    AppSettingsFileSeen before;
    if (seen != nullptr)
        std::swap (before, *seen);
    const auto stopped = [&] {
        if (! stop.isCanceled())
            return false;
        why = "the read of " + file.getFullPathName() + " was given up: the program is ending";
        return true;
    };
    juce::StringArray leftOutValues;
    int leftOutCount = 0;
    AppSettingsFileSeen seenNow;

    // Each value is taken as soon as its element has been read, so the
    // parsed file is never held whole beside the values.
    std::vector<std::pair<juce::String, juce::String>> read;
    const auto take = [&] (std::unique_ptr<juce::XmlElement> e)
    {
        if (! e->hasTagName (valueTag))
            return;
        auto name = e->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            return;
        // A value the framework took for XML is kept as its child element;
        // it reads as that element's text on one line.
        auto value = e->getFirstChildElement() != nullptr
                         ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                         : e->getStringAttribute (valueAttribute);
        read.emplace_back (std::move (name), std::move (value));
    };
    {
        juce::String text;
        bool missing = false;
        if (! readWholeTextFile (file, appSettingsFileMaxBytes, text, why, &missing))
        {
            if (missing)
            {
                why.clear();
                values.clear();
                return true;
            }
            return false;
        }
        if (stopped())
            return false;
        const auto* bytes = text.toRawUTF8();
        const auto now = seenOf (bytes, std::strlen (bytes));
        if (seen != nullptr && before.bytes >= 0 && now == before)
        {
            // What was read or written last: the values are what it holds.
            *seen = now;
            if (leftOut != nullptr)
                leftOut->clear();
            return true;
        }
        auto limits = appSettingsFileXmlLimits();
        limits.onLeftOut = [&] (const juce::String&, const juce::XmlElement* value, const juce::String& reason)
        {
            if (++leftOutCount <= leftOutValuesNamed)
                leftOutValues.add ("the value of "
                                   + logSafeSettingsKey (value != nullptr ? value->getStringAttribute (nameAttribute) : juce::String())
                                   + " in "
                                   + file.getFullPathName() + " is left out: " + reason);
        };
        limits.onChildOfDocument = take;
        juce::String error;
        const auto doc = boundedXml::parse (text, error, stop, limits);
        if (stopped())
            return false;
        if (doc == nullptr)
        {
            why = file.getFullPathName() + " is not a settings file: " + error;
            return false;
        }
        if (! doc->hasTagName (fileTag))
        {
            why = file.getFullPathName() + " is not a settings file";
            return false;
        }
        seenNow = now;
    }

    // In name order, as the framework's own reader gives them (the order of
    // the bytes of UTF-8 text is the order of its characters), one value per
    // name: the last one read, as the framework keeps it.
    std::stable_sort (read.begin(), read.end(), [] (const auto& a, const auto& b)
                      { return std::strcmp (a.first.toRawUTF8(), b.first.toRawUTF8()) < 0; });
    if (stopped())
        return false;
    std::map<juce::String, juce::String> inOrder;
    for (size_t i = 0; i < read.size(); ++i)
        if (i + 1 == read.size() || read[i].first != read[i + 1].first)
            inOrder.emplace_hint (inOrder.end(), std::move (read[i].first), std::move (read[i].second));
    read.clear();
    read.shrink_to_fit();
    values.clear();
    values.addMap (inOrder);
    if (leftOutCount > leftOutValuesNamed)
        leftOutValues.add (juce::String (leftOutCount - leftOutValuesNamed) + " more values in " + file.getFullPathName()
                           + " are left out");
    if (leftOut != nullptr)
        *leftOut = std::move (leftOutValues);
    if (seen != nullptr)
        *seen = seenNow;
    return true;
}

namespace
{
// Appends (Out: a std::string) or counts (Out: juce::int64) `text` as an
// attribute value of the settings file: the markup characters and the
// control characters (tab and line breaks among them) escaped, every other
// character as its UTF-8 bytes.
template <typename Out>
void writeEscaped (Out& out, const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    for (;; ++p)
    {
        const auto c = (unsigned char) *p;
        const char* escape = nullptr;
        char reference[8];
        switch (c)
        {
            case 0: return;
            case '&': escape = "&amp;"; break;
            case '<': escape = "&lt;"; break;
            case '>': escape = "&gt;"; break;
            case '"': escape = "&quot;"; break;
            default:
                if (c < 0x20)
                {
                    std::snprintf (reference, sizeof (reference), "&#%d;", (int) c);
                    escape = reference;
                }
                break;
        }
        if constexpr (std::is_same_v<Out, juce::int64>)
            out += escape != nullptr ? (juce::int64) std::strlen (escape) : 1;
        else if (escape != nullptr)
            out += escape;
        else
            out += (char) c;
    }
}

constexpr const char* fileHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
constexpr const char* fileTail = "</PROPERTIES>\n";
constexpr const char* lineHead = "  <VALUE name=\"";
constexpr const char* lineMiddle = "\" val=\"";
constexpr const char* lineTail = "\"/>\n";
} // namespace

juce::int64 appSettingsFileLineBytes (const juce::String& key, const juce::String& value)
{
    juce::int64 bytes = (juce::int64) (std::strlen (lineHead) + std::strlen (lineMiddle) + std::strlen (lineTail));
    writeEscaped (bytes, key);
    writeEscaped (bytes, value);
    return bytes;
}

juce::int64 appSettingsFileBytes (const juce::StringPairArray& values)
{
    auto bytes = (juce::int64) (std::strlen (fileHead) + std::strlen (fileTail));
    for (int i = 0; i < values.size(); ++i)
        bytes += appSettingsFileLineBytes (values.getAllKeys()[i], values.getAllValues()[i]);
    return bytes;
}

juce::String appSettingsFileSizeProblem (const juce::StringPairArray& values)
{
    if (values.size() > appSettingsFileMaxValues)
        return juce::String (values.size()) + " settings are more than the " + juce::String (appSettingsFileMaxValues)
               + " a settings file is read with";
    if (const auto bytes = appSettingsFileBytes (values); bytes > appSettingsFileMaxBytes)
        return "the settings would take " + juce::String (bytes) + " bytes, more than the "
               + juce::String (appSettingsFileMaxBytes) + " a settings file is read within";
    return {};
}

static std::string appSettingsFileBytesOf (const juce::StringPairArray& values)
{
    // In name order whatever order they are held in, as they are read: the
    // same values always make the same file.
    const auto& keys = values.getAllKeys();
    std::vector<int> order ((size_t) values.size());
    for (int i = 0; i < values.size(); ++i)
        order[(size_t) i] = i;
    std::sort (order.begin(), order.end(), [&keys] (int a, int b)
               { return std::strcmp (keys.getReference (a).toRawUTF8(), keys.getReference (b).toRawUTF8()) < 0; });
    std::string out;
    out.reserve ((size_t) appSettingsFileBytes (values));
    out += fileHead;
    for (const int i : order)
    {
        out += lineHead;
        writeEscaped (out, keys[i]);
        out += lineMiddle;
        writeEscaped (out, values.getAllValues()[i]);
        out += lineTail;
    }
    out += fileTail;
    return out;
}

juce::String appSettingsFileText (const juce::StringPairArray& values)
{
    const auto bytes = appSettingsFileBytesOf (values);
    return textFromUtf8 (bytes.data(), bytes.size()).value_or (juce::String());
}

bool writeAppSettingsFile (const juce::File& file, const juce::StringPairArray& values, juce::String& why,
                           AppSettingsFileSeen* written)
{
    why.clear();
    if (written != nullptr)
        *written = {};
    if (file == juce::File())
    {
        why = "no settings file";
        return false;
    }
    if ((file.exists() || file.isSymbolicLink()) && ! isRegularFile (file))
    {
        why = "not a regular file: " + file.getFullPathName();
        return false;
    }
    if (! file.getParentDirectory().createDirectory())
    {
        why = "cannot create " + file.getParentDirectory().getFullPathName();
        return false;
    }
    // Never a file its own reader refuses.
    if (const auto problem = appSettingsFileSizeProblem (values); problem.isNotEmpty())
    {
        why = problem + ": " + file.getFullPathName() + " is left as it is";
        return false;
    }
    const auto bytes = appSettingsFileBytesOf (values);
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (bytes.data(), bytes.size()))
        {
            why = "cannot write " + file.getFullPathName();
            return false;
        }
        out.flush();
        if (out.getStatus().failed())
        {
            why = "cannot write " + file.getFullPathName();
            return false;
        }
    }
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        why = "cannot write " + file.getFullPathName();
        return false;
    }
    if (written != nullptr)
        *written = seenOf (bytes.data(), bytes.size());
    return true;
}
} // namespace plinova
