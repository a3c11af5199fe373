#include "model/AppSettingsFile.h"

#include "model/AppSettingsStore.h"
#include "platform/AppDataPaths.h"
#include "platform/OpenedRegularFile.h"
#include "platform/RegularFile.h"

#include <cstring>
#include <map>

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
    limits.maxElements = 1 << 20;
    limits.maxAttributes = 1 << 21;
    // A value over a limit is left out on its own, the others kept.
    limits.leaveOutDepth = 2;
    return limits;
}

bool readAppSettingsFile (const juce::File& file, juce::StringPairArray& values, juce::String& why,
                          const CancelToken& stop, juce::StringArray* leftOut)
{
    why.clear();
    const auto stopped = [&] {
        if (! stop.isCanceled())
            return false;
        why = "the read of " + file.getFullPathName() + " was given up: the program is ending";
        return true;
    };
    juce::StringArray leftOutValues;
    int leftOutCount = 0;
    std::unique_ptr<juce::XmlElement> doc;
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
        auto limits = appSettingsFileXmlLimits();
        limits.onLeftOut = [&] (const juce::String&, const juce::StringPairArray& attributes, const juce::String& reason)
        {
            if (++leftOutCount <= leftOutValuesNamed)
                leftOutValues.add ("the value of " + logSafeSettingsKey (attributes[nameAttribute]) + " in "
                                   + file.getFullPathName() + " is left out: " + reason);
        };
        juce::String error;
        doc = boundedXml::parse (text, error, stop, limits);
        if (stopped())
            return false;
        if (doc == nullptr)
        {
            why = file.getFullPathName() + " is not a settings file: " + error;
            return false;
        }
    }
    if (! doc->hasTagName (fileTag))
    {
        why = file.getFullPathName() + " is not a settings file";
        return false;
    }

    // One value per name, the last one read as the framework keeps it; each
    // element goes as soon as it is read, so the values and the parsed file
    // are not held whole side by side.
    std::map<juce::String, juce::String> read;
    int sinceAsked = 0;
    while (auto* e = doc->getFirstChildElement())
    {
        if (++sinceAsked == 4096)
        {
            sinceAsked = 0;
            if (stopped())
                return false;
        }
        if (e->hasTagName (valueTag))
        {
            auto name = e->getStringAttribute (nameAttribute);
            if (name.isNotEmpty())
                read[std::move (name)] = e->getFirstChildElement() != nullptr
                                             ? e->getFirstChildElement()->toString (
                                                   juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                             : e->getStringAttribute (valueAttribute);
        }
        doc->removeChildElement (e, true);
    }
    doc.reset();
    if (stopped())
        return false;
    values.clear();
    values.addMap (read);
    if (leftOutCount > leftOutValuesNamed)
        leftOutValues.add (juce::String (leftOutCount - leftOutValuesNamed) + " more values in " + file.getFullPathName()
                           + " are left out");
    if (leftOut != nullptr)
        *leftOut = std::move (leftOutValues);
    return true;
}

juce::String appSettingsFileText (const juce::StringPairArray& values)
{
    // Every value as the text it is, one line per key: the file grows in
    // step with what it holds, and each value reads back as it was written.
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<" << fileTag << ">\n";
    const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    for (int i = 0; i < values.size(); ++i)
    {
        juce::XmlElement e (valueTag);
        e.setAttribute (nameAttribute, values.getAllKeys()[i]);
        e.setAttribute (valueAttribute, values.getAllValues()[i]);
        out << "  ";
        e.writeTo (out, format);
        out << "\n";
    }
    out << "</" << fileTag << ">\n";
    return out.toUTF8();
}

bool writeAppSettingsFile (const juce::File& file, const juce::StringPairArray& values, juce::String& why)
{
    why.clear();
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
    const auto text = appSettingsFileText (values);
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (text.toRawUTF8(), std::strlen (text.toRawUTF8())))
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
    return true;
}
} // namespace plinova
