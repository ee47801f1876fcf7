// The hourly SIP and RTP traffic logs and their switches ([LogFile] of the settings
// file, re-read while the program runs). SIP records hold every datagram sent and
// received (digest answers masked); RTP records summarise the packet counters of the
// speakers every five seconds.
//
// Each log file is written under its own lock, so records of several threads never
// mix. A file stops taking records at [LogFile] MaxFileMB (a note marks the cut), and
// files older than [LogFile] KeepDays are deleted when a new hour's file begins.
//
// Threads: Sip* from the SIP receive and sender threads (and the STUN client); the
// switches and the RTP summary from the status thread; LoadSwitches at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "sonvira/engine/base/types.h"
#include "sonvira/engine/tables/settings.h"

namespace sonvira {

class MusicTables;

class TrafficLogs {
public:
    TrafficLogs(const ProgramPaths& paths, const platform::Clock& clock);

    // Reads event, sip, rtp and wavfile (a missing key is created with "0"), and the
    // size and age limits.
    void LoadSwitches();
    // Re-reads one switch, in the cycle sip, rtp, wavfile, event.
    void RotateSwitch();
    bool SipOn() const { return sip_.load(); }
    bool RtpOn() const { return rtp_.load(); }
    bool EventOn() const { return event_.load(); }
    bool WavFileOn() const { return wavfile_.load(); }

    void SipSent(const Ipv4Address& peer, std::string_view text);
    void SipReceived(const Ipv4Address& peer, std::string_view text);

    // Every fifth call while the rtp switch is on: the speakers whose counters changed.
    void TrafficCountersShow(MusicTables& tables);

    // "hh:mm:ss.zzzz" of the current local time.
    std::string TimeStamp() const;

private:
    struct LogFile {
        std::mutex Lock;
        std::string Folder;
        const char* Prefix;
        std::string LastName;  // the hour's file last written
    };

    void SipRecord(const char* direction, const Ipv4Address& peer, std::string_view text);
    void Append(LogFile& log, std::string_view record);
    bool ReadSwitch(int which);
    void SweepOldFiles(LogFile& log);

    ProgramPaths paths_;
    const platform::Clock& clock_;
    std::atomic<bool> event_{false};
    std::atomic<bool> sip_{false};
    std::atomic<bool> rtp_{false};
    std::atomic<bool> wavfile_{false};
    std::atomic<std::int64_t> maxFileBytes_{16 * 1024 * 1024};
    std::atomic<int> keepDays_{14};
    int rotation_ = 0;     // status thread only
    int summaryCall_ = 0;  // status thread only
    LogFile sipLog_;
    LogFile rtpLog_;
};

}  // namespace sonvira
