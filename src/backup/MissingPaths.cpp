/*
 * Appends a path to the caller's list unless a set filled from that list already holds it.
 */
#include "backup/MissingPaths.h"

namespace plinova
{
MissingPaths::MissingPaths (juce::StringArray& list) : list_ (list)
{
    for (const auto& path : list_)
        seen_.insert (path.toStdString());
}

void MissingPaths::add (const juce::String& path)
{
    if (seen_.insert (path.toStdString()).second)
        list_.add (path);
}
} // namespace plinova
