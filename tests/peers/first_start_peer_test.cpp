// build/bin/orvanta as a new site starts it: its sockets listen on the configured
// address only, standard error carries the SIP port and nothing of the trace unless the
// trace is asked for, and a start that cannot run (no sound input, the SIP port taken, a
// read-only folder, a second copy) writes why before the message box that nobody may be
// there to close, opens no socket, and ends as a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sstream>
#include <sys/file.h>

#include "peer_fixture.h"

namespace orvanta::peers {
namespace {

class FirstStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForPeers();
        if (!missing.empty()) GTEST_SKIP() << missing;
        program_ = std::make_unique<OrvantaProgram>(temp_.path());
    }
    void TearDown() override {
        if (program_ && program_->Running()) {
            EXPECT_EQ(program_->Stop(), 0) << "a SIGTERM ends the program cleanly\n" << program_->Output();
        }
    }

    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> program_;
};

// The local addresses ("7F000001"-style hex, as the kernel lists them) of the UDP sockets
// the process holds.
std::vector<std::string> UdpSocketAddresses(pid_t pid) {
    std::set<std::string> inodes;
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd/";
    if (DIR* folder = ::opendir(fdFolder.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            char target[64] = {};
            const ssize_t n = ::readlink((fdFolder + entry->d_name).c_str(), target, sizeof target - 1);
            const std::string link(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
        }
        ::closedir(folder);
    }
    std::vector<std::string> addresses;
    std::istringstream table(ReadFile("/proc/" + std::to_string(pid) + "/net/udp"));
    std::string line;
    std::getline(table, line);  // the titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field[10];
        for (std::string& f : field) fields >> f;
        if (inodes.count(field[9]) != 0) addresses.push_back(field[1].substr(0, field[1].find(':')));
    }
    return addresses;
}

TEST_F(FirstStartTest, EverySocketListensOnTheConfiguredAddressOfThisPc) {
    // The fixture's system-parameter row names 127.0.0.1, one of this PC's addresses.
    ASSERT_TRUE(program_->Start()) << program_->Output();
    // The signalling socket and 5 seats x (300 called legs + the caller leg); the seats
    // open theirs on their own threads.
    constexpr std::size_t kSockets = 1 + 5 * 301;
    std::vector<std::string> addresses;
    test::WaitUntil([&] { return (addresses = UdpSocketAddresses(program_->Pid())).size() >= kSockets; }, 20000);
    // A short-lived client socket may be counted beside them.
    EXPECT_GE(addresses.size(), kSockets);
    const std::size_t onLoopback = static_cast<std::size_t>(std::count(addresses.begin(), addresses.end(), "0100007F"));
    EXPECT_EQ(onLoopback, addresses.size()) << "sockets bound elsewhere than 127.0.0.1";
}

TEST_F(FirstStartTest, StandardErrorHoldsTheSipPortAndTheTraceOnlyWhenAskedFor) {
    // Answering the test's REGISTER makes the program send a datagram.
    ASSERT_TRUE(program_->Start()) << program_->Output();
    EXPECT_EQ(program_->Stop(), 0);
    const std::string quiet = program_->Output();
    EXPECT_NE(quiet.find("SIP signalling on UDP port "), std::string::npos) << quiet;
    for (const char* trace : {"Thread ID", "Send To Addr", "JACK", "jack", "Jack", "WIM_OPEN"}) {
        EXPECT_EQ(quiet.find(trace), std::string::npos) << trace << " in\n" << quiet;
    }

    program_->SetEnvironment({"ORVANTA_DEBUG_OUTPUT=1"});
    ASSERT_TRUE(program_->Start()) << program_->Output();
    EXPECT_EQ(program_->Stop(), 0);
    const std::string verbose = program_->Output().substr(quiet.size());
    for (const char* trace : {"SIP signalling on UDP port ", "CommonTimerA Thread ID:", "WaveFileReader Thread ID:",
                              "Send To Addr: 127.0.0.1:"}) {
        EXPECT_NE(verbose.find(trace), std::string::npos) << trace << " missing in\n" << verbose;
    }
}

TEST_F(FirstStartTest, EachStartThatCannotRunSaysWhyOpensNoSocketAndEndsAsAFailure) {
    using Clock = std::chrono::steady_clock;
    // Another program's socket on the SIP port (the fixture's row names 127.0.0.1).
    const test::LoopbackSipSocket holder([](const std::string&, int, const std::string&) {});
    struct Case {
        const char* Name;
        std::function<void(OrvantaProgram&, const std::string& root)> Arrange;
        std::string Reason;    // in the line "Orvanta cannot run: ..."
        bool ErrorLog = true;  // also in the error log
    };
    int lockFd = -1;
    const std::vector<Case> cases = {
        {"no sound input",
         [](OrvantaProgram& program, const std::string& root) {
             // ALSA's default device names a sound card this machine does not have, and no
             // sound server runs where the program looks for one.
             test::WriteWholeFile(root + "/asound.conf", "pcm.!default { type hw card 29 }\nctl.!default { type hw card 29 }\n");
             program.SetEnvironment({"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + root + "/asound.conf",
                                     "PULSE_SERVER=unix:" + root + "/no-sound-server"});
         },
         "No sound input"},
        {"the SIP port taken",
         [&](OrvantaProgram& program, const std::string&) {
             program.Sql("update SysParameter set LocalPort = " + std::to_string(holder.Port()));
         },
         "The SIP port " + std::to_string(holder.Port()) + " (address 127.0.0.1) could not be opened: Address already in use"},
        {"the program folder read-only",
         [](OrvantaProgram& program, const std::string&) { ::chmod(program.Folder().c_str(), 0555); },
         "is read-only: the database keeps its journal"},
        {"a second copy",
         [&](OrvantaProgram&, const std::string& root) {
             // The lock file the first copy would hold, in the fixture's runtime folder.
             lockFd = ::open((root + "/run/ORVANTA.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
         },
         "Application still running!! Another copy holds ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir root;
        OrvantaProgram program(root.path());
        // Undone on every path, also after a failed assertion.
        const std::shared_ptr<void> undo(nullptr, [&](void*) {
            ::chmod(program.Folder().c_str(), 0755);
            if (lockFd >= 0) ::close(lockFd);
            lockFd = -1;
        });
        c.Arrange(program, root.path());
        const Clock::time_point spawned = Clock::now();
        ASSERT_TRUE(program.Spawn());
        const std::string said = "Orvanta cannot run: ";
        ASSERT_TRUE(test::WaitUntil([&] { return program.Output().find(said) != std::string::npos; }, 20000,
                                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }))
            << program.Output();
        const double saidMs = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
        const std::string output = program.Output();
        const std::size_t at = output.find(said);
        EXPECT_NE(output.substr(at, output.find('\n', at) - at).find(c.Reason), std::string::npos) << output;
        // Its box waits for an OK nobody gives; meanwhile nothing listens.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(program.Running()) << program.Output();
        const std::vector<std::string> sockets = UdpSocketAddresses(program.Pid());
        EXPECT_TRUE(sockets.empty()) << sockets.size() << " UDP sockets open: the run time started";
        EXPECT_EQ(program.Output().find("SIP signalling"), std::string::npos) << program.Output();
        if (c.ErrorLog) {
            EXPECT_NE(program.Log("Err_").find(c.Reason), std::string::npos) << program.Log("Err_");
        }
        // A service stop ends the wait; the run still ends as the failure it was.
        const Clock::time_point stopped = Clock::now();
        EXPECT_EQ(program.Stop(3000), 1) << program.Output();
        std::printf("[ figures  ] %s: said on standard error %.0f ms after the start; ended %.0f ms after SIGTERM\n",
                    c.Name, saidMs, std::chrono::duration<double, std::milli>(Clock::now() - stopped).count());
        std::fflush(stdout);
    }
}

}  // namespace
}  // namespace orvanta::peers
