/*
 * Converts a profile to a JSON object and back. Reading starts from the default record and
 * overwrites it key by key, so a partial object still gives a complete profile. Enums and the time
 * stamp are stored as text.
 */
#include "setlifecycle/InstanceProfile.h"

#include "setlifecycle/InstanceFiles.h"

namespace plinova
{
InstanceProfile InstanceProfile::makeDefault()
{
    InstanceProfile profile;
    // The struct's own default is 0, so a profile that is merely declared carries no time.
    profile.updatedAt = instancefiles::nowMs();
    return profile;
}

juce::var InstanceProfile::toJson (const InstanceProfile& p)
{
    // The Ptr holds a reference while the properties are set; the returned var takes its own,
    // which keeps the object alive after this function ends.
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("schema_version", p.schemaVersion);
    o->setProperty ("profile_id", p.profileId);
    o->setProperty ("display_name", p.displayName);
    o->setProperty ("role", p.role);
    o->setProperty ("coordination_group", p.coordinationGroup);
    o->setProperty ("coordination_action", coordinationActionText (p.coordinationAction));
    o->setProperty ("protection_level", protectionLevelText (p.protectionLevel));
    o->setProperty ("window_profile", p.windowProfile);
    o->setProperty ("last_set_path", p.lastSetPath);
    o->setProperty ("suppress_registry_auto_restore", p.suppressRegistryAutoRestore);
    o->setProperty ("updated_at", instancefiles::timeText (p.updatedAt));
    return juce::var (o.get());
}

InstanceProfile InstanceProfile::fromJson (const juce::String& id, const juce::var& json)
{
    using namespace instancefiles;
    auto p = makeDefault();
    p.profileId = id;

    auto* o = json.getDynamicObject();
    // JSON that is not an object, an empty var for instance, gives the default record under the
    // requested id.
    if (o == nullptr)
        return p;

    // The current field value is passed as the fallback for the key.
    p.schemaVersion = readInt (json, "schema_version", p.schemaVersion);
    p.profileId = readString (json, "profile_id", p.profileId);
    p.displayName = readString (json, "display_name", p.displayName);
    p.role = readString (json, "role", p.role);
    p.coordinationGroup = readString (json, "coordination_group", p.coordinationGroup);
    // The key is tested first because the parser turns empty text into value 0, which would hide a
    // default other than that.
    if (o->hasProperty ("coordination_action"))
        p.coordinationAction = parseCoordinationAction (o->getProperty ("coordination_action").toString());
    if (o->hasProperty ("protection_level"))
        p.protectionLevel = parseProtectionLevel (o->getProperty ("protection_level").toString());
    p.windowProfile = readString (json, "window_profile", p.windowProfile);
    p.lastSetPath = readString (json, "last_set_path", p.lastSetPath);
    if (o->hasProperty ("suppress_registry_auto_restore"))
        p.suppressRegistryAutoRestore = (bool) o->getProperty ("suppress_registry_auto_restore");
    // Without this key the stamp stays at the moment of reading, set by makeDefault.
    if (o->hasProperty ("updated_at"))
        p.updatedAt = parseTimeText (o->getProperty ("updated_at").toString());
    return p;
}
} // namespace plinova
