// orvanta-bench-earthquake [rounds] [old alarm files] [breakdown]
//
// The earthquake warning's delay as the stations hear it: from the alarm file's creation
// to the first RTP packet at each of 300 registered sipp stations, with no broadcast
// running and with a running 300-leg broadcast that the warning cuts first; median and
// worst over the stations. The reference, in the same run and on the same stations: a
// live group broadcast from its start (the group page's call) to its first RTP packet at
// each station. The rounds of the three kinds alternate.
//
// With breakdown (1) the event log is written, and each warning's way from the file to
// the first packet is told in steps from its lines: the alarm seen and the cut made, the
// seat found (the cut calls' BYEs sent), the stations looked up and the sound made ready,
// the last INVITE sent, the programme started (every station answered). The log costs
// the seats time of their own: the figures of such a run are not those of a quiet one.
//
// With old alarm files (alarm feeds often never delete theirs) the folder holds that many
// handled files from the start; the program's idle processor time is measured with them
// and, as the reference, once they are deleted.
//
// The run time runs in this process as the window drives it (the live broadcast has no
// outside entry); the stations are one sipp process; their SDP answers send the media to
// one socket here, which tells the legs apart by their source ports. Needs sipp, sox and
// a sound input (bench/earthquake_bench.sh starts a sound server when none runs).
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_config.h"
#include "bench_stats.h"
#include "orvanta/control/console_host.h"
#include "orvanta/control/run_time_control.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/history_settings.h"
#include "platform/process.h"
#include "../tests/peers/loopback_run_time.h"
#include "../tests/support/free_ports.h"

namespace {

using namespace orvanta;
using SteadyClock = std::chrono::steady_clock;
using testsupport::WaitUntil;

constexpr int kStations = 300;
constexpr int kFirstAccount = 41000;
// A leg that was silent this long and sends again has started a new broadcast.
constexpr auto kBurstGap = std::chrono::milliseconds(300);

// The window's side: nothing to show.
class QuietHost final : public ConsoleHost {
public:
    void PostWindowMessage(std::int32_t) override {}
    void ShowInformation(const std::string&) override {}
    void ApplyLanguage() override {}
    void SetQuickSlotCaptions(const std::array<std::string, 12>&) override {}
    void ShowMessage(MessageKind, const std::string& text) override { std::cerr << "message: " << text << "\n"; }
    void SetupSeatGrid(std::int32_t) override {}
    void ShowSntpSettings(const SNTP_SETTINGS&) override {}
    void ShowEarthquakePresence(bool) override {}
    bool RunCountdown(std::int64_t, const std::string&) override { return true; }
    void AddSeatBlockItem(const std::string&) override {}
    void EnableDisplayTimers(bool) override {}
    void SetRegisterTimer(bool, std::int32_t) override {}
    void AutoLogin(const std::string&) override {}
    void ShowLoginPage() override {}
    bool Confirm(const std::string&, const std::string&) override { return true; }
};

// The stations' media: one socket; per leg (source port) when its current run of packets
// began.
class FirstPackets {
public:
    FirstPackets() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int size = 16 * 1024 * 1024;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        thread_ = std::thread([this] { Drain(); });
    }
    ~FirstPackets() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    // Milliseconds from `since` to the start of each leg's run of packets that began at or
    // after it.
    std::vector<double> StartsAfter(SteadyClock::time_point since) const {
        std::lock_guard lock(mutex_);
        std::vector<double> delays;
        for (const auto& [port, leg] : legs_) {
            if (leg.start >= since) delays.push_back(std::chrono::duration<double, std::milli>(leg.start - since).count());
        }
        return delays;
    }

private:
    struct Leg {
        SteadyClock::time_point start;
        SteadyClock::time_point last;
    };
    void Drain() {
        std::array<std::uint8_t, 2048> buffer{};
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            while (::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                              &length) > 0) {
                const auto now = SteadyClock::now();
                std::lock_guard lock(mutex_);
                auto [it, added] = legs_.try_emplace(ntohs(from.sin_port), Leg{now, now});
                if (!added && now - it->second.last > kBurstGap) it->second.start = now;
                it->second.last = now;
                length = sizeof from;
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<int, Leg> legs_;
    std::thread thread_;
};

// Milliseconds since local midnight now, and of an event line's leading "hh:nn:ss.zzz".
double LocalDayMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000.0 + now.tv_nsec / 1e6;
}

std::optional<double> LineDayMs(const std::string& line) {
    int h = 0, m = 0, sec = 0, ms = 0;
    if (line.size() < 12 || std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &sec, &ms) != 4) return std::nullopt;
    return ((h * 60 + m) * 60 + sec) * 1000.0 + ms;
}

// One warning's steps, in ms after the alarm file's creation, from the event log's lines.
struct Steps {
    static constexpr int kCount = 5;
    static constexpr std::array<const char*, kCount> kNames{
        "alarm seen, every seat cut", "seat found (cut calls' BYEs sent)", "stations looked up, sound ready",
        "last INVITE sent", "programme started (all answered)"};
    std::array<double, kCount> At{};
    bool Complete = false;
};

Steps ReadSteps(const std::string& logFolder, double alarmDayMs) {
    std::vector<std::pair<double, std::string>> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logFolder)) {
        if (entry.path().filename().string().rfind("Evn_", 0) != 0) continue;
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            const std::optional<double> at = LineDayMs(line);
            if (at && *at >= alarmDayMs - 1 && *at < alarmDayMs + 10000) lines.emplace_back(*at - alarmDayMs, line);
        }
    }
    // The report writes lines as they come; their times are when they were made.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Steps steps;
    std::string seat;
    int step = 0;
    for (const auto& [at, line] : lines) {
        const bool ours = !seat.empty() && line.find(seat) != std::string::npos;
        if (step == 0 && line.find("Earthquake warning: a new alarm") != std::string::npos) {
            steps.At[step++] = at;
        } else if (step == 1 && line.find("Earthquake warning: broadcast to group") != std::string::npos) {
            const std::size_t on = line.find(" on seat ");
            if (on == std::string::npos) break;
            char tag[32];
            std::snprintf(tag, sizeof tag, "Seat:%04d", std::atoi(line.c_str() + on + 9));
            seat = tag;
            steps.At[step++] = at;
        } else if (step == 2 && ours && line.find("SpeakerConn Timer Start") != std::string::npos) {
            steps.At[step++] = at;
        } else if (step == 3 && ours && line.find("Send SIP:INVITE") != std::string::npos) {
            steps.At[3] = at;
        } else if (step == 3 && ours && line.find("Start Called Wave player.File:") != std::string::npos &&
                   line.find("File:", line.find("Start Called")) + 5 < line.size()) {
            steps.At[4] = at;
            steps.Complete = true;
            break;
        }
    }
    return steps;
}

bool Run(const std::vector<std::string>& argv) {
    platform::ChildProcess child;
    return child.Start(argv, true) && child.WaitForExit(30000) && child.ExitCode() == 0;
}

struct Bench {
    bench::BenchConfigFolder folder;
    std::string program = folder.root + "/program/";
    std::string alarms = folder.root + "/alarm/";
    QuietHost host;
    std::unique_ptr<RunTimeControl> control;
    FirstPackets rtp;
    platform::ChildProcess sipp;
    int alarmCount = 0;
    bool breakdown = false;
    double alarmDayMs = 0;  // the last alarm file's creation

    // Handled at the start: the folder's past.
    bool OldAlarms(int count) {
        std::filesystem::create_directories(alarms);
        for (int n = 0; n < count; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, "old-%06d.xml", n);
            std::ofstream file(alarms + name);
            file << "<alarm/>\n";
            if (!file) return false;
        }
        return true;
    }
    void DeleteOldAlarms() {
        for (const auto& entry : std::filesystem::directory_iterator(alarms)) {
            if (entry.path().filename().string().rfind("old-", 0) == 0) std::filesystem::remove(entry.path());
        }
    }
    // The process's processor time over `seconds` with nothing to do, in % of one core.
    double IdleCpuPercent(int seconds) {
        WaitUntil([&] { return AllIdle(); }, 30000);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto cpu = [] {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double before = cpu();
        const auto start = SteadyClock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        return 100.0 * (cpu() - before) / wall;
    }

    bool Prepare() {
        DatabaseAccess access(*folder.database);
        if (!access.IsOpen() || !access->Execute("insert into SysParameter values('127.0.0.1', 0)")) return false;
        access->Execute("BEGIN");
        for (int n = kFirstAccount; n < kFirstAccount + kStations; ++n) {
            const std::string account = std::to_string(n);
            access->Execute("insert into DeviceLists(CustomerNO, CustomerPwd, UseState, UserName) values(?, ?, 'true', ?)",
                            {SqlText(account), SqlText(ProtectSecret("pw-" + account)), SqlText("Bench " + account)});
            access->Execute("insert into DeviceGroup (GroupID, CustomerNO) values ('01', ?)", {SqlText(account)});
        }
        access->Execute("COMMIT");
        std::filesystem::create_directories(program + "Music");
        std::filesystem::create_directories(program + "Logs");
        std::filesystem::create_directories(alarms);
        ::chmod(alarms.c_str(), 0755);
        // Each a second long, not in the player's format: the broadcast converts them.
        for (const auto& [name, hz] : {std::pair{"alarm.wav", "900"}, std::pair{"prompt.wav", "700"}}) {
            if (!Run(peers::ToneCommand(program + "Music/" + name, "1", hz))) return false;
        }
        std::ofstream(program + "history.ini") << "[SNTP]\nActive=0\n";
        platform::IniFile history = HistoryFile(program);
        EARTHQUAKE_WARNING warning;
        warning.Path = alarms;
        warning.AlarmFile = program + "Music/alarm.wav";
        warning.GroupID = "01";
        warning.Active = true;
        warning.Day1 = warning.Day2 = warning.Day3 = warning.Day4 = warning.Day5 = warning.Day6 = warning.Day7 = true;
        warning.OnTime = "00:00:00";
        warning.OffTime = "23:59:59";
        return WriteEarthquakeSettings(history, warning);
    }

    bool Start() {
        control = std::make_unique<RunTimeControl>(peers::LoopbackRunTimeOptions(program));
        if (control->FormCreate(host, {}) != CreationEnd::Completed) return false;
        control->OnRuntimeStart(host);
        if (breakdown) control->Parts().Options.SetLogSwitch(true);

        std::string csv = "SEQUENTIAL\n";
        for (int n = kFirstAccount; n < kFirstAccount + kStations; ++n) {
            csv += std::to_string(n) + ";pw-" + std::to_string(n) + ";3600\n";
        }
        std::ofstream(folder.root + "/stations.csv") << csv;
        const std::string scenarios = std::string(ORVANTA_SOURCE_DIR) + "/tests/peers/scenarios/";
        const std::string count = std::to_string(kStations);
        const std::string sipPort = std::to_string(testsupport::FreeUdpPort());
        const std::string controlPort = std::to_string(testsupport::FreeUdpPort());
        const std::string mediaPort = std::to_string(testsupport::FreeSippMediaPort());
        sipp.Start({"sipp", "127.0.0.1:" + std::to_string(control->Parts().Routing.GetSipUdpPort()), "-sf", scenarios + "register_stay.xml",
                    "-oocsf", scenarios + "station_answer.xml", "-inf", folder.root + "/stations.csv", "-m", count, "-l",
                    count, "-r", "100", "-i", "127.0.0.1", "-bind_local", "-p", sipPort, "-ci", "127.0.0.1", "-cp",
                    controlPort, "-mi", "127.0.0.1", "-mp", mediaPort, "-buff_size", "8388608", "-nostdin", "-set",
                    "rtp_port", std::to_string(rtp.Port()), "-timeout", "600s"},
                   true);
        return WaitUntil(
            [&] {
                DatabaseAccess access(*folder.database);
                std::vector<SqlRow> rows;
                return access->Query("select count(*) from DeviceLists where HostInfo = '127.0.0.1'", {}, rows) &&
                       !rows.empty() && ColumnText(rows[0], 0) == count;
            },
            60000);
    }
    ~Bench() {
        sipp.Kill();
        if (control) control->StopRunTime(host, false);
    }

    bool AllIdle() {
        for (std::int32_t s = 0; s < control->Parts().Seats.Count(); ++s) {
            CallSession* seat = control->Parts().Seats.Get(s);
            if (seat != nullptr && !seat->IsIdle(kStations)) return false;
        }
        return !control->GetEarthquakeBroadcasting();
    }
    // Every station's first packet of the broadcast that began at `since`.
    std::vector<double> Arrivals(SteadyClock::time_point since) {
        WaitUntil([&] { return rtp.StartsAfter(since).size() >= kStations; }, 15000);
        return rtp.StartsAfter(since);
    }
    // Once it is over, the seats idle and the stations' legs quiet for a new run.
    void Settle() {
        WaitUntil([&] { return AllIdle(); }, 30000);
        std::this_thread::sleep_for(kBurstGap * 2);
    }

    std::vector<double> LiveStart(const std::string& prompt) {
        LiveBroadcasts::LiveBroadcastRequest request;
        request.TargetType = 1;
        request.TargetIds = "01";
        request.PromptMusic = prompt;
        request.BeepTone = false;
        request.Volume = -1;
        const auto since = SteadyClock::now();
        if (control->Parts().Live.StartLiveBroadcast(request) != LiveBroadcasts::LiveStart::Started) return {};
        return Arrivals(since);
    }
    std::vector<double> Alarm() {
        const auto since = SteadyClock::now();
        alarmDayMs = LocalDayMs();
        std::ofstream(alarms + "eew-" + std::to_string(++alarmCount) + ".xml") << "<alarm/>\n";
        return Arrivals(since);
    }

    // The reference: a live group broadcast with a prompt, to its first packets.
    std::vector<double> Reference() {
        std::vector<double> delays = LiveStart(program + "Music/prompt.wav");
        control->Parts().Live.StopLiveBroadcast(1, "01");
        Settle();
        return delays;
    }
    std::vector<double> WarningAlone() {
        std::vector<double> delays = Alarm();
        Settle();
        PrintSteps(delays);
        return delays;
    }
    // The warning's steps from the event log, with the first packet's median.
    void PrintSteps(const std::vector<double>& delays) const {
        if (!breakdown) return;
        const Steps steps = ReadSteps(program + "Logs", alarmDayMs);
        std::ostringstream text;
        text << "  steps in ms after the file:";
        text.setf(std::ios::fixed);
        text.precision(0);
        for (int n = 0; n < Steps::kCount; ++n) text << " " << Steps::kNames[n] << " " << steps.At[n] << ";";
        text << " first RTP (median) " << bench::Summarise(delays).Median << (steps.Complete ? "" : " (steps missing)");
        std::printf("%s\n", text.str().c_str());
    }
    // A live broadcast of the sound input on the air to the 300 stations, then the alarm.
    std::vector<double> WarningWithCut() {
        if (LiveStart("").size() < kStations) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> delays = Alarm();
        Settle();
        PrintSteps(delays);
        return delays;
    }
};

void Print(const char* label, const std::vector<double>& delays) {
    const bench::Distribution d = bench::Summarise(delays);
    std::printf("  %-44s %3zu stations  median %7.1f ms  worst %7.1f ms\n", label, delays.size(), d.Median, d.Worst);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int oldFiles = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    constexpr int kIdleSeconds = 20;
    // The goals, every station: nothing running, and a 300-leg broadcast cut first.
    constexpr double kGoalAloneMs = 350;
    constexpr double kGoalCutMs = 700;
    Bench bench;
    bench.breakdown = argc > 3 && std::atoi(argv[3]) != 0;
    if (!bench.Prepare() || !bench.OldAlarms(oldFiles) || !bench.Start()) {
        std::cerr << "orvanta-bench-earthquake: the run time or the stations did not start\n";
        return 1;
    }
    double idleWithFiles = 0;
    if (oldFiles > 0) idleWithFiles = bench.IdleCpuPercent(kIdleSeconds);
    std::vector<double> reference, alone, cut;
    for (int r = 1; r <= rounds; ++r) {
        std::printf("round %d\n", r);
        const std::vector<double> ref = bench.Reference();
        const std::vector<double> a = bench.WarningAlone();
        const std::vector<double> c = bench.WarningWithCut();
        Print("live broadcast start to first RTP (reference)", ref);
        Print("alarm file to first RTP, nothing running", a);
        Print("alarm file to first RTP, 300 legs cut first", c);
        reference.insert(reference.end(), ref.begin(), ref.end());
        alone.insert(alone.end(), a.begin(), a.end());
        cut.insert(cut.end(), c.begin(), c.end());
    }
    const bench::Distribution ref = bench::Summarise(reference);
    const bench::Distribution a = bench::Summarise(alone);
    const bench::Distribution c = bench::Summarise(cut);
    std::printf("all rounds (%d)\n", rounds);
    Print("live broadcast start to first RTP (reference)", reference);
    Print("alarm file to first RTP, nothing running", alone);
    Print("alarm file to first RTP, 300 legs cut first", cut);
    std::printf("ratio to the reference: nothing running %.2f (median) %.2f (worst); cut first %.2f (median) %.2f (worst)\n",
                a.Median / ref.Median, a.Worst / ref.Worst, c.Median / ref.Median, c.Worst / ref.Worst);
    std::printf("goal, every station within %.0f ms of the file with nothing running, %.0f ms with a cut: %s\n",
                kGoalAloneMs, kGoalCutMs,
                a.Worst < kGoalAloneMs && c.Worst < kGoalCutMs && alone.size() == cut.size() ? "met" : "NOT met");
    if (oldFiles > 0) {
        bench.DeleteOldAlarms();
        const double idleEmpty = bench.IdleCpuPercent(kIdleSeconds);
        std::printf("idle processor time over %d s: %.2f %% of a core with %d old alarm files, %.2f %% with none "
                    "(reference)\n",
                    kIdleSeconds, idleWithFiles, oldFiles, idleEmpty);
        std::printf("goal, idle under 1 %% of a core with %d old alarm files: %s\n", oldFiles,
                    idleWithFiles < 1.0 ? "met" : "NOT met");
    }
    return 0;
}
