// cfg_device.ini and cfg_group.ini.

#include "platform/key_store.h"
#include "platform/secret_box.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/cfg_files.h"

namespace sonvira {
namespace {

// Builds section and key names with padded numbers: "d%04d" with 7 gives "d0007". Load and save
// must use the same format to find each other's sections.
std::string SectionName(const char* format, int n) {
    char name[32];
    format_into(name, sizeof name, format, n);
    return name;
}

// A missing key gives an empty text. The limit counts bytes, not characters.
std::string Limited(const platform::IniDocument& file, std::string_view section, std::string_view key, std::size_t max) {
    return file.ReadString(section, key, "").substr(0, max);
}

// This is HA1 of digest authentication: the MD5 of "user:realm:password". It depends on the user
// name and the realm, so a change of either makes the stored value useless until it is computed
// again from the password. The joined text holds the clear password and is wiped before returning.
std::string Ha1(const SpeakerRecord& speaker, std::string_view realm, std::string_view password) {
    std::string material = speaker.User.Str() + ":" + std::string(realm) + ":" + std::string(password);
    std::string digest = md5_hex(material);
    wipe_text(material);
    return digest;
}

// The password of section `section`: HA1 and protected text into the record. A clear
// value is rewritten protected into `file`.
void LoadPassword(MusicTables& tables, SpeakerRecord& speaker, platform::IniDocument& file, const std::string& section,
                  bool& rewrite, std::string_view keyApplication) {
    std::string stored = file.ReadString(section, "pass", "");
    // Both fields are cleared first, so a section without a password leaves nothing behind from an
    // earlier load.
    speaker.PassHa1.Clear();
    speaker.PassProtected.clear();
    if (stored.empty()) return;
    if (platform::IsProtectedText(stored)) {
        platform::UnprotectedText clear = platform::UnprotectText(keyApplication, stored);
        // The protected text is kept even when it cannot be read. HA1 then stays empty, but a
        // later save writes the same text back, so the password in the file is not lost.
        speaker.PassProtected = stored;
        if (clear.Ok) {
            speaker.PassHa1.Assign(Ha1(speaker, tables.Header().Realm.View(), clear.Text.substr(0, 30)));
        } else {
            tables.EventLog("cfg_device.ini [%s]: the password cannot be read: %s", section.c_str(), clear.Error.c_str());
        }
        wipe_text(clear.Text);
        return;
    }
    // The limit of 30 bytes also applies to the protected form and in speaker_password_set, so the
    // same password yields the same HA1 whichever way it arrives.
    stored.resize(stored.size() < 30 ? stored.size() : 30);
    try {
        // If this throws, the document and the rewrite flag stay as they were. HA1 is still
        // computed below, so the speaker has its password for this run.
        speaker.PassProtected = platform::ProtectText(keyApplication, stored);
        // This changes only the copy in memory; device_cfg_load carries the value over to the file
        // after the last section.
        file.WriteString(section, "pass", speaker.PassProtected);
        rewrite = true;
    } catch (const std::exception& e) {
        tables.EventLog("cfg_device.ini [%s]: the password cannot be protected: %s", section.c_str(), e.what());
    }
    speaker.PassHa1.Assign(Ha1(speaker, tables.Header().Realm.View(), stored));
    wipe_text(stored);
}

}  // namespace

bool speaker_password_set(MusicTables& tables, SpeakerRecord& speaker, std::string clearText,
                          std::string_view keyApplication) {
    // The text is taken by value so that this copy can be cut and wiped here.
    clearText.resize(clearText.size() < 30 ? clearText.size() : 30);
    speaker.PassHa1.Clear();
    speaker.PassProtected.clear();
    // An empty password counts as success and removes the old one: with both fields empty,
    // device_cfg_save_one writes an empty pass key.
    if (clearText.empty()) return true;
    bool protectedOk = true;
    try {
        speaker.PassProtected = platform::ProtectText(keyApplication, clearText);
    } catch (const std::exception&) {
        protectedOk = false;
    }
    // Computed even when protection failed. A set HA1 beside an empty protected text is the state
    // in which device_cfg_save_one leaves the file's pass key alone. The speaker's user name must
    // already be the final one.
    speaker.PassHa1.Assign(Ha1(speaker, tables.Header().Realm.View(), clearText));
    wipe_text(clearText);
    return protectedOk;
}

void device_cfg_load(MusicTables& tables, const std::string& path, std::string_view keyApplication) {
    platform::IniFile iniFile(path);
    platform::IniDocument file = iniFile.Read();
    bool rewrite = false;
    int total = file.ReadInteger("info", "total", 0);
    // The count is limited to the table: -5 reads no section and 300 reads 256. Records past the
    // count are not touched.
    total = total < 0 ? 0 : (total > kSpeakerCount ? kSpeakerCount : total);
    for (int n = 0; n < total; ++n) {
        const std::string section = SectionName("d%04d", n);
        SpeakerRecord& speaker = tables.Speaker(n);
        speaker.Used = file.ReadInteger(section, "used", 0) != 0;
        tables.DeviceSetEnable(speaker, file.ReadInteger(section, "enable", 0) != 0);
        speaker.SipReg = file.ReadInteger(section, "sipreg", 0) != 0;
        // Voice is the one switch that is on when its key is missing; the others default to off.
        speaker.Voice = file.ReadInteger(section, "voice", 1) != 0;
        speaker.SpeakerVolumeEnable = file.ReadInteger(section, "bSpkVol", 0) != 0;
        speaker.SpeakerVolume = file.ReadInteger(section, "vSpkVol", 32);
        speaker.SwitchPresent = file.ReadInteger(section, "switch", 0) != 0;
        speaker.SwitchExclusive = file.ReadInteger(section, "sw_onoff", 0) != 0;
        // The user name must be in the record before LoadPassword runs, because HA1 is computed
        // from it.
        speaker.User.Assign(Limited(file, section, "user", 30));
        LoadPassword(tables, speaker, file, section, rewrite, keyApplication);
        ini_read_utf8_fixed(speaker.Site, section, "site", u"", file);
        speaker.Zid.Assign(Limited(file, section, "sid", 30));
        const std::string address = Limited(file, section, "sipaddr", 254);
        const std::uint32_t ip = ipv4_parse(address);
        // Text without a usable address leaves the record's SipAddress as it was. With an address,
        // a port that is missing or outside 1..65535 becomes 5060, so ":70000" gives 5060 and
        // ":5080" gives 5080.
        if (ip != 0) {
            int port = 0;
            const std::size_t colon = address.find(':');
            if (colon != std::string::npos) parse_int(port, std::string_view(address).substr(colon + 1));
            speaker.SipAddress.Ip = ip;
            speaker.SipAddress.Port = static_cast<std::uint16_t>(port >= 1 && port <= 65535 ? port : 5060);
        }
        speaker.OpenList = ParseUuid(Limited(file, section, "uuid_open", 126));
        speaker.ShortList = ParseUuid(Limited(file, section, "uuid_short", 126));
        speaker.OfflineList = ParseUuid(Limited(file, section, "uuid_offline", 126));
    }
    if (!rewrite) return;
    // Only the pass keys change: every other key stays as the file has it now.
    iniFile.Update([&](platform::IniDocument& current) {
        for (int n = 0; n < total; ++n) {
            const std::string section = SectionName("d%04d", n);
            // The values come from the copy read at the start. A pass that is empty, or still
            // clear because protection failed, is passed over, so the current file keeps what it
            // has there.
            const std::optional<std::string> pass = file.Find(section, "pass");
            if (pass && platform::IsProtectedText(*pass)) current.WriteString(section, "pass", *pass);
        }
        return true;
    });
}

// The number is the position in the file, not the speaker's table index. Group membership is not
// written here; group_cfg_save keeps it in its own file.
void device_cfg_save_one(platform::IniDocument& file, const SpeakerRecord& speaker, int n) {
    const std::string section = SectionName("d%04d", n);
    file.WriteInteger(section, "used", speaker.Used ? 1 : 0);
    file.WriteInteger(section, "enable", speaker.Enable ? 1 : 0);
    file.WriteInteger(section, "sipreg", speaker.SipReg ? 1 : 0);
    file.WriteInteger(section, "voice", speaker.Voice ? 1 : 0);
    file.WriteInteger(section, "bSpkVol", speaker.SpeakerVolumeEnable ? 1 : 0);
    file.WriteInteger(section, "vSpkVol", speaker.SpeakerVolume);
    file.WriteInteger(section, "switch", speaker.SwitchPresent ? 1 : 0);
    file.WriteInteger(section, "sw_onoff", speaker.SwitchExclusive ? 1 : 0);
    file.WriteString(section, "user", speaker.User.View());
    // A password that could not be protected is left as the file has it: never written
    // in the clear.
    if (!speaker.PassProtected.empty() || speaker.PassHa1.Empty()) file.WriteString(section, "pass", speaker.PassProtected);
    file.WriteString(section, "site", wide_to_utf8(speaker.Site));
    file.WriteString(section, "sid", speaker.Zid.View());
    file.WriteString(section, "sipaddr", AddressText(speaker.SipAddress));
    file.WriteString(section, "uuid_open", UuidText(speaker.OpenList));
    file.WriteString(section, "uuid_short", UuidText(speaker.ShortList));
    file.WriteString(section, "uuid_offline", UuidText(speaker.OfflineList));
}

void device_cfg_save(MusicTables& tables, const std::string& path, std::span<const int> indices) {
    platform::IniFile(path).Update([&](platform::IniDocument& file) {
        file.WriteString("info", "charset", "utf-8");
        // Counts written sections separately from the table index, so left-out speakers make no
        // gaps. Of five valid indices with two provisional records, the file gets d0000 to d0002
        // and a total of 3. Older sections beyond the total may remain, but loading stops before
        // them.
        int n = 0;
        int left = 0;
        for (int index : indices) {
            if (index < 0 || index >= kSpeakerCount) break;
            const SpeakerRecord& speaker = tables.Speaker(index);
            // What a single report made is no speaker to keep yet (a stranger's would
            // otherwise come back with every start).
            if (speaker.ProvisionalOrder != 0) {
                ++left;
                continue;
            }
            device_cfg_save_one(file, speaker, n++);
        }
        file.WriteInteger("info", "total", static_cast<std::int32_t>(indices.size()) - left);
        return true;
    });
}

void group_cfg_load(MusicTables& tables, const std::string& path) {
    // The speakers must be loaded before this call: members are found through their records, and
    // an entry whose speaker is unknown is skipped.
    tables.GroupTableInit();
    const platform::IniDocument file = platform::IniFile(path).Read();
    for (int g = 0; g < kGroupCount; ++g) {
        const std::string section = SectionName("group_%04d", g);
        ini_read_utf8_fixed(tables.Group(g).Name, section, "group_name", u"", file);
        int members = file.ReadInteger(section, "total_user", 0);
        members = members < 0 ? 0 : (members > kSpeakerCount ? kSpeakerCount : members);
        for (int k = 0; k < members; ++k) {
            const std::string line = Limited(file, section, SectionName("sid_%04d", k), 127);
            const std::size_t comma = line.find(',');
            // An entry reads "sid,user,site", and just the part before the first comma is used.
            // Lines under eight bytes or without a comma are ignored.
            if (line.size() < 8 || comma == std::string::npos) continue;
            if (SpeakerRecord* speaker = tables.DeviceFindByZid(std::string_view(line).substr(0, comma))) {
                // Adding a bit keeps the other memberships: a speaker in groups 0 and 3 ends with
                // mask 9.
                speaker->GroupMask |= 1u << g;
            }
        }
    }
}

bool group_cfg_save(MusicTables& tables, const std::string& path, int group) {
    // The check also guards the shift by the group number below.
    if (group < 0 || group >= kGroupCount) return false;
    platform::IniFile(path).Update([&](platform::IniDocument& file) {
        const std::string section = SectionName("group_%04d", group);
        ini_write_utf8(section, "group_name", tables.Group(group).Name, file);
        file.WriteInteger(section, "total_user", 0);
        int k = 0;
        for (const SpeakerRecord& speaker : tables.Speakers()) {
            if (!speaker.Used || (speaker.GroupMask & (1u << group)) == 0) continue;
            // The cut counts bytes and may split a UTF-8 character. Loading does not depend on it,
            // since group_cfg_load ignores the site.
            std::string site = wide_to_utf8(speaker.Site).substr(0, 63);
            // The number advances only for written members, so keys run from sid_0000 without
            // gaps, as the loader expects. Entries left from a larger group lie beyond total_user
            // and are not read.
            file.WriteString(section, SectionName("sid_%04d", k++),
                             speaker.Zid.Str() + "," + speaker.User.Str() + "," + site);
        }
        file.WriteInteger(section, "total_user", k);
        return true;
    });
    return true;
}

}  // namespace sonvira
