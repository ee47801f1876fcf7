// The seat's questions to "Config.a": is a dialled group or station usable, and the
// broadcast log row at the end of every broadcast, with the journal entry that stands in
// for it while the broadcast runs.
#include <exception>

#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/store/broadcast_directory.h"
#include "orvanta/store/broadcast_journal.h"
#include "orvanta/store/pending_records.h"

namespace orvanta {

// Answers whether a dialled group or station can be used, and records each broadcast in the log.
// The two lookups ask the database as of the current time and give false without one; an error
// text is reported, and the lookup's result is returned all the same. A running broadcast is noted
// through NoteBroadcastRunning, and WriteBroadcastLog later hands over the final row and removes
// the note. Both rows come from BroadcastLogRecord, which reads the customer info, so that must
// still be filled when they are called.
bool CallSession::GetGroup(const std::string& number) {
    if (Wiring.Database == nullptr) return false;
    std::string error;
    const bool usable = GroupHasOnlineStation(*Wiring.Database, number, NowDateTimeText(), error);
    if (!error.empty()) ReportErrorText("CallSession::GetGroup", __LINE__, error);
    return usable;
}

bool CallSession::GetDevice(const std::string& number) {
    if (Wiring.Database == nullptr) return false;
    std::string error;
    const bool usable = StationIsOnline(*Wiring.Database, number, NowDateTimeText(), error);
    if (!error.empty()) ReportErrorText("CallSession::GetDevice", __LINE__, error);
    return usable;
}

LogRecord CallSession::BroadcastLogRecord() const {
    const CallSessionCustomerInfo c = CustomerInfoSnapshot();
    const std::int32_t language = Wiring.Host != nullptr ? Wiring.Host->GetLanguageIndex() : 0;
    LogRecord row{.Table = LogTable::BroadcastLog};
    // The names refer to the row's own cells, so assigning to them fills the row. Their order is
    // fixed: failed is Cells[3], which NoteBroadcastRunning overwrites by index.
    auto& [when, type, target, failed] = row.Cells;
    switch (c.BroadcastTargetType) {
    case 1:
        when = c.DirectStartTime;
        target = c.DirectTargetNames;
        failed = c.DirectFailedStations;
        break;
    case 2:
        when = c.DirectStartTime;
        target = c.DirectStationNames;
        failed = c.DirectFailedStations;
        break;
    case 3:
    case 4:
        when = c.PlanRunTime;
        target = c.BroadcastTargetType == 3 ? c.PlanTargetNames : c.PlanStationNames;
        failed = c.PlanFailedStations;
        break;
    case 5:
    case 6:
        when = c.IvrStartTime;
        target = c.BroadcastTargetType == 5 ? c.IvrTargetNames : c.IvrStationNames;
        failed = c.IvrFailedStations;
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        when = c.CalloutDateTime;
        target = (c.BroadcastTargetType == 7 || c.BroadcastTargetType == 9) ? c.ExtTargetNames : c.ExtStationNames;
        failed = c.ExtFailedStations;
        break;
    default:
        break;
    }
    const bool scheduled = c.BroadcastTargetType == 3 || c.BroadcastTargetType == 4;
    // Types 3 and 4 are logged under the plan's kind name, the others under a text for the type
    // number: type 4 gives PlanKindName, type 5 the text for 5 in the host's language, or in
    // language 0 without a host.
    type = scheduled ? c.PlanKindName : BroadcastLogTypeText(c.BroadcastTargetType, language);
    return row;
}

void CallSession::WriteBroadcastLog() {
    try {
        // Handed over, never waited for: a locked or full "Config.a" keeps the row until it
        // can be written.
        if (Wiring.Records != nullptr) Wiring.Records->Add(BroadcastLogRecord());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::WriteBroadcastLog", __LINE__, e.what());
    }
    // Outside the try block, so the running note is removed even when handing over the row has
    // thrown.
    ForgetRunningBroadcast();
}

void CallSession::NoteBroadcastRunning() {
    if (Wiring.Records == nullptr || Wiring.ProgramFolder.empty()) return;
    try {
        LogRecord row = BroadcastLogRecord();
        const std::int32_t language = Wiring.Host != nullptr ? Wiring.Host->GetLanguageIndex() : 0;
        // Takes the place of the failed stations, so a row left in the journal reads as an
        // interrupted broadcast.
        row.Cells[3] = PickText(texts::kBroadcastInterrupted, language);
        std::string error;
        // Becomes true only when the entry was written; after a failure ForgetRunningBroadcast has
        // nothing to remove.
        RunningBroadcastNoted = WriteRunningBroadcast(Wiring.ProgramFolder, SeatIndex, row, error);
        if (!RunningBroadcastNoted) ReportErrorText("CallSession::NoteBroadcastRunning", __LINE__, error);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::NoteBroadcastRunning", __LINE__, e.what());
    }
}

void CallSession::ForgetRunningBroadcast() {
    if (!RunningBroadcastNoted) return;
    // Lowered before the removal, so a further call returns at once until another broadcast is
    // noted.
    RunningBroadcastNoted = false;
    RemoveRunningBroadcast(Wiring.ProgramFolder, SeatIndex);
}

}  // namespace orvanta
