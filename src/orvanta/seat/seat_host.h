// What a seat needs of the program around it, and what it is wired to when it is made.
// The console implements SeatHost; tests implement it with a recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvanta/runtime/window_messages.h"

namespace platform {
class ChangeNotice;
}  // namespace platform

namespace orvanta {

class AudioInformation;
class BillingTimer;
class CommonTimerA;
class ConfigDatabase;
class MiscellaneousInfo;
class NonceKeyCache;
class PendingRecords;
class ReportErrorThread;
class ReportEventThread;
class ReportWarningThread;
class SharedPbxInfo;
class SipTimer;
class SoundInputSettings;
class WaveConvertCache;
class CallerThrottle;
class ZoneTimeData;

// Every method may be called from a seat's thread (and the media threads where noted);
// the implementation takes its own locks.
class SeatHost {
public:
    virtual ~SeatHost() = default;
    // The one way SIP leaves the program (the console's UdpSend).
    virtual void SendSip(const std::string& ip, const std::string& text, std::int32_t port) = 0;
    // The station sound list: an entry is created ("-2") when a station's leg connects
    // and removed when it ends.
    virtual void SetDeviceSound(const std::string& account, const std::string& value) = 0;
    virtual void RemoveDeviceSound(const std::string& account) = 0;
    virtual bool GetEarthquakeBroadcasting() const = 0;
    virtual void SetEarthquakeBroadcasting(bool value) = 0;
    // 0 English, 1 Traditional Chinese.
    virtual std::int32_t GetLanguageIndex() const = 0;
    virtual std::string GetDefaultMicrophoneSource() const = 0;
    // The station the operator monitors (its account); empty when none.
    virtual std::string GetMonitorStation() const = 0;
    // Posted, never sent: the console handles it on its own thread.
    virtual void PostConsoleMessage(std::int32_t message) = 0;
    // The operator's microphone volumes and capture devices; null: defaults.
    virtual SoundInputSettings* GetSoundInputSettings() = 0;
    // The capture devices' names as the sound system lists them now.
    virtual std::vector<std::string> GetCaptureDeviceNames() = 0;
    // The seat's caller leg became CONNECTED (its RTP is watched from now on).
    virtual void CallerConnected() {}
};

// What the console gives a seat before it starts it.
struct SeatWiring {
    SeatHost* Host = nullptr;
    ConfigDatabase* Database = nullptr;
    // Where the broadcast-log rows go; none: the seat keeps no record.
    PendingRecords* Records = nullptr;
    SharedPbxInfo* PbxInfo = nullptr;
    const ZoneTimeData* Clock = nullptr;
    const MiscellaneousInfo* Settings = nullptr;
    const AudioInformation* AudioInfo = nullptr;
    ReportErrorThread* ErrorReport = nullptr;
    ReportWarningThread* WarningReport = nullptr;
    ReportEventThread* EventReport = nullptr;
    NonceKeyCache* NonceCache = nullptr;
    SipTimer* SipTimerA = nullptr;
    CommonTimerA* CallRetryTimer = nullptr;
    CommonTimerA* DigitTimer = nullptr;
    SipTimer* CallProgressTimer = nullptr;
    orvanta::BillingTimer* BillingTimer = nullptr;
    SipTimer* MicrophoneTimer = nullptr;
    SipTimer* SpeakerConnTimer = nullptr;
    // The program folder with its trailing '/': "temp/" and "Music/" live in it.
    std::string ProgramFolder;
    // The sox program the conversions run ("sox" from PATH by default), and the
    // conversions the seats share.
    std::string SoxProgram = "sox";
    std::shared_ptr<WaveConvertCache> ConvertCache;
    // Callers refused for a while after failing the voice menu's password.
    CallerThrottle* Throttle = nullptr;
    // Raised when a leg state or Flow changes (the console's displays follow it).
    platform::ChangeNotice* StateNotice = nullptr;
    // Raised each time the seat has handled an event: it may be idle now, or have ended
    // the calls a disconnect told it to end (the earthquake warning waits for either).
    platform::ChangeNotice* HandledNotice = nullptr;
};

}  // namespace orvanta
