// build/bin/sonvira, headless, against real SIP peers: the program in a folder of the
// test (its own settings file, cfg files, key store and single-instance lock) on
// 127.0.0.1 and a SIP port the test picks, and sipp or baresip as speakers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "orvanta/registration/peer_support.h"
#include "support/temp_dir.h"

namespace sonvira::peers {

using orvanta::test::FreeUdpPort;
using orvanta::test::LoopbackSipSocket;
using orvanta::test::MessageLines;
using orvanta::test::PeerProcess;
using orvanta::test::ProgramInstalled;
using orvanta::test::WaitUntil;

inline const std::string kBinaryDir = ORVANTA_BINARY_DIR;
inline const std::string kSourceDir = ORVANTA_SOURCE_DIR;
constexpr const char* kSipp = "/usr/bin/sipp";
constexpr const char* kBaresip = "/usr/bin/baresip";

inline std::string ReadFile(const std::string& path) { return testsupport::ReadFileBytes(path); }
inline void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every file of a folder joined (the hourly traffic logs).
inline std::string FolderText(const std::string& folder) {
    std::string text;
    if (!std::filesystem::is_directory(folder)) return text;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) text += ReadFile(entry.path().string());
    return text;
}

// Whether the SIP traffic log holds a received datagram that contains every one of `parts`.
inline bool ReceivedInSipLog(const std::string& log, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    while ((at = log.find("\r\n--- << ", at)) != std::string::npos) {
        const std::size_t end = log.find("\r\n--- ", at + 1);
        const std::string record = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        bool all = true;
        for (const std::string& part : parts) all = all && record.find(part) != std::string::npos;
        if (all) return true;
        at = end == std::string::npos ? log.size() : end;
    }
    return false;
}

// Sets XDG_CONFIG_HOME for the life of the object: the test and the program share the key store.
class ScopedConfigHome {
public:
    explicit ScopedConfigHome(const std::string& folder) {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        previous_ = previous != nullptr ? previous : "";
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (previous_.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
        }
    }

private:
    std::string previous_;
};

// The program in its own folder. Start() waits until it answers an OPTIONS; Stop() ends
// it with SIGTERM, as a service stop does.
class SonviraProgram {
public:
    explicit SonviraProgram(const std::string& root)
        : root_(root), folder_(root + "/program/"), configHome_(root + "/config"), runtime_(root + "/run") {
        std::filesystem::create_directories(folder_);
        std::filesystem::create_directories(configHome_);
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        port_ = FreeUdpPort();
        rtpPort_ = FreeUdpPort();
        WriteFile(folder_ + "sonvira.ini", "[SIP]\nPort=" + std::to_string(port_) + "\n[RTP]\nPort=" +
                                               std::to_string(rtpPort_) + "\n[LogFile]\nsip=1\n");
    }
    ~SonviraProgram() { Stop(); }

    int Port() const { return port_; }
    int RtpPort() const { return rtpPort_; }
    const std::string& Folder() const { return folder_; }
    const std::string& ConfigHome() const { return configHome_; }
    std::string Output() const { return ReadFile(root_ + "/sonvira.out"); }
    std::string SipLog() const { return FolderText(folder_ + "log/sip"); }

    bool Start() { return Spawn() && WaitAnswering(); }
    // Starts the program without waiting for it.
    bool Spawn() {
        // An HTTP port of the system's choice unless the test names one: a port every run
        // shares (8888) would be taken by a run beside it, and the program ends without it.
        const std::string settings = ReadFile(folder_ + "sonvira.ini");
        if (settings.find("[HTTP]") == std::string::npos) WriteFile(folder_ + "sonvira.ini", settings + "[HTTP]\nPort=0\n");
        std::vector<std::string> environment = {"SONVIRA_HOME=" + folder_, "XDG_CONFIG_HOME=" + configHome_,
                                                "XDG_RUNTIME_DIR=" + runtime_};
        std::vector<std::string> argv = {executable_, "--headless"};
        if (windowed_) {
            argv.pop_back();
            environment.push_back("QT_QPA_PLATFORM=offscreen");
        }
        environment.insert(environment.end(), environment_.begin(), environment_.end());
        process_ = std::make_unique<PeerProcess>(argv, root_ + "/sonvira.out", environment);
        return process_->Running();
    }
    // The next starts run the program in its window (on the offscreen platform).
    void SetWindowed(bool windowed) { windowed_ = windowed; }
    // The next starts run this program file in place of the built one.
    void SetExecutable(std::string path) { executable_ = std::move(path); }
    // "NAME=value" entries for the next starts.
    void SetEnvironment(std::vector<std::string> entries) { environment_ = std::move(entries); }

    bool Running() { return process_ && process_->Running(); }
    void Signal(int signal) {
        if (process_) process_->Signal(signal);
    }
    // SIGTERM; the exit code, or -1 when it had to be killed.
    int Stop(int graceMs = 5000) {
        if (!process_) return -1;
        process_->Stop(graceMs);
        return process_->ExitCode();
    }
    // Waits for the program to end by itself; its exit code, or -1 when it had to be killed.
    int WaitExit(int timeoutMs) {
        if (!process_) return -1;
        if (!process_->WaitExit(timeoutMs)) {
            process_->Stop(0);
            return -1;
        }
        return process_->ExitCode();
    }

    // Waits until the program answers an OPTIONS on its SIP port.
    bool WaitAnswering() {
        std::atomic<bool> answered{false};
        LoopbackSipSocket probe([&](const std::string&, int, const std::string& text) {
            if (text.rfind("SIP/2.0 200", 0) == 0) answered = true;
        });
        const std::string request = "OPTIONS sip:127.0.0.1:" + std::to_string(port_) +
                                    " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(probe.Port()) +
                                    ";branch=z9hG4bK-probe\r\nFrom: <sip:probe@127.0.0.1>;tag=probe\r\n"
                                    "To: <sip:probe@127.0.0.1>\r\nCall-ID: probe@127.0.0.1\r\nCSeq: 1 OPTIONS\r\n"
                                    "Content-Length: 0\r\n\r\n";
        for (int attempt = 0; attempt < 40 && !answered; ++attempt) {
            if (!Running()) return false;
            probe.Send("127.0.0.1", request, port_);
            WaitUntil([&] { return answered.load(); }, 250);
        }
        return answered;
    }

private:
    std::string root_;
    std::string folder_;
    std::string configHome_;
    std::string runtime_;
    int port_ = 0;
    int rtpPort_ = 0;
    std::vector<std::string> environment_;
    std::string executable_ = kBinaryDir + "/bin/sonvira";
    bool windowed_ = false;
    std::unique_ptr<PeerProcess> process_;
};

struct SippResult {
    int ExitCode = -1;
    std::string Messages;  // every message sipp sent and received
};

// A sipp speaker. `remotePort` 0: it waits for the server (answering scenarios).
class SippSpeaker {
public:
    // `extra`: more sipp arguments (such as "-set" and a scenario's variable).
    SippSpeaker(const std::string& workFolder, const std::string& scenario, const std::vector<std::string>& csvLines,
                int remotePort, int timeoutS = 10, const std::string& outOfCall = {},
                const std::vector<std::string>& extra = {}) {
        static int run = 0;
        tag_ = workFolder + "/sipp-" + scenario + "-" + std::to_string(++run);
        std::string csv = "SEQUENTIAL\n";
        for (const std::string& line : csvLines) csv += line + "\n";
        WriteFile(tag_ + ".csv", csv);
        port_ = FreeUdpPort();
        std::vector<std::string> argv = {kSipp};
        if (remotePort != 0) argv.push_back("127.0.0.1:" + std::to_string(remotePort));
        for (const std::string& a : {std::string("-sf"), kSourceDir + "/tests/peers/scenarios/" + scenario,
                                     std::string("-inf"), tag_ + ".csv", std::string("-m"), std::string("1"),
                                     std::string("-i"), std::string("127.0.0.1"), std::string("-bind_local"),
                                     std::string("-p"), std::to_string(port_), std::string("-ci"),
                                     std::string("127.0.0.1"), std::string("-cp"), std::to_string(FreeUdpPort()),
                                     std::string("-mi"), std::string("127.0.0.1"), std::string("-mp"),
                                     std::to_string(orvanta::test::FreeSippMediaPort()), std::string("-nostdin"), std::string("-trace_msg"),
                                     std::string("-message_file"), tag_ + ".messages", std::string("-timeout"),
                                     std::to_string(timeoutS) + "s", std::string("-timeout_error")}) {
            argv.push_back(a);
        }
        if (!outOfCall.empty()) {
            argv.push_back("-oocsf");
            argv.push_back(kSourceDir + "/tests/peers/scenarios/" + outOfCall);
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        timeoutS_ = timeoutS;
        process_ = std::make_unique<PeerProcess>(argv, tag_ + ".out");
    }

    int Port() const { return port_; }
    std::string Messages() const { return ReadFile(tag_ + ".messages"); }

    // Waits until sipp has bound its SIP port (the server sends an INVITE once).
    bool WaitListening(int timeoutMs = 5000) {
        return WaitUntil([&] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
            ::close(fd);
            return bound;
        }, timeoutMs, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    }

    SippResult Wait() {
        SippResult result;
        if (!process_->WaitExit((timeoutS_ + 5) * 1000)) return result;
        result.ExitCode = process_->ExitCode();
        result.Messages = Messages() + ReadFile(tag_ + ".out");
        return result;
    }

private:
    std::string tag_;
    int port_ = 0;
    int timeoutS_ = 10;
    std::unique_ptr<PeerProcess> process_;
};

// The value of a header among message lines ("To" -> the text after "To: ").
inline std::string Header(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    }
    return {};
}

inline std::string TagOf(const std::string& value) {
    std::smatch m;
    return std::regex_search(value, m, std::regex(";tag=([^;>\\s]+)")) ? m[1].str() : std::string();
}

// A baresip account folder for a speaker of `user` with `password` at the server's port.
inline std::string BaresipFolder(const std::string& root, int baresipPort, int serverPort, const std::string& user,
                                 const std::string& password) {
    const std::string folder = root + "/baresip-" + user;
    std::filesystem::create_directories(folder);
    std::string config = ReadFile(kSourceDir + "/tests/peers/sonvira_baresip_config");
    config = std::regex_replace(config, std::regex("@PORT@"), std::to_string(baresipPort));
    config = std::regex_replace(config, std::regex("@MODULES@"), "/usr/lib/baresip/modules");
    WriteFile(folder + "/config", config);
    WriteFile(folder + "/accounts", "<sip:" + user + "@127.0.0.1:" + std::to_string(serverPort) + ">;auth_pass=" + password +
                                        ";answermode=auto;regint=600;audio_codecs=pcma;ptime=20\n");
    return folder;
}

}  // namespace sonvira::peers
