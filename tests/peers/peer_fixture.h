// The real program against real SIP peers: build/bin/orvanta started in a program folder
// of the test (its own "Config.a", "history.ini", key store and single-instance lock),
// on 127.0.0.1 and a port the test picks, under the offscreen window platform, with the
// sound server of the test run; and sipp runs against it. Every socket is on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "orvanta/registration/peer_support.h"
#include "orvanta/registration/registration_fixture.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "orvanta/store/store_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvanta::peers {

inline const std::string kBinaryDir = ORVANTA_BINARY_DIR;
inline const std::string kSourceDir = ORVANTA_SOURCE_DIR;
constexpr const char* kSipp = "/usr/bin/sipp";

// Why the peer tests cannot run here, or empty.
inline std::string MissingForPeers() {
    if (std::getenv("ORVANTA_SOUND_SERVER") == nullptr) {
        return "no sound server for the program's sound-card check: run the peer tests through scripts/test.sh";
    }
    if (!test::ProgramInstalled(kBinaryDir + "/bin/orvanta")) return "build/bin/orvanta is not built";
    return {};
}

// Why the tests against sipp cannot run here, or empty.
inline std::string MissingForSipp() {
    const std::string missing = MissingForPeers();
    if (!missing.empty()) return missing;
    if (!test::ProgramInstalled(kSipp)) return "sipp is not installed (Debian package sip-tester)";
    return {};
}

inline std::string ReadFile(const std::string& path) { return testsupport::ReadFileBytes(path); }

// The program in its own folder. Start() waits until it answers a REGISTER; Stop() ends
// it with SIGTERM, as a service stop does.
class OrvantaProgram {
public:
    explicit OrvantaProgram(const std::string& root)
        : root_(root), folder_(root + "/program/"), configHome_(root + "/config"), runtime_(root + "/run") {
        std::filesystem::create_directories(folder_ + "Logs");
        std::filesystem::create_directories(configHome_);
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        // The test writes passwords with the key store the program will read.
        previousConfigHome_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
        int code = -1;
        test::RunProgram({kBinaryDir + "/bin/orvanta-create-config", folder_}, &code,
                         {"ORVANTA_ADMIN_PASSWORD=admin-secret"});
        EXPECT_EQ(code, 0);
        // Port 0: the program takes a free port; Start reads it back.
        Sql("insert into SysParameter values('127.0.0.1', 0)");
        // Reports to files; no time synchronisation (it would ask a server outside).
        test::WriteWholeFile(folder_ + "history.ini", "[SYSTEM]\nLog=1\n[SNTP]\nActive=0\n");
    }
    ~OrvantaProgram() {
        Stop();
        if (mediaSlot_ >= 0) ::close(mediaSlot_);
        if (previousConfigHome_.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", previousConfigHome_.c_str(), 1);
        }
    }
    OrvantaProgram(const OrvantaProgram&) = delete;
    OrvantaProgram& operator=(const OrvantaProgram&) = delete;

    // The program's SIP port, once started.
    int Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    // The sqlite3 shell's answer; it waits for the running program's locks.
    std::string Sql(const std::string& sql) const {
        int code = -1;
        std::string out =
            test::RunProgram({"sqlite3", "-batch", "-noheader", "-cmd", ".timeout 10000", folder_ + "Config.a", sql}, &code);
        EXPECT_EQ(code, 0) << "sqlite3 failed on: " << sql;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Station accounts (CustomerNO, password) with their passwords stored protected.
    void AddStations(const std::vector<std::pair<std::string, std::string>>& accounts, const char* table = "DeviceLists") {
        ConfigDatabase database(folder_);
        DatabaseAccess access(database);
        ASSERT_TRUE(access.IsOpen());
        ASSERT_TRUE(access->Execute("BEGIN"));
        for (const auto& [number, password] : accounts) {
            ASSERT_TRUE(access->Execute(std::string("insert into ") + table +
                                            "(CustomerNO, CustomerPwd, UseState, UserName) values(?, ?, 'true', ?)",
                                        {SqlText(number), SqlText(ProtectSecret(password)), SqlText("Station " + number)}))
                << access->ErrorText();
        }
        ASSERT_TRUE(access->Execute("COMMIT"));
    }

    // Stations with the password "pw-" + account, members of `group` unless it is empty.
    void AddStationGroup(const std::vector<std::string>& numbers, const std::string& group) {
        std::vector<std::pair<std::string, std::string>> accounts;
        std::string members;
        for (const std::string& number : numbers) {
            accounts.emplace_back(number, "pw-" + number);
            members += (members.empty() ? "" : ",") + std::string("('") + group + "','" + number + "')";
        }
        AddStations(accounts);
        if (!group.empty()) Sql("insert into DeviceGroup (GroupID, CustomerNO) values " + members);
    }
    // `count` stations from account `first` on (password "pw-" + account), members of
    // `group`; their account numbers.
    std::vector<std::string> AddGroup(int first, int count, const std::string& group) {
        std::vector<std::string> numbers;
        for (int i = first; i < first + count; ++i) numbers.push_back(std::to_string(i));
        AddStationGroup(numbers, group);
        return numbers;
    }
    // An immediate schedule to a group: prompt, programme and end music, one volume.
    void InsertPlanNow(const std::string& group, const std::string& prompt, const std::string& programme,
                       const std::string& end, int volume) const {
        Sql("insert into PlanNow (PlanName, TargetType, TargetID, PromptMusic, PlanMusic, EndMusic, Volume, "
            "DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime, PlanMusic2, "
            "PlanMusic3) values ('peer test', 0, '" + group + "', '" + prompt + "', '" + programme + "', '" + end +
            "', " + std::to_string(volume) + ", 'false', 0, 0, 0, '', 0, '', '')");
    }
    // The stations registered from 127.0.0.x.
    bool WaitRegistered(std::size_t count) const {
        return test::WaitUntil(
            [&] { return Sql("select count(*) from DeviceLists where HostInfo like '127.0.0.%'") == std::to_string(count); },
            30000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    }

    // Starts the program and waits until it answers a REGISTER.
    bool Start() {
        const std::size_t outputStart = Output().size();
        if (!Spawn()) return false;
        // A start takes about a second; a loaded machine can take many (1,505 media sockets
        // and their threads). One that never says its port is caught here or by ending.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (port_ == 0 && Running() && std::chrono::steady_clock::now() < deadline) {
            port_ = AnnouncedSipPort(outputStart);
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return port_ != 0 && WaitAnswering();
    }

    // Starts the program (standard output and standard error both to Output()) without
    // waiting for it.
    bool Spawn() {
        std::vector<std::string> own = {"ORVANTA_HOME=" + folder_, "XDG_CONFIG_HOME=" + configHome_,
                                        "XDG_RUNTIME_DIR=" + runtime_, "QT_QPA_PLATFORM=offscreen"};
        if (const int base = MediaBasePort(); base != 0) own.push_back("ORVANTA_RTP_BASE_PORT=" + std::to_string(base));
        if (keepAliveMs_ > 0) own.push_back("ORVANTA_KEEPALIVE_MS=" + std::to_string(keepAliveMs_));
        own.insert(own.end(), environment_.begin(), environment_.end());
        const auto replaced = [&own](const std::string& entry) {
            for (const std::string& mine : own) {
                if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0) return true;
            }
            return false;
        };
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!replaced(*e)) env.emplace_back(*e);
        }
        env.insert(env.end(), own.begin(), own.end());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        port_ = 0;
        std::string program = kBinaryDir + "/bin/orvanta";
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string output = root_ + "/orvanta.out";
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }
    // "NAME=value" entries for the next starts, besides (or instead of) the test's own.
    void SetEnvironment(std::vector<std::string> entries) { environment_ = std::move(entries); }

    // The seats' 3,050 media ports start at a base between the peers' port blocks and the
    // kernel's ephemeral range; each copy of the program under test holds a lock on
    // its range, so test runs side by side on one machine never share a port. 0: the
    // program's own base (no range was free).
    int MediaBasePort() {
        if (mediaSlot_ >= 0) return mediaBase_;
        const auto [slot, fd] = testsupport::LockFreeSlot("/tmp/orvanta-test-media-ports-", 5);
        if (fd < 0) return 0;
        mediaSlot_ = fd;
        mediaBase_ = 17000 + slot * 3100;
        return mediaBase_;
    }

    // The port the program says it took for SIP (it lets the system choose a free one).
    int AnnouncedSipPort(std::size_t from) const {
        static const std::string kLine = "SIP signalling on UDP port ";
        const std::string output = Output();
        const std::size_t at = output.find(kLine, from);
        if (at == std::string::npos) return 0;
        return std::atoi(output.c_str() + at + kLine.size());
    }

    // The PBX keep-alive's period for the next Start (0: the program's own 60 s).
    void SetKeepAliveMs(int ms) { keepAliveMs_ = ms; }
    pid_t Pid() const { return pid_; }

    // Reaps the program when it has ended, so its id is never signalled after that.
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }

    // SIGTERM; the exit code, or -1 when it had to be killed.
    int Stop(int graceMs = 10000) {
        if (pid_ <= 0) return exitCode_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return exitCode_ = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Every file of one report kind ("IP_", "Err_", "Evn_") joined.
    std::string Log(const std::string& prefix) const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "Logs")) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) text += ReadFile(entry.path().string());
        }
        return text;
    }
    std::string Output() const { return ReadFile(root_ + "/orvanta.out"); }

private:
    // The program answers a REGISTER with a challenge once its run time has started.
    bool WaitAnswering() {
        std::atomic<bool> answered{false};
        test::LoopbackSipSocket probe([&](const std::string&, int, const std::string& text) {
            if (text.rfind("SIP/2.0 401", 0) == 0) answered = true;
        });
        const std::string request = "REGISTER sip:127.0.0.1:" + std::to_string(port_) +
                                    " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(probe.Port()) +
                                    ";branch=z9hG4bK-probe\r\nFrom: <sip:probe@127.0.0.1>;tag=probe\r\n"
                                    "To: <sip:probe@127.0.0.1>\r\nCall-ID: probe@127.0.0.1\r\nCSeq: 1 REGISTER\r\n"
                                    "Contact: <sip:probe@127.0.0.1:" + std::to_string(probe.Port()) +
                                    ">\r\nContent-Length: 0\r\n\r\n";
        for (int attempt = 0; attempt < 60 && !answered; ++attempt) {
            if (!Running()) return false;
            probe.Send("127.0.0.1", request, port_);
            test::WaitUntil([&] { return answered.load(); }, 500);
        }
        return answered;
    }

    std::string root_;
    std::string folder_;
    std::string configHome_;
    std::string runtime_;
    std::string previousConfigHome_;
    int port_ = 0;
    int mediaSlot_ = -1;
    int mediaBase_ = 0;
    int keepAliveMs_ = 0;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// A REGISTER of `account` from the station at `contact` ("ip:port") to the program at
// `target` ("ip:port"), for 600 s; `name` makes its tag, branch and Call-ID.
inline std::string RegisterRequest(const std::string& target, const std::string& contact, const std::string& account,
                                   const std::string& name, int cseq, const std::string& authorization = "") {
    return "REGISTER sip:" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + contact + ";branch=z9hG4bK-" + name + "-" +
           std::to_string(cseq) + "\r\nFrom: <sip:" + account + "@127.0.0.1>;tag=" + name + "\r\nTo: <sip:" + account +
           "@127.0.0.1>\r\nCall-ID: " + name + "@127.0.0.1\r\nCSeq: " + std::to_string(cseq) +
           " REGISTER\r\nContact: <sip:" + account + "@" + contact + ">\r\n" + authorization +
           "Expires: 600\r\nContent-Length: 0\r\n\r\n";
}

// The Authorization line that answers the challenge `challenge` (a 401) for `account`.
inline std::string DigestAuthorization(const std::string& challenge, const std::string& target,
                                       const std::string& account, const std::string& password) {
    const std::string nonce = test::DigestParam(test::Header(challenge, "WWW-Authenticate"), "nonce");
    const std::string uri = "sip:" + target;
    const std::string response = test::ExpectedResponse(account, "127.0.0.1", password, nonce, uri, "REGISTER");
    return "Authorization: Digest username=\"" + account + "\", realm=\"127.0.0.1\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", response=\"" + response + "\", algorithm=MD5\r\n";
}

struct SippResult {
    int ExitCode = -1;
    std::string Messages;  // every message sipp sent and received
};

// One sipp process against the program: `calls` calls of `scenario` (a file of
// tests/peers/scenarios), `rate` new calls a second, the accounts from `csvLines`.
inline SippResult RunSipp(const std::string& workFolder, const OrvantaProgram& program, const std::string& scenario,
                          const std::vector<std::string>& csvLines, int calls, int rate = 10, int timeoutS = 60) {
    static int run = 0;
    const std::string tag = workFolder + "/sipp" + std::to_string(++run);
    std::string csv = "SEQUENTIAL\n";
    for (const std::string& line : csvLines) csv += line + "\n";
    test::WriteWholeFile(tag + ".csv", csv);
    const std::vector<std::string> argv = {kSipp,
                                           "127.0.0.1:" + std::to_string(program.Port()),
                                           "-sf", kSourceDir + "/tests/peers/scenarios/" + scenario,
                                           "-inf", tag + ".csv",
                                           "-m", std::to_string(calls),
                                           "-l", std::to_string(calls),
                                           "-r", std::to_string(rate),
                                           // sipp takes its own free SIP port and control
                                           // port (it tries on from 8888).
                                           "-i", "127.0.0.1", "-bind_local",
                                           "-ci", "127.0.0.1", "-mi", "127.0.0.1",
                                           "-nostdin", "-trace_msg", "-message_file", tag + ".messages",
                                           "-timeout", std::to_string(timeoutS) + "s", "-timeout_error"};
    test::PeerProcess sipp(argv, tag + ".out");
    SippResult result;
    if (!sipp.WaitExit((timeoutS + 10) * 1000)) return result;
    result.ExitCode = sipp.ExitCode();
    result.Messages = ReadFile(tag + ".messages");
    return result;
}

}  // namespace orvanta::peers
