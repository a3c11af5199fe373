// libFuzzer target over the bounded XML reader and the settings file read
// through it: whatever the bytes, nothing crashes, recurses without bound or
// hangs; a document the reader takes is the tree JUCE's parser builds from it;
// the values of a settings file read back as they were once the program has
// written them; a tree is written on one line; and a device state is checked
// the way a restore checks it. The seed corpus holds the files that once
// ended the process (text before an element in a value kept as XML and in a
// device state), which every run replays first.
#include "FuzzInput.h"
#include "model/AppSettingValueCheck.h"
#include "model/AppSettingsFile.h"
#include "platform/BoundedXml.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace plinova;
    const auto* bytes = reinterpret_cast<const char*> (data);
    juce::String error;
    if (const auto ours = boundedXml::parseBytes (bytes, size, error))
    {
        // Taken within the bounds: JUCE's parser recurses no deeper than
        // they allow, and must build the same tree.
        const auto juces = juce::parseXML (juce::String::fromUTF8 (bytes, (int) size));
        if (juces == nullptr || ! ours->isEquivalentTo (juces.get(), false))
            std::abort();
        // Written on one line, as the program writes a device state and a
        // value kept as XML, whatever text stands before an element.
        ours->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    auto limits = appSettingsFileXmlLimits();
    limits.onLeftOut = [] (const juce::String&, const juce::XmlElement*, const juce::String&) {};
    boundedXml::parseBytes (bytes, size, error, {}, limits);

    juce::StringPairArray values (false);
    juce::String why;
    juce::StringArray leftOut;
    if (readAppSettingsFile (fuzzing::inputFile (data, size, ".settings"), values, why, {}, &leftOut))
    {
        static const fuzzing::ScratchFolder folder ("plinova-fuzz-settings");
        const auto written = folder.path().getChildFile ("Plinova.settings");
        juce::StringPairArray again (false);
        if (! writeAppSettingsFile (written, values, why) || ! readAppSettingsFile (written, again, why) || again != values)
            std::abort();
    }

    appSettingValueProblem ("audioDeviceState", fuzzing::inputText (data, size));
    return 0;
}
