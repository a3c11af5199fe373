#include "app/HandedOverSetAnswer.h"

#include <utility>

namespace plinova
{
namespace
{
// A dialog's text on one line: its lines trimmed, the empty ones left out.
juce::String oneLineOf (const juce::String& text)
{
    auto lines = juce::StringArray::fromLines (text);
    lines.trim();
    lines.removeEmptyStrings();
    return lines.joinIntoString (" ");
}
} // namespace

void HandedOverSetAnswer::expect (const juce::File& file, Answer answer, const juce::String& superseded)
{
    if (answer_ != nullptr)
        std::exchange (answer_, nullptr) (superseded);
    file_ = file;
    answer_ = std::move (answer);
}

void HandedOverSetAnswer::settle (const juce::File& file, const juce::String& refusal)
{
    if (isWaitingFor (file))
        std::exchange (answer_, nullptr) (oneLineOf (refusal));
}
} // namespace plinova
