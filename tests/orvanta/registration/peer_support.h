// For the tests against real SIP programs: a UDP socket on 127.0.0.1 that stands in for
// the system's signalling socket (it carries what the sessions send and hands back what
// arrives), a free port, and the start and stop of a peer process by its id. Both hold
// every answer they (or a sipp they ran with -trace_msg) received against its request
// (support/sip_answer_check.h): a mismatch fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/free_ports.h"
#include "support/sip_answer_check.h"

extern char** environ;

namespace orvanta::test {

inline bool ProgramInstalled(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

using testsupport::FreeLoopbackPort;
using testsupport::FreeSippMediaPort;
using testsupport::FreeTcpPort;
using testsupport::FreeUdpPort;
using testsupport::TestPortBlock;
using testsupport::WaitUntil;

// Fails the running test with the first few answer mismatches of one SIP side, and
// with how many more there were.
class AnswerMismatches {
public:
    explicit AnswerMismatches(std::string side) : side_(std::move(side)) {}
    ~AnswerMismatches() {
        if (count_ > kShown) ADD_FAILURE() << side_ << ": " << count_ - kShown << " more answers did not match their requests";
    }
    void Add(const std::string& mismatch) {
        if (mismatch.empty()) return;
        if (++count_ <= kShown) ADD_FAILURE() << side_ << ": " << mismatch;
    }

private:
    static constexpr int kShown = 3;
    std::string side_;
    std::atomic<int> count_{0};
};

// One UDP socket bound to 127.0.0.1 with a receive thread. Sends only to 127.0.0.0/8.
class LoopbackSipSocket {
public:
    using Handler = std::function<void(const std::string& ip, int port, const std::string& text)>;

    explicit LoopbackSipSocket(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot bind a UDP socket on 127.0.0.1";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Receive(); });
    }
    ~LoopbackSipSocket() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackSipSocket(const LoopbackSipSocket&) = delete;
    LoopbackSipSocket& operator=(const LoopbackSipSocket&) = delete;

    int Port() const { return port_; }

    void Send(const std::string& ip, const std::string& text, int port) {
        in_addr target{};
        if (::inet_pton(AF_INET, ip.c_str(), &target) != 1 || (ntohl(target.s_addr) >> 24) != 127) {
            ADD_FAILURE() << "a test may send only to 127.0.0.0/8, not to " << ip;
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = target;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        answers_.Sent(text);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

private:
    void Receive() {
        char buffer[2049];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer, 2048, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0 || n > 2048) continue;
            char ip[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            std::string text(buffer, static_cast<std::size_t>(n));
            mismatches_.Add(answers_.Received(text));
            handler_(ip, ntohs(from.sin_port), text);
        }
    }

    Handler handler_;
    testsupport::SipAnswerCheck answers_;
    AnswerMismatches mismatches_{"a SIP socket of the test on 127.0.0.1"};
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A started program; its standard output and error go to `logFile`. Each "NAME=value"
// of `environment` replaces that variable of this process's environment for it.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& argv, const std::string& logFile,
                const std::vector<std::string>& environment = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const std::string& own : environment) {
                replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
            }
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // A sipp that traces its messages has its answers checked once it has ended.
        const bool sipp = argv[0].size() >= 4 && argv[0].compare(argv[0].size() - 4, 4, "sipp") == 0;
        const auto traced = std::find(argv.begin(), argv.end(), "-trace_msg") != argv.end();
        const auto file = std::find(argv.begin(), argv.end(), "-message_file");
        if (sipp && traced && file != argv.end() && file + 1 != argv.end()) sippTrace_ = *(file + 1);
    }
    ~PeerProcess() {
        Stop();
        if (sippTrace_.empty()) return;
        AnswerMismatches mismatches("sipp (" + sippTrace_ + ")");
        for (const std::string& mismatch : testsupport::SippTraceAnswerMismatches(ReadTrace(sippTrace_))) {
            mismatches.Add(mismatch);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }

    // SIGTERM, then SIGKILL when it has not ended within `graceMs`; waits for it.
    void Stop(int graceMs = 5000) {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Running()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exitStatus_ = status;
        pid_ = -1;
    }

    // Waits for the program to end by itself; false when it still runs at the deadline.
    bool WaitExit(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Running()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int ExitCode() const { return WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1; }
    // Sends a signal while the program runs.
    void Signal(int signal) {
        if (Running()) ::kill(pid_, signal);
    }

private:
    static std::string ReadTrace(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    pid_t pid_ = -1;
    int exitStatus_ = 0;
    std::string sippTrace_;
};

// The lines of the first message in a sipp trace, from `from` on, whose first line
// starts with `startLine`, up to the empty line behind its header.
inline std::vector<std::string> MessageLines(const std::string& trace, const std::string& startLine, std::size_t from = 0) {
    std::vector<std::string> lines;
    const std::size_t start = trace.find(startLine, from);
    if (start == std::string::npos) return lines;
    std::size_t pos = start;
    while (pos < trace.size()) {
        std::size_t end = trace.find('\n', pos);
        if (end == std::string::npos) end = trace.size();
        std::string line = trace.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

}  // namespace orvanta::test
