/*
 * Finds, lists and writes role profiles, combining the JSON files of a folder with a built-in set.
 * Loading and listing both let a file take precedence over the built-in of the same id. The static
 * functions take the folder as an argument and do not use the one kept by setDirectory.
 */
#include "setlifecycle/InstanceProfileStore.h"

#include "platform/ChildFileWithin.h"
#include "setlifecycle/InstanceFiles.h"

#include <map>

namespace plinova
{
namespace
{
InstanceProfile builtIn (const char* id, const char* name, const char* role, const char* group,
                         CoordinationAction action, InstanceProtectionLevel level)
{
    // Starts from the default record, so fields without a parameter here, such as windowProfile,
    // keep their defaults.
    auto p = InstanceProfile::makeDefault();
    p.profileId = id;
    p.displayName = name;
    p.role = role;
    p.coordinationGroup = group;
    p.coordinationAction = action;
    p.protectionLevel = level;
    return p;
}

// An id names a file in the profile folder and nothing else.
bool isSafeProfileId (const juce::String& id)
{
    // Both kinds of slash are refused on every platform: "a/b" and ".." fail, while "main-show"
    // passes.
    return id.isNotEmpty() && ! id.containsAnyOf ("/\\") && id != "." && id != "..";
}

// The comparison is case-sensitive, so "Main" and "main" are separate keys, with the upper-case
// one first.
struct CodePointLess
{
    bool operator() (const juce::String& a, const juce::String& b) const { return a.compare (b) < 0; }
};
} // namespace

void InstanceProfileStore::setDirectory (const juce::File& folder)
{
    folder_ = folder;
    // An empty File clears the setting without touching the disk.
    if (folder_ != juce::File())
        folder_.createDirectory();
}

std::vector<InstanceProfile> InstanceProfileStore::builtInProfiles()
{
    using A = CoordinationAction;
    using L = InstanceProtectionLevel;
    return {
        builtIn ("default", "Default", "", "Main Show", A::Independent, L::Normal),
        builtIn ("main-show", "Main Show", "Main", "Main Show", A::Independent, L::Normal),
        builtIn ("backup-playback", "Backup Playback", "Backup", "Main Show", A::StopOthers, L::Normal),
        builtIn ("emergency-carts", "Emergency Carts", "Emergency", "Emergency", A::Independent, L::Emergency),
        builtIn ("music-beds", "Music Beds", "Music", "Music Beds", A::Independent, L::Normal),
        builtIn ("sound-effects", "Sound Effects", "SFX", "SFX", A::Independent, L::Normal),
    };
}

juce::File InstanceProfileStore::profileFile (const juce::File& folder, const juce::String& id)
{
    return childFileWithin (folder, id + ".json");
}

// Tries the profile's file, then the built-ins, then a default record. The caller therefore gets a
// usable profile under any id and is not told which source it came from.
InstanceProfile InstanceProfileStore::load (const juce::File& folder, const juce::String& id)
{
    auto fallback = InstanceProfile::makeDefault();
    fallback.profileId = id;
    if (folder == juce::File())
        return fallback;

    const auto file = profileFile (folder, id);
    // The id is checked before the disk is asked. Once the file exists the built-ins are out of
    // play, even if its JSON turns out not to be an object.
    if (isSafeProfileId (id) && file.existsAsFile())
        return InstanceProfile::fromJson (id, instancefiles::readJsonFile (file));

    for (const auto& p : builtInProfiles())
        if (p.profileId == id)
            return p;
    return fallback;
}

std::vector<InstanceProfile> InstanceProfileStore::listProfiles (const juce::File& folder)
{
    // The map removes duplicates and sorts at once: built-ins go in first, and a file with the
    // same key overwrites its entry.
    std::map<juce::String, InstanceProfile, CodePointLess> byId;
    for (auto& p : builtInProfiles())
        byId[p.profileId] = p;

    if (folder != juce::File() && folder.isDirectory())
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
        {
            // The key comes from the file name, so main-show.json replaces the built-in
            // "main-show" whatever profile_id it contains.
            const auto id = file.getFileNameWithoutExtension();
            byId[id] = InstanceProfile::fromJson (id, instancefiles::readJsonFile (file));
        }

    std::vector<InstanceProfile> list;
    for (auto& entry : byId)
        list.push_back (entry.second);
    return list;
}

bool InstanceProfileStore::save (const juce::File& folder, const InstanceProfile& profile)
{
    if (folder == juce::File() || ! isSafeProfileId (profile.profileId))
        return false;

    // Only the copy is stamped, so the caller's record keeps its old updatedAt.
    auto copy = profile;
    copy.updatedAt = instancefiles::nowMs();
    return instancefiles::writeJsonAtomically (profileFile (folder, copy.profileId), InstanceProfile::toJson (copy), true);
}
} // namespace plinova
