// kamailio as the PBX the program registers to: one subscriber with digest (qop), in the
// foreground on 127.0.0.1 with a port the test picks, its control socket in the test's
// folder. Its location table is read with kamcmd.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "peer_fixture.h"

namespace orvanta::peers {

class KamailioPbx {
public:
    static constexpr const char* kKamailio = "/usr/sbin/kamailio";
    static constexpr const char* kKamcmd = "/usr/sbin/kamcmd";

    // Why kamailio cannot run here, or empty.
    static std::string Missing() {
        if (!test::ProgramInstalled(kKamailio) || !test::ProgramInstalled(kKamcmd) || Modules().empty()) {
            return "kamailio is not installed (Debian packages kamailio, kamailio-sqlite-modules)";
        }
        return {};
    }

    // Starts kamailio in `folder` with the subscriber `user` / `password`; fails the test
    // when it does not answer on its control socket within 10 s.
    void Start(const std::string& folder, const std::string& user, const std::string& password) {
        folder_ = folder;
        port_ = test::FreeUdpPort();
        control_ = folder + "/kamailio_ctl";
        std::string config = ReadFile(kSourceDir + "/tests/peers/kamailio_pbx.cfg");
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"@PORT@", std::to_string(port_)},
                                                                                        {"@MODULES@", Modules()},
                                                                                        {"@CONTROL@", control_},
                                                                                        {"@USER@", user},
                                                                                        {"@PASSWORD@", password}}) {
            config = std::regex_replace(config, std::regex(key), value);
        }
        const std::string file = folder + "/kamailio.cfg";
        test::WriteWholeFile(file, config);
        process_ = std::make_unique<test::PeerProcess>(
            std::vector<std::string>{kKamailio, "-f", file, "-DD", "-E", "-m", "32", "-M", "4", "-Y", folder, "-P",
                                     folder + "/kamailio.pid", "-w", folder},
            folder + "/kamailio.log");
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                int code = -1;
                if (::access(control_.c_str(), F_OK) == 0) test::RunProgram({kKamcmd, "-s", "unix:" + control_, "core.version"}, &code);
                return code == 0;
            },
            10000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }))
            << Log();
    }
    void Stop() {
        if (process_) process_->Stop();
    }

    int Port() const { return port_; }
    // The location table (kamcmd ul.dump).
    std::string Locations() const { return test::RunProgram({kKamcmd, "-s", "unix:" + control_, "ul.dump"}); }
    std::string Log() const { return ReadFile(folder_ + "/kamailio.log"); }

private:
    static std::string Modules() {
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu/kamailio/modules/",
                                   "/usr/lib/aarch64-linux-gnu/kamailio/modules/", "/usr/lib/kamailio/modules/"}) {
            if (::access((std::string(folder) + "registrar.so").c_str(), R_OK) == 0) return folder;
        }
        return {};
    }

    std::string folder_;
    int port_ = 0;
    std::string control_;
    std::unique_ptr<test::PeerProcess> process_;
};

}  // namespace orvanta::peers
