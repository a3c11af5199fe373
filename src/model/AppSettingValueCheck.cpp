#include "model/AppSettingValueCheck.h"

namespace plinova
{
boundedXml::Limits audioDeviceStateXmlLimits()
{
    boundedXml::Limits limits;
    limits.maxDepth = 8;
    limits.maxElements = 4096;
    limits.maxAttributes = 16384;
    limits.maxBytes = 1024 * 1024;
    return limits;
}

namespace
{
constexpr const char* midiInputTag = "MIDIINPUT";

// Why `state` is not what the device manager keeps (its own state, or one it
// was given and keeps as it was until the device changes): a <DEVICESETUP>
// element of attributes and <MIDIINPUT> elements of attributes only. Text or
// any other element in it has no meaning to the device manager.
juce::String deviceStateShapeProblem (const juce::XmlElement& state)
{
    if (! state.hasTagName (audioDeviceStateTag))
        return "not a <" + juce::String (audioDeviceStateTag) + "> element";
    for (auto* child = state.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
            return "text in a device state";
        if (! child->hasTagName (midiInputTag))
            return "a <" + child->getTagName() + "> element in a device state";
        if (child->getFirstChildElement() != nullptr)
            return "a <" + juce::String (midiInputTag) + "> element that holds more than its attributes";
    }
    return {};
}
} // namespace

std::unique_ptr<juce::XmlElement> parseAudioDeviceState (const juce::String& text, juce::String& why,
                                                         const CancelToken& stop)
{
    auto state = boundedXml::parse (text, why, stop, audioDeviceStateXmlLimits());
    if (state != nullptr)
        if (const auto problem = deviceStateShapeProblem (*state); problem.isNotEmpty())
        {
            why = problem;
            state.reset();
        }
    return state;
}

juce::String appSettingValueProblem (const juce::String& key, const juce::String& value)
{
    if (value.isEmpty() || key != audioDeviceStateKey)
        return {};
    juce::String why;
    return parseAudioDeviceState (value, why) != nullptr ? juce::String() : why;
}
} // namespace plinova
