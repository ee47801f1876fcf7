// Callers of build/bin/orvanta for the tests against real peers: a sipp process running a
// scenario of tests/peers/scenarios whose @NAME@ places the test fills in, from a loopback
// address and port of the test, and what it received.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "peer_fixture.h"

namespace orvanta::peers {

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A scenario of tests/peers/scenarios with its @NAME@ places filled in.
inline std::string Scenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = ReadFile(kSourceDir + "/tests/peers/scenarios/" + name);
    for (const auto& [key, value] : values) text = ReplaceAll(text, key, value);
    return text;
}

// A caller: one sipp process from `Ip`:`Port` running a scenario text the test filled in.
struct CallerOptions {
    std::string Ip = "127.0.0.1";
    int Port = 0;
    std::string Dialled = "0";
    std::string Caller = "2001";
    int Calls = 1;
    int Rate = 10;
};

class CallerSipp {
public:
    CallerSipp(const std::string& folder, const OrvantaProgram& program, const std::string& scenario,
               const CallerOptions& options) {
        static int count = 0;
        const std::string tag = folder + "/caller" + std::to_string(++count);
        trace_ = tag + ".messages";
        output_ = tag + ".out";
        test::WriteWholeFile(tag + ".xml", scenario);
        const std::string calls = std::to_string(options.Calls);
        process_ = std::make_unique<test::PeerProcess>(
            std::vector<std::string>{kSipp, "127.0.0.1:" + std::to_string(program.Port()), "-sf", tag + ".xml",
                                     "-s", options.Dialled, "-set", "caller", options.Caller,
                                     "-m", calls, "-l", calls, "-r", std::to_string(options.Rate),
                                     "-i", options.Ip, "-bind_local",
                                     "-p", std::to_string(options.Port > 0 ? options.Port : test::FreeUdpPort()),
                                     "-ci", options.Ip, "-cp", std::to_string(test::FreeUdpPort()),
                                     "-mi", options.Ip, "-mp", std::to_string(test::FreeSippMediaPort()),
                                     "-nostdin", "-trace_msg", "-message_file", trace_,
                                     "-timeout", "40s", "-timeout_error"},
            tag + ".out");
    }
    // Waits for the calls to end; the exit code (0: every call as its scenario says).
    int Wait() {
        if (!process_->WaitExit(50000)) return -1;
        return process_->ExitCode();
    }
    // The messages, and what sipp printed (its screens and errors).
    std::string Trace() const { return ReadFile(trace_) + ReadFile(output_); }

private:
    std::string trace_;
    std::string output_;
    std::unique_ptr<test::PeerProcess> process_;
};

// What a caller received: the start lines of the messages in its trace, in order.
inline std::vector<std::string> ReceivedStartLines(const std::string& trace) {
    static const std::regex start(R"(message received \[\d+\] bytes :\s*\n+([^\r\n]+))");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), start); it != std::sregex_iterator(); ++it) {
        lines.push_back((*it)[1]);
    }
    return lines;
}

}  // namespace orvanta::peers
