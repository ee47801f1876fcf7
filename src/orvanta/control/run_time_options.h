// RunTimeOptions: what differs between the program and a test of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class Clock;
class ClockSetter;
}  // namespace platform

namespace orvanta {

struct RunTimeOptions {
    std::string ProgramFolder;  // ends with '/'
    // The sounds the build makes; empty: the "Music" folder beside the executable.
    std::string ShippedSoundFolder;
    // Opens and closes a sound-card input; default: the sound-card reader on the default input.
    std::function<bool()> ProbeSoundCard;
    // The PC's own IPv4 addresses; default: the network interfaces.
    std::function<std::vector<std::string>()> LocalAddresses;
    // Capture-device names; default: the sound system's list.
    std::function<std::vector<std::string>()> CaptureDevices;
    // Has the sound system look for devices again; default: a rescan where CaptureDevices
    // is the sound system's list, nothing otherwise.
    std::function<void()> RescanCaptureDevices;
    // The shutdown's pauses and the start-up program's; default: sleeping.
    std::function<void(std::int64_t ms)> Pause;
    // The shutdown's last step; default: platform::KillProcessByName.
    std::function<void(const std::string& exeName)> TerminateByName;
    std::string ExecutableName = "orvanta";
    // How long the run-time start waits for the start-up program before it goes on.
    std::int64_t StartupProgramLimitMs = 600000;
    // Sets the PC clock for the time synchronisation; default: the system clock.
    platform::ClockSetter* ClockSetter = nullptr;
    // The locale's choice for [SYSTEM] Language 0; default: DefaultLanguageIsChinese().
    std::function<bool()> LocaleIsChinese;
    // The sound converter the seats run: a path, or a name searched in PATH.
    std::string SoxProgram = "sox";
    // Media sockets on ports the kernel chooses (tests that run beside other programs).
    bool AnyMediaPorts = false;
    // The first media port: the callers' ports from here, the stations' from here + 50.
    std::int32_t RtpBasePort = 13000;
    // How long the start-up waits for a "Config.a" another process holds locked.
    std::int32_t DatabaseWaitMs = 10000;
    // The PBX keep-alive's period (the window's 60 s timer).
    std::int32_t KeepAliveIntervalMs = 60000;
    // A monotonic clock in milliseconds (the login throttle); default: steady_clock.
    std::function<std::int64_t()> NowMs;
    // The clock the schedule runner reads; default: the process clock. It must outlive
    // the run time.
    const platform::Clock* PlanClock = nullptr;
};

}  // namespace orvanta
