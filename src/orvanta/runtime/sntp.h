// Time synchronisation: an SNTP client (RFC 4330) and SNTPthread, which checks the
// time-server settings and, when a synchronisation is due, sets the machine's clock from
// the primary server, or from the secondary when the primary fails. It checks once a
// second while a synchronisation is due (failing ones are tried again each second), at
// the second it falls due otherwise, and not at all while the settings ask for none,
// until they change.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/change_notice.h"
#include "platform/clock_setter.h"
#include "platform/thread.h"

namespace orvanta {

class ReportErrorThread;
class ReportEventThread;

// The time-server settings (section [SNTP] of "history.ini").
struct SNTP_SETTINGS {
    std::string Server1;
    std::string Server2;
    std::int32_t Sync = 24;  // hours between synchronisations
    bool Active = true;
    std::string LastSync;    // "yyyy/mm/dd hh:nn:ss" of the last success; empty before
};

// SNTP_SETTINGS shared between the settings page (window thread) and SNTPthread:
// readers take a whole copy under the lock.
class SharedSntpSettings {
public:
    // Raised when LastSync changes (the console shows it); set before other threads use
    // the record.
    void SetLastSyncNotice(platform::ChangeNotice* notice) { lastSyncNotice_ = notice; }
    // Called after every Set (the synchronisation thread looks again); empty: none.
    void SetSettingsListener(std::function<void()> listener);
    SNTP_SETTINGS Get() const;
    // Replaces the four settings; LastSync is kept.
    void Set(const std::string& server1, const std::string& server2, std::int32_t sync, bool active);
    void SetLastSync(const std::string& text);
    std::string GetLastSync() const;

private:
    mutable std::mutex mutex_;
    SNTP_SETTINGS value_;
    std::function<void()> settingsListener_;
    platform::ChangeNotice* lastSyncNotice_ = nullptr;
};

// True when the settings ask for a synchronisation with Server1 at wall time `wallNs`:
// active, a period of an hour or more, a server, and LastSync empty or older than the
// period (compared as text, as stored).
bool SntpSyncDue(const SNTP_SETTINGS& settings, std::int64_t wallNs);
// When to look at the settings again after a look at `wallNs`: the wall time (ns), or -1
// for not until they change. While due: a second later. Otherwise at the second it falls
// due, at most a minute ahead (the moment is worked out in local time; the look itself
// decides).
std::int64_t SntpNextLookNs(const SNTP_SETTINGS& settings, std::int64_t wallNs);

// The beginnings of the error texts of a failed exchange.
inline constexpr std::string_view kNoAnswerText = "No answer from ";
inline constexpr std::string_view kNetworkErrorText = "Network error: ";
inline constexpr std::string_view kClockErrorText = "Could not set the clock: ";

// One SNTP exchange over UDP. Synchronize asks `host`:`port` and, on a valid answer, sets
// the clock through `setter`. Returns false when nothing valid came back within the
// time-out (however many stray datagrams came), the network refused (a socket error or
// an ICMP answer), or the clock could not be set; `error` then says which and why.
// Throws std::runtime_error when the host name does not resolve.
class SntpClient {
public:
    SntpClient(std::string host, int port, int receiveTimeoutMs);
    bool Synchronize(platform::ClockSetter& setter, std::string& error);

private:
    std::string host_;
    int port_;
    int timeoutMs_;
};

class SNTPthread final : public platform::Thread {
public:
    SNTPthread(SharedSntpSettings& settings, platform::ClockSetter& setter);
    ~SNTPthread() override;

    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    void SetEventReport(ReportEventThread* report) { EventReport = report; }
    // The server port (123) and receive time-out (3000 ms); tests use their own.
    void SetServerPort(int port) { serverPort_ = port; }
    void SetReceiveTimeoutMs(int ms) { timeoutMs_ = ms; }

    // True when no attempt was needed or the attempt succeeded.
    bool SyncPrimary();
    bool SyncSecondary();
    // One pass of the loop: primary, then secondary when the primary failed.
    void RunOnce();
    void Stop();

protected:
    void Execute() override;

private:
    bool Sync(bool primary);
    // A failure that repeats every second is reported once, until it changes or a
    // synchronisation succeeds.
    void ReportFailure(const char* function, std::int32_t line, const std::string& message);

    SharedSntpSettings& settings_;
    platform::ClockSetter& setter_;
    platform::AutoResetEvent WakeEvent;
    ReportErrorThread* ErrorReport = nullptr;
    ReportEventThread* EventReport = nullptr;
    int serverPort_ = 123;
    int timeoutMs_ = 3000;
    std::string lastFailure_;
};

}  // namespace orvanta
