// VoiceMenu: the voice menu a call through the PBX meets before it broadcasts: the IVR
// password (three tries), then the target number, each entry keyed as RFC 2833 events or
// SIP INFO digits and closed by "#" or by the digit timer. The seat owns one and runs it
// on its thread; the menu plays its prompts through the seat's caller player, records
// its steps in the seat's CustomerInfo and Flow, and hangs up the caller through the
// seat, so it works on the seat it belongs to (a friend of CallSession).
#pragma once

#include <cstdint>
#include <string>

#include "orvanta/seat/leg_timer.h"

namespace orvanta {

class CallSession;

class VoiceMenu {
public:
    explicit VoiceMenu(CallSession& seat) : Seat(seat) {}
    VoiceMenu(const VoiceMenu&) = delete;
    VoiceMenu& operator=(const VoiceMenu&) = delete;

    // Forgets the digits and the digit timer's entry.
    void Clear() {
        CollectedDigits.clear();
        DigitTimer.Forget();
    }
    void ClearDigits() { CollectedDigits.clear(); }

    // The caller answered with nobody to call yet: the first prompt.
    void StartVoiceMenu();
    void ProcessCallerReceivedToneEvent(const std::string& digit);
    void ProcessReceivedDigitalTimerDone(const std::string& key);
    void StartCallerDigitalTimer(std::int64_t ms);
    // The menu gives up on the caller: BYE, with the broadcast's end cause.
    void HangUpMenuCaller(std::int32_t endCause);

    LegTimer DigitTimer;

private:
    void PlayMenuPrompt(const char* name);
    void StopCallerDigitalTimer();
    void ProcessState101RecvTone();
    void ProcessState102RecvTone();

    CallSession& Seat;
    std::string CollectedDigits;
};

}  // namespace orvanta
