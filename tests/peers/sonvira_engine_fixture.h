// The music server's engine (the one build/bin/sonvira runs) in the test's own process,
// on 127.0.0.1 and a SIP port the test picks, with a program folder and key store of
// the test: the peers are real, the tables can be read directly.
#pragma once

#include <fcntl.h>

#include "sonvira/engine/base/console_view.h"
#include "sonvira/engine/music_server.h"
#include "sonvira_peer_fixture.h"

namespace sonvira::peers {

class SonviraEnginePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ProgramInstalled(kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
        std::filesystem::create_directories(folder_);
        port_ = FreeUdpPort();
        WriteFile(folder_ + "sonvira.ini", "[SIP]\nPort=" + std::to_string(port_) + "\n[RTP]\nPort=" +
                                               std::to_string(FreeUdpPort()) + "\n[LogFile]\nsip=1\n");
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }
    // The engine without its scheduler: these tests place and end the calls themselves.
    void StartServer() {
        ServerOptions options;
        options.ProgramFolder = folder_;
        options.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
        options.Capture.DeviceNames = [] { return std::vector<std::string>{}; };
        options.RunScheduler = false;
        server_ = std::make_unique<MusicServer>(view_, platform::DefaultClock(), options);
        server_->Start();
        ASSERT_TRUE(server_->SipOpen());
    }

    testsupport::TempDir temp_;
    std::string folder_ = temp_.path() + "/program/";
    ScopedConfigHome config_{temp_.path() + "/config"};
    int port_ = 0;
    ConsoleView view_{::open("/dev/null", O_WRONLY | O_CLOEXEC), ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    std::unique_ptr<MusicServer> server_;
};

}  // namespace sonvira::peers
