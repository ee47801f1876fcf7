// registrations.ini.
#include "sonvira/engine/tables/registration_file.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"

namespace sonvira {
namespace {

constexpr const char* kHead = "registrations";
constexpr int kVersion = 1;
// No report or registration lasts longer (a report's six digits of seconds).
constexpr LocalFileTime kLongestHold = 999999 * kFileTimeSecond;

std::string SectionName(int n) {
    char name[16];
    format_into(name, sizeof name, "r%04d", n);
    return name;
}

// The password's fingerprint: of its protected form, which changes whenever the
// password is set again. Empty for a speaker without a password (or one whose password
// could not be protected: its registration is then not kept).
std::string PasswordFingerprint(const SpeakerRecord& speaker) {
    return speaker.PassProtected.empty() ? std::string() : md5_hex("sonvira-kept:" + speaker.PassProtected);
}

std::optional<LocalFileTime> ReadTime(const platform::IniDocument& file, const std::string& section, const char* key) {
    const std::string text = file.ReadString(section, key, "");
    LocalFileTime value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0) return std::nullopt;
    return value;
}

// "a.b.c.d:port"; the zero address when the text is no usable address.
Ipv4Address ReadAddress(const platform::IniDocument& file, const std::string& section, const char* key) {
    const std::string text = file.ReadString(section, key, "").substr(0, 64);
    const std::size_t colon = text.find(':');
    int port = 0;
    if (colon == std::string::npos) return {};
    parse_int(port, std::string_view(text).substr(colon + 1));
    Ipv4Address address;
    address.Ip = ipv4_parse(text);
    address.Port = port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    return address.Usable() ? address : Ipv4Address{};
}

void WriteTime(platform::IniDocument& file, const std::string& section, const char* key, LocalFileTime value) {
    file.WriteString(section, key, std::to_string(value));
}

void WriteSpeaker(platform::IniDocument& file, const std::string& section, const SpeakerRecord& speaker, bool registered) {
    file.WriteString(section, "sid", speaker.Zid.View());
    file.WriteString(section, "user", speaker.User.View());
    file.WriteString(section, "pass", registered ? PasswordFingerprint(speaker) : std::string());
    file.WriteString(section, "uri", speaker.Uri.View());
    file.WriteString(section, "contact", speaker.LocalContact.View());
    file.WriteString(section, "via", speaker.ViaSentBy.View());
    ini_write_utf8(section, "site", speaker.Site, file);
    file.WriteString(section, "sipaddr", AddressText(speaker.SipAddress));
    file.WriteString(section, "rtpaddr", AddressText(speaker.RtpAddress));
    file.WriteString(section, "regaddr", registered ? AddressText(speaker.RegisteredAddress) : std::string());
    WriteTime(file, section, "reguntil", registered ? speaker.RegisteredUntil : 0);
    WriteTime(file, section, "expiry", speaker.ExpiryTime);
    file.WriteInteger(section, "expires", speaker.ExpirySeconds);
    file.WriteInteger(section, "sipreg", speaker.SipReg ? 1 : 0);
    file.WriteInteger(section, "free", speaker.Free ? 1 : 0);
    file.WriteInteger(section, "voice", speaker.Voice ? 1 : 0);
    file.WriteInteger(section, "switch", speaker.SwitchPresent ? 1 : 0);
}

// The whole file or nothing: a temporary file in the same folder, flushed, then renamed.
bool WriteReplacing(const std::string& path, const std::string& content) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = platform::WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// The record a kept entry belongs to: the used one with its zID (or, without one, its
// account); a speaker without a password that is in no file gets a new record. None
// when the entry no longer fits: a speaker with a password needs its live registration
// for the same account and password; one without, a report that still holds.
SpeakerRecord* RecordOf(MusicTables& tables, const platform::IniDocument& file, const std::string& section,
                        bool& registered, bool reported) {
    const std::string zid = file.ReadString(section, "sid", "").substr(0, FixedText<32>::kCapacity);
    const std::string user = file.ReadString(section, "user", "").substr(0, FixedText<32>::kCapacity);
    const std::string fingerprint = file.ReadString(section, "pass", "");
    SpeakerRecord* speaker = !zid.empty() ? tables.DeviceFindByZid(zid) : tables.DeviceFindByUriUser(user);
    if (speaker != nullptr && speaker->HasPassword()) {
        registered = registered && !fingerprint.empty() && speaker->User == user &&
                     PasswordFingerprint(*speaker) == fingerprint;
        return registered ? speaker : nullptr;
    }
    registered = false;
    if (!reported || !fingerprint.empty()) return nullptr;
    if (speaker != nullptr || zid.size() < 5) return speaker;
    speaker = tables.DeviceAlloc();
    if (speaker == nullptr) return nullptr;
    speaker->Used = true;
    tables.DeviceSetEnable(*speaker, true);
    speaker->Zid.Assign(zid);
    return speaker;
}

}  // namespace

bool registrations_save(const MusicTables& tables, const std::string& path) {
    const LocalFileTime now = LocalFileTimeNow(tables.Clock());
    platform::IniDocument file;
    file.WriteInteger(kHead, "version", kVersion);
    WriteTime(file, kHead, "written", now);
    int n = 0;
    for (const SpeakerRecord& speaker : tables.Speakers()) {
        // What a single report made is no speaker to keep yet.
        if (!speaker.Used || speaker.ProvisionalOrder != 0 || (speaker.Zid.Empty() && speaker.User.Empty())) continue;
        const bool registered = speaker.HasPassword() && speaker.RegisteredUntil > now;
        if (!registered && speaker.ExpiryTime <= now) continue;
        if (!speaker.SipAddress.Usable()) continue;
        WriteSpeaker(file, SectionName(n++), speaker, registered);
    }
    if (n == 0) {
        ::unlink(path.c_str());
        return true;
    }
    file.WriteInteger(kHead, "total", n);
    return WriteReplacing(path, file.Serialize());
}

int registrations_restore(MusicTables& tables, const std::string& path) {
    if (!platform::IniFile(path).Exists()) return 0;
    const platform::IniDocument file = platform::IniFile(path).Read();
    ::unlink(path.c_str());
    const LocalFileTime now = LocalFileTimeNow(tables.Clock());
    const std::optional<LocalFileTime> written = ReadTime(file, kHead, "written");
    // Another form, or written "later" than now (the clock was set back): none of its
    // times can be trusted.
    if (file.ReadInteger(kHead, "version", 0) != kVersion || !written || *written > now) return 0;
    const int total = std::clamp(file.ReadInteger(kHead, "total", 0), 0, kSpeakerCount);
    int restored = 0;
    for (int n = 0; n < total; ++n) {
        const std::string section = SectionName(n);
        const std::optional<LocalFileTime> expiry = ReadTime(file, section, "expiry");
        const std::optional<LocalFileTime> until = ReadTime(file, section, "reguntil");
        const Ipv4Address sipAddress = ReadAddress(file, section, "sipaddr");
        const Ipv4Address registeredAddress = ReadAddress(file, section, "regaddr");
        if (!expiry || !until || !sipAddress.Usable() || *expiry > *written + kLongestHold ||
            *until > *written + kLongestHold) {
            continue;
        }
        // What expired while the program was away stays expired.
        bool registered = *until > now && registeredAddress.Usable();
        SpeakerRecord* speaker = RecordOf(tables, file, section, registered, *expiry > now);
        if (speaker == nullptr) continue;
        speaker->Uri.Assign(file.ReadString(section, "uri", "").substr(0, 255));
        speaker->LocalContact.Assign(file.ReadString(section, "contact", "").substr(0, 255));
        speaker->ViaSentBy.Assign(file.ReadString(section, "via", "").substr(0, 255));
        const WideString site = speaker->Site;
        ini_read_utf8_fixed(speaker->Site, section, "site", site, file);
        if (!speaker->HasPassword()) speaker->User.Assign(file.ReadString(section, "user", "").substr(0, 31));
        speaker->SipAddress = sipAddress;
        speaker->RtpAddress = ReadAddress(file, section, "rtpaddr");
        speaker->RegisteredAddress = registered ? registeredAddress : Ipv4Address{};
        speaker->RegisteredUntil = registered ? *until : 0;
        speaker->ExpiryTime = *expiry;
        speaker->ExpirySeconds = file.ReadInteger(section, "expires", 0);
        speaker->SipReg = file.ReadInteger(section, "sipreg", 0) != 0;
        speaker->Free = file.ReadInteger(section, "free", 0) != 0;
        speaker->Voice = file.ReadInteger(section, "voice", 1) != 0;
        speaker->SwitchPresent = file.ReadInteger(section, "switch", 0) != 0;
        speaker->ProvisionalOrder = 0;
        speaker->Alive = *expiry > now;
        if (speaker->Alive) tables.DeviceOnlineLine(*speaker);
        tables.View().SpeakerRowChanged(speaker->Index);
        ++restored;
    }
    return restored;
}

}  // namespace sonvira
