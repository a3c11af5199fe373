#include "model/AppSettingsFile.h"

#include "platform/AppDataPaths.h"
#include "platform/OpenedRegularFile.h"
#include "platform/RegularFile.h"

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
} // namespace

bool readAppSettingsFile (const juce::File& file, juce::StringPairArray& values, juce::String& why,
                          const CancelToken& stop)
{
    why.clear();
    const auto stopped = [&] {
        if (! stop.isCanceled())
            return false;
        why = "the read of " + file.getFullPathName() + " was given up: the program is ending";
        return true;
    };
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
        doc = juce::parseXMLIfTagMatches (text, fileTag);
    }
    if (doc == nullptr)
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
    return true;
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
    // The values in their order, each put in front of the ones after it: an
    // element's children are a list that an append walks to its end.
    juce::XmlElement doc (fileTag);
    for (int i = values.size(); --i >= 0;)
    {
        auto* e = new juce::XmlElement (valueTag);
        doc.prependChildElement (e);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);
        if (auto child = juce::parseXML (values.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }
    if (! doc.writeTo (file, {}))
    {
        why = "cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}
} // namespace plinova
