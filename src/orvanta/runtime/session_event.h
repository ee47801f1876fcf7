// CallSessionEventData: the one record that carries work into a session thread (a seat,
// a registration session, the PBX registration client). The poster fills it and hands
// it over; the receiver frees it after dispatch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Session event ids.
inline constexpr std::int32_t CallClearEvent = 0x8000;
inline constexpr std::int32_t BillingTimerDoneEvent = 0x8001;
inline constexpr std::int32_t TimerADoneEvent = 0x8002;
inline constexpr std::int32_t CallerRtpLostEvent = 0x8003;
inline constexpr std::int32_t CalledRtpLostEvent = 0x8004;
inline constexpr std::int32_t CallProgressTimerDoneEvent = 0x8006;
inline constexpr std::int32_t RecvSipRequestEvent = 0x8008;
inline constexpr std::int32_t RecvSipResponseEvent = 0x8009;
inline constexpr std::int32_t DirectCallFreeEvent = 0x800A;
inline constexpr std::int32_t BroadcastRequestEvent = 0x800B;
inline constexpr std::int32_t CallRetryTimerDoneEvent = 0x800C;
inline constexpr std::int32_t CallerRfc2833Event = 0x800D;
inline constexpr std::int32_t CalledRfc2833Event = 0x800E;
inline constexpr std::int32_t CallerWaveFilePlayDoneEvent = 0x800F;
inline constexpr std::int32_t CalledWaveFilePlayDoneEvent = 0x8010;
inline constexpr std::int32_t ReceiveDigitalTimerDoneEvent = 0x8011;
inline constexpr std::int32_t CallDisconnectEvent = 0x8012;
inline constexpr std::int32_t RegisterToPbxEvent = 0x8014;
inline constexpr std::int32_t MicrophoneTimerDoneEvent = 0x8015;
inline constexpr std::int32_t MonitorVoiceOnEvent = 0x8016;
inline constexpr std::int32_t MonitorVoiceOffEvent = 0x8017;
inline constexpr std::int32_t SpeakerConnTimerDoneEvent = 0x8018;
inline constexpr std::int32_t NoEvent = 0x8FFF;

class CallSessionEventData {
public:
    CallSessionEventData() = default;
    ~CallSessionEventData();
    CallSessionEventData(const CallSessionEventData&) = delete;
    CallSessionEventData& operator=(const CallSessionEventData&) = delete;

    void SetEventType(std::int32_t value) { EventType = value; }
    void SetRemoteIp(std::string_view value) { RemoteIp.assign(value); }
    void SetRemotePort(std::int32_t value) { RemotePort = value; }
    void SetMessage(const std::string& value) { Message = value; }
    void SetMessage(std::string&& value) { Message = std::move(value); }
    void SetStationId(const std::string& value) { StationId = value; }
    void SetKey(std::string_view value) { Key.assign(value); }

    std::int32_t GetEventType() const { return EventType; }
    std::int32_t GetRemotePort() const { return RemotePort; }
    std::string GetRemoteIp() const { return RemoteIp; }
    std::string GetMessage() const { return Message; }
    std::string GetStationId() const { return StationId; }
    std::string GetKey() const { return Key; }
    // Read without a copy, for the receiving thread that owns the record.
    const std::string& MessageRef() const { return Message; }
    const std::string& RemoteIpRef() const { return RemoteIp; }
    // The Message already split into lines by whoever routed it (empty when it did not),
    // so the receiver need not split it again.
    void SetLines(std::vector<std::string>&& lines) { Lines = std::move(lines); }
    const std::vector<std::string>& LinesRef() const { return Lines; }

private:
    std::int32_t EventType = NoEvent;
    std::string RemoteIp;
    std::int32_t RemotePort = -1;
    std::string Message;
    std::vector<std::string> Lines;
    std::string StationId;
    std::string Key;
    std::int32_t SpareInteger = 0;
    std::string SpareText;
    void* m_pExtenedData = nullptr;
};

}  // namespace orvanta
