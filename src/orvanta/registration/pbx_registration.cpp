/*
 * Works out when to register again and, if the account and client state allow, posts the event
 * that starts an attempt or sends the keep-alive text.
 */
#include "orvanta/registration/pbx_registration.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "orvanta/registration/register_client.h"

namespace orvanta {

std::int32_t PbxRegisterTimerIntervalMs(std::int32_t intervalTime) {
    constexpr std::int64_t kLeadMs = 10000;
    constexpr std::int64_t kFloorMs = 1000;
    const std::int64_t lifetimeMs = static_cast<std::int64_t>(intervalTime) * 1000;
    // For 3600 s the lead decides (3590000 ms), for 15 s the half (7500 ms against 5000), for 0
    // the floor (1000 ms).
    const std::int64_t interval = std::max({lifetimeMs - kLeadMs, lifetimeMs / 2, kFloorMs});
    // The sums are in 64 bits because an interval above 2147483 s exceeds 32 bits in milliseconds.
    return static_cast<std::int32_t>(std::min<std::int64_t>(interval, INT32_MAX));
}

bool PostRegisterToPbx(const PBX_INFO& info, RegisterClient* client) {
    if (client == nullptr || !PbxAccountComplete(info) || client->GetUaState() != SipUaState::IDLE) return false;
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(RegisterToPbxEvent);
    client->DispatchNewMem(std::move(event));
    return true;
}

bool SendPbxKeepAlive(const PBX_INFO& info, const SipSendEvent& send) {
    if (info.RegisterState != 2 || info.ServerIP.empty() || !PbxServerPortValid(info.ServerPort) || !send) return false;
    send(info.ServerIP, std::string(kPbxKeepAliveText), info.ServerPort);
    return true;
}

}  // namespace orvanta
