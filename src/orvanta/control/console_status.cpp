/*
 * Reads the seats, the registrations and the PBX state on demand and turns them into the counts
 * and texts the console displays. Seats are looked up by index in the pool and an empty place is
 * skipped or refused. Most methods change nothing; ResetSeat queues or delivers an event to a
 * seat, and ReportPbxStateChange remembers the last state it saw so that a repeated call writes no
 * second line.
 */
#include "orvanta/control/console_status.h"

#include <algorithm>

#include "orvanta/control/console_texts.h"
#include "orvanta/registration/registration_pool.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_pool.h"
#include "orvanta/store/pbx_info.h"
#include "platform/datetime.h"

namespace orvanta {

ConsoleStatus::ConsoleStatus(const MiscellaneousInfo& settings, SeatPool& seats, const RegistrationPool& registrations,
                             SharedPbxInfo& pbxInfo, const platform::NoticedValue<std::int32_t>& language)
    : MiscInfo(settings), Seats(seats), Registrations(registrations), PBX_INFO(pbxInfo), LanguageIndex(language) {}

SeatStatusCounts ConsoleStatus::CountSeatStates() const {
    SeatStatusCounts counts;
    // The configured count is held within the pool's size; a negative setting counts no seats.
    const std::int32_t seats = std::clamp(MiscInfo.GetSeatCount(), 0, SeatPool::kSize);
    for (std::int32_t s = 0; s < seats; ++s) {
        const CallSession* seat = Seats.Get(s);
        if (seat == nullptr) continue;
        const std::int32_t legs = std::min(MiscInfo.GetMaxCalledLegs(), seat->GetCalledLegCount());
        // With no called legs this stays true, so an idle caller alone makes the seat idle.
        bool allIdle = true;
        bool anyConnected = false;
        for (std::int32_t leg = 0; leg < legs; ++leg) {
            const SipUaState state = seat->GetCalledState(leg);
            allIdle = allIdle && state == SipUaState::IDLE;
            anyConnected = anyConnected || state == SipUaState::CONNECTED;
        }
        const SipUaState caller = seat->GetCallerState();
        // Each seat falls into exactly one count. A connected caller with legs IDLE and CONNECTED
        // is Conn; the same caller with only idle legs, or an idle caller with a connected leg, is
        // Progress.
        if (caller == SipUaState::IDLE && allIdle) {
            ++counts.Idle;
        } else if (caller == SipUaState::CONNECTED && anyConnected) {
            ++counts.Conn;
        } else {
            ++counts.Progress;
        }
        const std::int32_t flow = seat->GetFlow();
        // Both ends belong to the range: 101 and 304 count, 305 does not. One matching seat is
        // enough, and later seats cannot clear the flag.
        counts.DialIn = counts.DialIn || (flow >= 101 && flow <= 304);
        counts.Schedule = counts.Schedule || (flow >= 1200 && flow <= 1203);
    }
    counts.Login = Registrations.CountRegistering();
    return counts;
}

std::int32_t ConsoleStatus::FindSeatByCustomer(const std::string& text, bool called) const {
    for (std::int32_t s = 0; s < Seats.Count(); ++s) {
        const CallSession* seat = Seats.Get(s);
        if (seat == nullptr) continue;
        const CallSessionCustomerInfo info = seat->CustomerInfoSnapshot();
        const std::string& first = called ? info.LastStationAccount : info.CallerCustomerNo;
        const std::string& second = called ? info.LocalUserText : info.CalledCustomerNo;
        // Either field is enough, so a lower seat matching by its second field wins over a later
        // one matching by its first.
        if (first == text || second == text) return s;
    }
    return -1;
}

// True means the event was handed over, not that the seat is already clear. Number 1 is index 0.
bool ConsoleStatus::ResetSeat(std::int32_t number) {
    if (number <= 0 || number > Seats.Count()) return false;
    CallSession* seat = Seats.Get(number - 1);
    if (seat == nullptr) return false;
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(CallClearEvent);
    seat->DispatchNewMem(std::move(event));
    return true;
}

std::string ConsoleStatus::PbxRegisterStateText() const {
    // One copy keeps state and time together. The qualifier picks the type, which the member of
    // the same name hides.
    const orvanta::PBX_INFO pbx = PBX_INFO.Get();
    const std::int32_t language = LanguageIndex.load();
    switch (pbx.RegisterState) {
        case 0:
            return PickText(texts::kPbxUnregistered, language);
        case 1:
            return PickText(texts::kPbxRegistering, language);
        case 2:
            // The text ends in an open bracket, closed here after the time.
            return PickText(texts::kPbxRegistered, language) + pbx.RegisterTime + ")";
        case 3:
            return PickText(texts::kPbxRegistrationFailed, language) + pbx.RegisterTime + ")";
        default:
            return {};
    }
}

void ConsoleStatus::ReportPbxStateChange() {
    const orvanta::PBX_INFO pbx = PBX_INFO.Get();
    // A new time with the same state is also a change, so a renewed registration writes its own
    // line.
    if (pbx.RegisterState == LastPbxState && pbx.RegisterTime == LastPbxTime) return;
    // Remembered even without an event report, so a change seen before one is set is not written
    // later.
    LastPbxState = pbx.RegisterState;
    LastPbxTime = pbx.RegisterTime;
    if (EventReport) {
        EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern),
                                           "PBX:" + PbxRegisterStateText());
    }
}

}  // namespace orvanta
