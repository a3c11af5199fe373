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

std::unique_ptr<juce::XmlElement> parseAudioDeviceState (const juce::String& text, juce::String& why,
                                                         const CancelToken& stop)
{
    auto state = boundedXml::parse (text, why, stop, audioDeviceStateXmlLimits());
    if (state != nullptr && ! state->hasTagName (audioDeviceStateTag))
    {
        why = "not a <" + juce::String (audioDeviceStateTag) + "> element";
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
