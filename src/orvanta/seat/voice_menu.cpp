// The voice menu of a call through the PBX: the IVR password (three tries), the target
// number, the prompts, digits from RFC 2833 events and SIP INFO closed by the digit
// timer.
#include <exception>
#include <sys/stat.h>

#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/caller_throttle.h"
#include "orvanta/seat/voice_menu.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/pbx_info.h"

namespace orvanta {
namespace {

// Symbolic links are followed, and a directory or a failed stat counts as no file.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The seat's language index picks the recording: 0 gives "-0.wav" and 1 gives "-1.wav", so
// "Password" in folder "/music" with index 1 becomes "/music/Password-1.wav". Without a Host the
// index is taken as 0; with another index the step stays silent, though the menu still moves on.
void VoiceMenu::PlayMenuPrompt(const char* name) {
    const std::int32_t language = Seat.Wiring.Host != nullptr ? Seat.Wiring.Host->GetLanguageIndex() : 0;
    if (language != 0 && language != 1) return;
    const std::string folder = Seat.Wiring.Settings != nullptr ? Seat.Wiring.Settings->GetMusicFolder() : std::string();
    const std::string file = folder + "/" + name + (language == 0 ? "-0.wav" : "-1.wav");
    if (!FileExists(file)) {
        // The menu goes on without the prompt: the player ends at once.
        Seat.ReportErrorText("CallSession::StartCallerVoicePlayer", __LINE__, "Voice prompt is missing: " + file);
    }
    Seat.StartCallerVoicePlayer(file, false, true);
}

// IvrInspect decides whether the call must pass the password step or begins at the target number.
// Flow is what later tells the digit handlers which check an entry gets.
void VoiceMenu::StartVoiceMenu() {
    const PBX_INFO pbx = Seat.Wiring.PbxInfo != nullptr ? Seat.Wiring.PbxInfo->Get() : PBX_INFO{};
    if (pbx.IvrInspect) {
        Seat.Flow = SeatFlow::MenuPassword;
        PlayMenuPrompt("Password");
    } else {
        Seat.Flow = SeatFlow::MenuTarget;
        PlayMenuPrompt("EnterID");
    }
    auto info = Seat.Edit();
    info->StartBillingSeconds = Seat.ClockSeconds();
    info->CallerAnswered = true;
    CollectedDigits.clear();
}

// Each arming takes a new key, and ProcessReceivedDigitalTimerDone acts only on the key the timer
// holds at that moment.
void VoiceMenu::StartCallerDigitalTimer(std::int64_t ms) {
    const std::string key = Seat.NewTimerKey("IN");
    DigitTimer.Arm(key, ms);
    Seat.SendEvent("Caller Receive Digital TimerA Start. Key:" + key);
}

void VoiceMenu::StopCallerDigitalTimer() {
    const std::string key = DigitTimer.Stop();
    if (!key.empty()) Seat.SendEvent("Caller Receive Digital TimerA Stop. Key:" + key);
}

// Each digit cuts off the prompt and restarts the wait, so an entry closes 3000 ms after its last
// digit and not after its first. Keys "1", "2", "#" leave "12" to be checked at once. Once
// MenuTries is 3 the menu is over and further keys are ignored.
void VoiceMenu::ProcessCallerReceivedToneEvent(const std::string& digit) {
    try {
        const std::int32_t flow = Seat.GetFlow();
        if ((flow != SeatFlow::MenuPassword && flow != SeatFlow::MenuTarget) || Seat.Info.MenuTries >= 3) return;
        Seat.StopCallerVoicePlayer(false);
        StopCallerDigitalTimer();
        if (digit != "#") {
            CollectedDigits += digit;
            StartCallerDigitalTimer(3000);
            return;
        }
        // "#" closes the entry at once, as if the digit timer had run out.
        DigitTimer.Adopt(Seat.NewTimerKey("IN"));
        // The key just adopted is handed straight back, so it passes the match there and both ways
        // of closing an entry share one path.
        ProcessReceivedDigitalTimerDone(DigitTimer.Key());
    } catch (const std::exception& e) {
        Seat.ReportErrorText("CallSession::ProcessCallerReceivedToneEvent", __LINE__, e.what());
    }
}

void VoiceMenu::ProcessReceivedDigitalTimerDone(const std::string& key) {
    try {
        // A timer message may still arrive after a newer digit has replaced its key; without the
        // match it would close the entry too early.
        if (Seat.GetCallerState() != SipUaState::CONNECTED || !DigitTimer.Matches(key)) return;
        DigitTimer.Forget();
        const std::int32_t flow = Seat.GetFlow();
        if (flow == SeatFlow::MenuPassword || flow == SeatFlow::MenuTarget) {
            Seat.SendEvent("Caller Digitals:" + CollectedDigits);
            if (flow == SeatFlow::MenuPassword) {
                ProcessState101RecvTone();
            } else {
                ProcessState102RecvTone();
            }
        }
        // The checks leave the digits in place when they end the menu, so they are emptied here
        // for every outcome.
        CollectedDigits.clear();
    } catch (const std::exception& e) {
        Seat.ReportErrorText("CallSession::ProcessReceivedDigitalTimerDone", __LINE__, e.what());
    }
}

// MenuTries counts the wrong entries. The first two move it from 0 to 1 and from 1 to 2 and ask
// again; the third finds 2, sets 3, records one failure for the throttle and plays the final
// prompt.
void VoiceMenu::ProcessState101RecvTone() {
    const PBX_INFO pbx = Seat.Wiring.PbxInfo != nullptr ? Seat.Wiring.PbxInfo->Get() : PBX_INFO{};
    const bool correct = VerifyPassword(CollectedDigits, pbx.IvrPassword).Matches;
    const std::string caller = Seat.CallerThrottleKey(Seat.Caller.Dialog.GetRemoteSipIp());
    if (correct) {
        if (Seat.Wiring.Throttle != nullptr) Seat.Wiring.Throttle->RecordSuccess(caller);
        Seat.StopCallerVoicePlayer(true);
        // Both menu steps are gated by the same counter, so the target step must begin from zero.
        Seat.Edit()->MenuTries = 0;
        CollectedDigits.clear();
        PlayMenuPrompt("EnterID");
        Seat.Flow = SeatFlow::MenuTarget;
        return;
    }
    if (Seat.Info.MenuTries != 2) {
        Seat.Edit()->MenuTries = Seat.Info.MenuTries + 1;
        PlayMenuPrompt("PasswordError");
        CollectedDigits.clear();
        return;
    }
    Seat.Edit()->MenuTries = 3;
    if (Seat.Wiring.Throttle != nullptr) Seat.Wiring.Throttle->RecordFailure(caller, Seat.ClockSeconds());
    PlayMenuPrompt("PasswordFail");
}

// Groups are looked up before devices, so a number that names both reaches the group. An unknown
// number gets no second attempt: setting MenuTries to 3 closes the menu to further digits.
void VoiceMenu::ProcessState102RecvTone() {
    std::int32_t type = 0;
    if (Seat.GetGroup(CollectedDigits)) {
        type = 5;
    } else if (Seat.GetDevice(CollectedDigits)) {
        type = 6;
    } else {
        Seat.Edit()->MenuTries = 3;
        PlayMenuPrompt("NoValidID");
        return;
    }
    Seat.StopCallerVoicePlayer(true);
    const PBX_INFO pbx = Seat.Wiring.PbxInfo != nullptr ? Seat.Wiring.PbxInfo->Get() : PBX_INFO{};
    {
        auto info = Seat.Edit();
        info->BroadcastTargetType = type;
        // The target is taken from the digits, so this must come before they are cleared below.
        info->IvrTargetID = CollectedDigits;
        info->IvrPromptMusic = pbx.PromptMusic;
        info->IvrEndMusic = pbx.EndMusic;
        info->Volume = pbx.Volume;
        info->MenuTries = 0;
    }
    CollectedDigits.clear();
    // Leaving the two menu states makes the tone handler ignore keys pressed while the broadcast
    // is being prepared.
    Seat.Flow = SeatFlow::DialInCalling;
    PlayMenuPrompt("PleaseWait");
    if (!Seat.GetIvrBroadcastData()) HangUpMenuCaller(11);
}

// The caller's sound and RTP port are stopped and the end of the call is recorded before the BYE
// goes out.
void VoiceMenu::HangUpMenuCaller(std::int32_t endCause) {
    Seat.StopCallerVoicePlayer(true);
    Seat.StopCallerRtpPort();
    {
        auto info = Seat.Edit();
        info->ReleaseSeconds = Seat.ClockSeconds();
        info->LeaveSeconds = Seat.ClockSeconds();
        info->CallLeaveSeconds = Seat.ClockSeconds();
        info->EndCause = endCause;
    }
    Seat.ClearCustomerInfo();
    Seat.ByeCaller();
}

}  // namespace orvanta
