/*
 * Writes the SIP traffic and the RTP counters to hourly text files, each kind only while its
 * switch from the settings file is on. SipSent, SipReceived and TrafficCountersShow format a
 * record and hand it to Append, which picks the file by the current hour, applies the size limit
 * and, when the file name changes, removes old files. Switches and limits are atomics or loaded as
 * such, so they can change while other threads log; each log file has its own lock.
 */
#include "sonvira/engine/sip/traffic_log.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/digest_mask.h"
#include "platform/ini_file.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {
namespace {

// The order is shared with the targets array in ReadSwitch, and kRotation holds indices into it;
// all three have to change together.
constexpr const char* kSwitchKeys[] = {"event", "sip", "rtp", "wavfile"};
// The rotation re-reads sip, rtp, wavfile, event.
constexpr int kRotation[] = {1, 2, 3, 0};

bool WriteAll(int fd, std::string_view bytes) {
    // write may take only part of the bytes, so the loop goes on with the rest. An interrupted
    // call is repeated; any other error, or a write of 0 bytes, gives up.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

TrafficLogs::TrafficLogs(const ProgramPaths& paths, const platform::Clock& clock) : paths_(paths), clock_(clock) {
    sipLog_.Folder = paths.SipLogFolder;
    sipLog_.Prefix = "sip";
    rtpLog_.Folder = paths.RtpLogFolder;
    rtpLog_.Prefix = "rtp";
}

bool TrafficLogs::ReadSwitch(int which) {
    platform::IniFile file(paths_.SettingsFile);
    int value = 0;
    parse_int(value, ini_get_string(file, "LogFile", kSwitchKeys[which], "0", 30));
    // Only the value 1 turns a switch on. A missing key reads as "0" and is off.
    const bool on = value == 1;
    std::atomic<bool>* targets[] = {&event_, &sip_, &rtp_, &wavfile_};
    targets[which]->store(on);
    return on;
}

void TrafficLogs::LoadSwitches() {
    for (int which = 0; which < 4; ++which) ReadSwitch(which);
    platform::IniFile file(paths_.SettingsFile);
    int megabytes = 16;
    parse_int(megabytes, ini_get_string(file, "LogFile", "MaxFileMB", "16", 30));
    // Anything below 1 MB is raised to 1. The cast comes before the multiplication because 2048
    // MB, 2147483648 bytes, no longer fits an int.
    maxFileBytes_ = static_cast<std::int64_t>(megabytes < 1 ? 1 : megabytes) * 1024 * 1024;
    int days = 14;
    parse_int(days, ini_get_string(file, "LogFile", "KeepDays", "14", 30));
    // 0 days means old files are kept, as SweepOldFiles then returns at once; negative values are
    // treated the same.
    keepDays_ = days < 0 ? 0 : days;
    rotation_ = 0;
}

void TrafficLogs::RotateSwitch() {
    // One switch is read per call, so a change in the settings file is picked up within four
    // calls.
    ReadSwitch(kRotation[rotation_]);
    rotation_ = (rotation_ + 1) % 4;
}

std::string TrafficLogs::TimeStamp() const {
    const platform::LocalDateTime t = clock_.LocalNow();
    char text[32];
    format_into(text, sizeof text, "%02u:%02u:%02u.%04u", static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                static_cast<unsigned>(t.second), static_cast<unsigned>(t.millisecond));
    return text;
}

void TrafficLogs::SipSent(const Ipv4Address& peer, std::string_view text) { SipRecord(">>", peer, text); }
void TrafficLogs::SipReceived(const Ipv4Address& peer, std::string_view text) { SipRecord("<<", peer, text); }

void TrafficLogs::SipRecord(const char* direction, const Ipv4Address& peer, std::string_view text) {
    if (!sip_.load()) return;
    std::string record = "\r\n--- ";
    record += direction;
    record += " " + AddressText(peer) + " --- " + TimeStamp() + "\r\n";
    // The digest responses are masked before the text reaches the file.
    record += platform::MaskDigestResponses(text);
    record += "\r\n";
    Append(sipLog_, record);
}

void TrafficLogs::TrafficCountersShow(MusicTables& tables) {
    if (!rtp_.load()) return;
    // Writes a summary on one call in five. Calls made while the rtp switch is off do not count.
    summaryCall_ = (summaryCall_ + 1) % 5;
    if (summaryCall_ != 0) return;
    std::string lines;
    {
        std::lock_guard lock(tables.Mutex());
        for (SpeakerRecord& speaker : tables.Speakers()) {
            if (!speaker.Used || !speaker.Enable) continue;
            // Speakers whose counters have not moved since the last summary are left out, and if
            // that leaves no lines, nothing is written.
            if (speaker.RtpSent == speaker.RtpSentLogged && speaker.RtpReceived == speaker.RtpReceivedLogged) continue;
            speaker.RtpSentLogged = speaker.RtpSent;
            speaker.RtpReceivedLogged = speaker.RtpReceived;
            char line[128];
            format_into(line, sizeof line, "[%s]rx=%d,tx=%d.\r\n", speaker.Zid.CStr(), static_cast<int>(speaker.RtpReceived),
                        static_cast<int>(speaker.RtpSent));
            lines += line;
        }
    }
    if (lines.empty()) return;
    // The table lock is already released here, so slow file access does not hold up the users of
    // the tables.
    Append(rtpLog_, "\r\n---  " + TimeStamp() + " --- \r\n" + lines + "\r\n");
}

void TrafficLogs::Append(LogFile& log, std::string_view record) {
    if (record.empty()) return;
    const platform::LocalDateTime t = clock_.LocalNow();
    char name[64];
    // The name changes with the local hour: records from 15:00 to 15:59 go to a file ending in
    // "_1500.txt".
    format_into(name, sizeof name, "%s_%04d_%02d%02d_%02d00.txt", log.Prefix, t.year, t.month, t.day, t.hour);
    std::lock_guard lock(log.Lock);
    // A new name means a new hour or the first record since the start, so the folder is swept once
    // per file and not once per record.
    if (log.LastName != name) {
        log.LastName = name;
        SweepOldFiles(log);
    }
    // The name is joined on directly, so Folder has to end with a separator.
    const std::string path = log.Folder + name;
    // O_APPEND puts each write at the end of the file, and O_NOFOLLOW makes the open fail if the
    // name is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) return;
    struct stat st {};
    const std::int64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    const std::int64_t limit = maxFileBytes_.load();
    if (size < limit) {
        // A record that ends exactly at the limit still fits. With a limit of 1048576 bytes and a
        // file of 1048500, one of 76 bytes is written and one of 77 is not.
        if (size + static_cast<std::int64_t>(record.size()) > limit) {
            WriteAll(fd, "\r\n--- log file limit reached; further records of this hour are dropped ---\r\n");
        } else if (WriteAll(fd, record) && record.back() != '\n') {
            WriteAll(fd, "\r\n");
        }
    }
    ::close(fd);
}

void TrafficLogs::SweepOldFiles(LogFile& log) {
    const int days = keepDays_.load();
    if (days <= 0) return;
    DIR* folder = ::opendir(log.Folder.c_str());
    if (folder == nullptr) return;
    const std::string prefix = std::string(log.Prefix) + "_";
    // The age limit in seconds: 14 days are 1209600 seconds before now.
    const std::int64_t cutoff = clock_.WallNs() / 1000000000 - static_cast<std::int64_t>(days) * 86400;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Only names such as "sip_....txt" qualify, so other files in the folder stay. The length
        // test keeps size() - 4 from wrapping around.
        if (name.rfind(prefix, 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
        const std::string path = log.Folder + name;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link or a folder with a matching name is
        // not a regular file and is left alone.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < cutoff) ::unlink(path.c_str());
    }
    ::closedir(folder);
}

}  // namespace sonvira
