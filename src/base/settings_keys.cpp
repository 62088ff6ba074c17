/*
 * Connects the table of settings keys to g_profile: each read and write passes the key's section
 * and name and, for reads, its default. Entry makes the same pairs for a single batch write that
 * stores all of them or none.
 */
#include "base/settings_keys.h"

#include "base/profile_file.h"

namespace tessaloom::settings {

int Read(const IntKey& key) {
    // A computed default is worked out on every read, even when the key is present.
    return g_profile.GetInt(key.section, key.key,
                            key.defaultFromSettings ? key.defaultFromSettings() : key.defaultValue);
}

int VerifyAfterSendDefault() {
    // A verify reads the patches back through the input; without one it could only fail.
    return Read(kMidiIn) != kMidiIn.defaultValue ? 1 : 0;
}

int ReadClamped(const IntKey& key) {
    return Clamp(key, Read(key));
}

std::string Read(const TextKey& key) {
    return g_profile.GetString(key.section, key.key, key.defaultValue);
}

std::string Read(const TextKey& key, const std::string& defaultValue) {
    return g_profile.GetString(key.section, key.key, defaultValue);
}

bool Write(const IntKey& key, int value) {
    return g_profile.WriteInt(key.section, key.key, value);
}

bool Write(const TextKey& key, const std::string& value) {
    return g_profile.WriteString(key.section, key.key, value);
}

ProfileEntry Entry(const IntKey& key, int value) {
    // The number is stored as decimal text; -5 becomes "-5", which LeadingInteger reads back as
    // -5.
    return {key.section, key.key, std::to_string(value)};
}

ProfileEntry Entry(const TextKey& key, const std::string& value) {
    return {key.section, key.key, value};
}

bool Write(const std::vector<ProfileEntry>& entries) {
    return g_profile.WriteValues(entries);
}

} // namespace tessaloom::settings
