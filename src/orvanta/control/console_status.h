// ConsoleStatus: what the status line and the seat monitor read of the run time: the
// seats counted by state, a seat found by its customer or cleared by the operator, and
// the PBX registration state as the console shows it. Window thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/change_notice.h"

namespace orvanta {

class MiscellaneousInfo;
class RegistrationPool;
class ReportEventThread;
class SeatPool;
class SharedPbxInfo;

// The counts of the status line.
struct SeatStatusCounts {
    std::int32_t Idle = 0;
    std::int32_t Login = 0;
    std::int32_t Conn = 0;
    std::int32_t Progress = 0;
    bool DialIn = false;
    bool Schedule = false;
};

class ConsoleStatus {
public:
    ConsoleStatus(const MiscellaneousInfo& settings, SeatPool& seats, const RegistrationPool& registrations,
                  SharedPbxInfo& pbxInfo, const platform::NoticedValue<std::int32_t>& language);

    void SetEventReport(ReportEventThread* report) { EventReport = report; }

    SeatStatusCounts CountSeatStates() const;
    // The first seat (index) whose caller or called account (called: the last station,
    // then the local user) equals `text`; -1 when none.
    std::int32_t FindSeatByCustomer(const std::string& text, bool called) const;
    // Hands seat `number` (from 1) its clear event; false when there is no such seat.
    bool ResetSeat(std::int32_t number);
    std::string PbxRegisterStateText() const;
    // Writes an event line when the PBX registration state changed since the last call.
    void ReportPbxStateChange();

private:
    const MiscellaneousInfo& MiscInfo;
    SeatPool& Seats;
    const RegistrationPool& Registrations;
    SharedPbxInfo& PBX_INFO;
    const platform::NoticedValue<std::int32_t>& LanguageIndex;
    ReportEventThread* EventReport = nullptr;
    std::int32_t LastPbxState = 0;
    std::string LastPbxTime;
};

}  // namespace orvanta
