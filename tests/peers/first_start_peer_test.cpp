// build/bin/orvanta as a new site starts it: its sockets listen on the configured
// address only, standard error carries the SIP port and nothing of the trace unless the
// trace is asked for, and without a sound input the reason is written before the
// message box that nobody may be there to close.
#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <sstream>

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

TEST_F(FirstStartTest, WithoutASoundInputTheReasonIsWrittenWhileTheBoxWaitsForSomeone) {
    // ALSA's default device names a sound card this machine does not have, and no sound
    // server runs where the program looks for one (the pulse plugin would take over).
    const std::string alsa = temp_.path() + "/asound.conf";
    test::WriteWholeFile(alsa, "pcm.!default { type hw card 29 }\nctl.!default { type hw card 29 }\n");
    program_->SetEnvironment({"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + alsa,
                              "PULSE_SERVER=unix:" + temp_.path() + "/no-sound-server"});
    ASSERT_TRUE(program_->Spawn());
    const std::string reason = "Orvanta cannot run: No sound input";
    ASSERT_TRUE(test::WaitUntil([&] { return program_->Output().find(reason) != std::string::npos; }, 20000))
        << program_->Output();
    // Nobody pressed OK: the box still waits, and the reason is out all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(program_->Running());
    EXPECT_NE(program_->Log("Err_").find("No sound input"), std::string::npos);
    EXPECT_EQ(program_->Output().find("SIP signalling"), std::string::npos);
    program_->Stop(3000);
}

}  // namespace
}  // namespace orvanta::peers
