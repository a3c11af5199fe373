#include "model/AppSettingsFile.h"

#include "platform/AppDataPaths.h"
#include "platform/OpenedRegularFile.h"
#include "platform/RegularFile.h"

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

bool readAppSettingsFile (const juce::File& file, juce::StringPairArray& values, juce::String& why)
{
    why.clear();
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
    const auto doc = juce::parseXMLIfTagMatches (text, fileTag);
    if (doc == nullptr)
    {
        why = file.getFullPathName() + " is not a settings file";
        return false;
    }
    juce::StringPairArray read (false);
    for (auto* e : doc->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);
        if (name.isNotEmpty())
            read.set (name, e->getFirstChildElement() != nullptr
                                ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                : e->getStringAttribute (valueAttribute));
    }
    values.clear();
    values.addArray (read);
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
    juce::XmlElement doc (fileTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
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
