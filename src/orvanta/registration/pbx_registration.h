// What the console's two PBX timers do, without the window: the re-registration tick
// that asks RegisterClient for a new attempt, its interval, and the keep-alive datagram
// sent every 60 s while registered. Called on the window thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "orvanta/registration/session_values.h"
#include "orvanta/store/pbx_info.h"

namespace orvanta {

class RegisterClient;

// Two blanks, no line end.
inline constexpr std::string_view kPbxKeepAliveText = "  ";
inline constexpr std::int32_t kPbxKeepAliveIntervalMs = 60000;

// The re-registration timer's interval: 10 s before the registration of IntervalTime
// seconds expires, but never less than half of it nor less than one second, so an
// interval of 10 s or less still gives a positive timer.
std::int32_t PbxRegisterTimerIntervalMs(std::int32_t intervalTime);

// The re-registration tick: posts RegisterToPbxEvent when the account is in use and
// complete and the client is idle. True when it posted.
bool PostRegisterToPbx(const PBX_INFO& info, RegisterClient* client);

// The keep-alive tick: sends the two blanks to the PBX while registered (state 2).
// True when it sent.
bool SendPbxKeepAlive(const PBX_INFO& info, const SipSendEvent& send);

}  // namespace orvanta
