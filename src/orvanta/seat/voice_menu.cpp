// The voice menu of a call through the PBX: the IVR password (three tries), the target
// number, the prompts, digits from RFC 2833 events and SIP INFO closed by the digit
// timer; and the end of a prompt to the caller, which also joins the two halves of the
// start of the caller's live voice.
#include <chrono>
#include <exception>
#include <sys/stat.h>
#include <thread>

#include "orvanta/media/udp_source.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/caller_throttle.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/pbx_info.h"

namespace orvanta {
namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void CallSession::PlayMenuPrompt(const char* name) {
    const std::int32_t language = Wiring.Host != nullptr ? Wiring.Host->GetLanguageIndex() : 0;
    if (language != 0 && language != 1) return;
    const std::string folder = Wiring.Settings != nullptr ? Wiring.Settings->GetMusicFolder() : std::string();
    const std::string file = folder + "/" + name + (language == 0 ? "-0.wav" : "-1.wav");
    if (!FileExists(file)) {
        // The menu goes on without the prompt: the player ends at once.
        ReportErrorText("CallSession::StartCallerVoicePlayer", __LINE__, "Voice prompt is missing: " + file);
    }
    StartCallerVoicePlayer(file, false, true);
}

void CallSession::StartVoiceMenu() {
    const PBX_INFO pbx = Wiring.PbxInfo != nullptr ? Wiring.PbxInfo->Get() : PBX_INFO{};
    if (pbx.IvrInspect) {
        Flow = SeatFlow::MenuPassword;
        PlayMenuPrompt("Password");
    } else {
        Flow = SeatFlow::MenuTarget;
        PlayMenuPrompt("EnterID");
    }
    auto info = Edit();
    info->StartBillingSeconds = ClockSeconds();
    info->CallerAnswered = true;
    CollectedDigits.clear();
}

void CallSession::StartCallerDigitalTimer(std::int64_t ms) {
    const std::string key = NewTimerKey("IN");
    DigitTimer.Arm(key, ms);
    SendEvent("Caller Receive Digital TimerA Start. Key:" + key);
}

void CallSession::StopCallerDigitalTimer() {
    const std::string key = DigitTimer.Stop();
    if (!key.empty()) SendEvent("Caller Receive Digital TimerA Stop. Key:" + key);
}

void CallSession::ProcessCallerReceivedToneEvent(const std::string& digit) {
    try {
        const std::int32_t flow = GetFlow();
        if ((flow != SeatFlow::MenuPassword && flow != SeatFlow::MenuTarget) || Info.MenuTries >= 3) return;
        StopCallerVoicePlayer(false);
        StopCallerDigitalTimer();
        if (digit != "#") {
            CollectedDigits += digit;
            StartCallerDigitalTimer(3000);
            return;
        }
        // "#" closes the entry at once, as if the digit timer had run out.
        DigitTimer.Adopt(NewTimerKey("IN"));
        ProcessReceivedDigitalTimerDone(DigitTimer.Key());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCallerReceivedToneEvent", __LINE__, e.what());
    }
}

void CallSession::ProcessReceivedDigitalTimerDone(const std::string& key) {
    try {
        if (GetCallerState() != SipUaState::CONNECTED || !DigitTimer.Matches(key)) return;
        DigitTimer.Forget();
        const std::int32_t flow = GetFlow();
        if (flow == SeatFlow::MenuPassword || flow == SeatFlow::MenuTarget) {
            SendEvent("Caller Digitals:" + CollectedDigits);
            if (flow == SeatFlow::MenuPassword) {
                ProcessState101RecvTone();
            } else {
                ProcessState102RecvTone();
            }
        }
        CollectedDigits.clear();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessReceivedDigitalTimerDone", __LINE__, e.what());
    }
}

void CallSession::ProcessState101RecvTone() {
    const PBX_INFO pbx = Wiring.PbxInfo != nullptr ? Wiring.PbxInfo->Get() : PBX_INFO{};
    const bool correct = VerifyPassword(CollectedDigits, pbx.IvrPassword).Matches;
    const std::string caller = CallerThrottleKey(Caller.Dialog.GetRemoteSipIp());
    if (correct) {
        if (Wiring.Throttle != nullptr) Wiring.Throttle->RecordSuccess(caller);
        StopCallerVoicePlayer(true);
        Edit()->MenuTries = 0;
        CollectedDigits.clear();
        PlayMenuPrompt("EnterID");
        Flow = SeatFlow::MenuTarget;
        return;
    }
    if (Info.MenuTries != 2) {
        Edit()->MenuTries = Info.MenuTries + 1;
        PlayMenuPrompt("PasswordError");
        CollectedDigits.clear();
        return;
    }
    Edit()->MenuTries = 3;
    if (Wiring.Throttle != nullptr) Wiring.Throttle->RecordFailure(caller, ClockSeconds());
    PlayMenuPrompt("PasswordFail");
}

void CallSession::ProcessState102RecvTone() {
    std::int32_t type = 0;
    if (GetGroup(CollectedDigits)) {
        type = 5;
    } else if (GetDevice(CollectedDigits)) {
        type = 6;
    } else {
        Edit()->MenuTries = 3;
        PlayMenuPrompt("NoValidID");
        return;
    }
    StopCallerVoicePlayer(true);
    const PBX_INFO pbx = Wiring.PbxInfo != nullptr ? Wiring.PbxInfo->Get() : PBX_INFO{};
    {
        auto info = Edit();
        info->BroadcastTargetType = type;
        info->IvrTargetID = CollectedDigits;
        info->IvrPromptMusic = pbx.PromptMusic;
        info->IvrEndMusic = pbx.EndMusic;
        info->Volume = pbx.Volume;
        info->MenuTries = 0;
    }
    CollectedDigits.clear();
    Flow = SeatFlow::DialInCalling;
    PlayMenuPrompt("PleaseWait");
    if (!GetIvrBroadcastData()) HangUpMenuCaller(11);
}

void CallSession::HangUpMenuCaller(std::int32_t endCause) {
    StopCallerVoicePlayer(true);
    StopCallerRtpPort();
    {
        auto info = Edit();
        info->ReleaseSeconds = ClockSeconds();
        info->LeaveSeconds = ClockSeconds();
        info->CallLeaveSeconds = ClockSeconds();
        info->EndCause = endCause;
    }
    ClearCustomerInfo();
    StartCallerTimerA(1000);
    Caller.TimerA.ResetRetries();
    Caller.Dialog.IncLocalCSeq();
    Caller.Dialog.NewBranch();
    SendByeToCaller();
    SetCallerState(SipUaState::DISCONNECTING);
}

void CallSession::ProcessCallerWavePlayDone() {
    try {
        switch (GetFlow()) {
        case SeatFlow::MenuPassword:
        case SeatFlow::MenuTarget:
            if (Info.MenuTries == 3) {
                HangUpMenuCaller(10);
            } else {
                StartCallerDigitalTimer(Info.MenuTries == 2 ? 8000 : 5000);
            }
            break;
        case SeatFlow::DialInCalling:
            Edit()->CallerPromptDone = true;
            break;
        case SeatFlow::DialInPrompt: {
            if (GetCallerState() == SipUaState::CONNECTED) {
                Caller.Dialog.SetPlayerRestarted(true);
                for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
                    if (GetCalledState(leg) != SipUaState::CONNECTED) continue;
                    if (UDPSource* socket = GetCalledMediaSocket(leg)) socket->SetReceiveEnabled(true);
                }
            }
            const bool wasDone = Info.CallerPromptDone;
            Edit()->CallerPromptDone = true;
            if (wasDone || Info.CalledPromptDone) GoLiveDialIn();
            break;
        }
        case SeatFlow::PeerRelay:
            if (Caller.MediaSocket && GetCallerState() == SipUaState::CONNECTED) {
                for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
                    if (GetCalledState(leg) != SipUaState::CONNECTED) continue;
                    Leg(leg).Dialog.SetPlayerRestarted(true);
                    if (UDPSource* socket = GetCalledMediaSocket(leg)) socket->SetReceiveEnabled(true);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                SetCallerReceiveRtp(true);
            }
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCallerWavePlayDone", __LINE__, e.what());
    }
}

void CallSession::GoLiveDialIn() {
    MarkConnectedLegsRestarted();
    StopCalledVoicePlayer(true);
    PlayBeepToCaller();
    SetCallerReceiveRtp(true);
    Flow = SeatFlow::DialInRelay;
}

}  // namespace orvanta
