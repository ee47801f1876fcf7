// MiscellaneousInfo: the system settings record the console fills at start-up and the
// seats, the registration client and the schedule runner read. MainDataBaseInfo is kept
// by the main window and read by nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace orvanta {

// Written on the window thread; LocalIp, SipPort and Ready may change while other
// threads read them, so those are guarded (the lock for the text, atomics for numbers).
class MiscellaneousInfo {
public:
    void SetLocalIp(const std::string& value) {
        std::lock_guard lock(mutex_);
        LocalIp = value;
    }
    std::string GetLocalIp() const {
        std::lock_guard lock(mutex_);
        return LocalIp;
    }
    // The address the signalling and media sockets bind, set once at start-up: LocalIp
    // when the system-parameter row named one of this PC's addresses, otherwise
    // "0.0.0.0" (every address). A later LocalIp takes effect at the next start.
    void SetBindIp(const std::string& value) {
        std::lock_guard lock(mutex_);
        BindIp = value;
    }
    std::string GetBindIp() const {
        std::lock_guard lock(mutex_);
        return BindIp;
    }
    void SetSipPort(std::int32_t value) { SipPort.store(value); }
    std::int32_t GetSipPort() const { return SipPort.load(); }
    void SetText1(const std::string& value) { Text1 = value; }
    void SetText2(const std::string& value) { Text2 = value; }
    void SetText3(const std::string& value) { Text3 = value; }
    void SetRtpTimeout(std::int32_t value) { RtpTimeout.store(value); }
    std::int32_t GetRtpTimeout() const { return RtpTimeout.load(); }
    void SetSeatCount(std::int32_t value) { SeatCount.store(value); }
    std::int32_t GetSeatCount() const { return SeatCount.load(); }
    void SetMaxCalledLegs(std::int32_t value) { MaxCalledLegs.store(value); }
    std::int32_t GetMaxCalledLegs() const { return MaxCalledLegs.load(); }
    void SetText4(const std::string& value) { Text4 = value; }
    void SetMusicFolder(const std::string& value) {
        std::lock_guard lock(mutex_);
        MusicFolder = value;
    }
    std::string GetMusicFolder() const {
        std::lock_guard lock(mutex_);
        return MusicFolder;
    }
    void SetText5(const std::string& value) { Text5 = value; }
    void SetCallerRtpBasePort(std::int32_t value) { CallerRtpBasePort.store(value); }
    std::int32_t GetCallerRtpBasePort() const { return CallerRtpBasePort.load(); }
    void SetCalledRtpBasePort(std::int32_t value) { CalledRtpBasePort.store(value); }
    std::int32_t GetCalledRtpBasePort() const { return CalledRtpBasePort.load(); }
    void SetReady(bool value) { Ready.store(value); }
    bool GetReady() const { return Ready.load(); }

    // Media ports, computed in 16 bits as the sockets take them.
    std::uint16_t CallerRtpPort(std::int32_t seat) const {
        return static_cast<std::uint16_t>(GetCallerRtpBasePort() + 2 * seat);
    }
    std::uint16_t CalledRtpPort(std::int32_t seat, std::int32_t leg) const {
        return static_cast<std::uint16_t>(GetCalledRtpBasePort() + 2 * (seat * 300 + leg));
    }

private:
    mutable std::mutex mutex_;
    std::string LocalIp = "0.0.0.0";
    std::string BindIp = "0.0.0.0";
    std::atomic<std::int32_t> SipPort{5060};
    std::string Text1, Text2, Text3;
    std::atomic<std::int32_t> RtpTimeout{90};
    std::atomic<std::int32_t> SeatCount{0};
    std::atomic<std::int32_t> MaxCalledLegs{0};
    std::string Text4;
    std::string MusicFolder;
    std::string Text5;
    std::atomic<std::int32_t> CallerRtpBasePort{0};
    std::atomic<std::int32_t> CalledRtpBasePort{0};
    std::atomic<bool> Ready{false};
};

class MainDataBaseInfo {
public:
    MainDataBaseInfo() = default;

private:
    std::string Text1, Text2, Text3, Text4;
    std::int32_t Number1 = 15;
    std::int32_t Number2 = 15;
};

}  // namespace orvanta
