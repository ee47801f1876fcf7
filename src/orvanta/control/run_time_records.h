// RunTimeRecords: the records the window's creation makes and the whole run time shares:
// "Config.a", the settings, the PBX, earthquake and time-synchronisation records, the
// sound information, the interface language, the reports, the clock and the nonce cache.
// The control fills them in the creation's order; the pages and the run time's parts
// read and change them through their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvanta/media/audio_information.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/sntp.h"
#include "orvanta/store/database.h"
#include "orvanta/store/earthquake_settings.h"
#include "orvanta/store/pbx_info.h"
#include "orvanta/store/pending_records.h"
#include "platform/change_notice.h"

namespace orvanta {

class NonceKeyCache;
class ZoneTimeData;

struct RunTimeRecords {
    explicit RunTimeRecords(const std::string& programFolder);
    ~RunTimeRecords();
    RunTimeRecords(const RunTimeRecords&) = delete;
    RunTimeRecords& operator=(const RunTimeRecords&) = delete;

    MiscellaneousInfo MiscInfo;
    MainDataBaseInfo MainDataBase;
    AudioInformation AudioInfo;
    ConfigDatabase Database;
    SharedPbxInfo PBX_INFO;
    SharedEarthquakeWarning EARTHQUAKE_WARNING;
    SharedSntpSettings SNTP_SETTINGS;
    platform::NoticedValue<bool> EarthquakeBroadcasting{false};
    // 0 English, 1 Traditional Chinese.
    platform::NoticedValue<std::int32_t> LanguageIndex{0};
    std::int32_t Language() const { return LanguageIndex.load(); }
    std::vector<std::string> LocalAddresses;
    std::string VersionText;
    std::int32_t StationCount = 0;
    std::string StartupProgram;

    std::unique_ptr<ZoneTimeData> Clock;
    std::unique_ptr<ReportErrorInfo> ErrorInfo;
    std::unique_ptr<ReportWarningInfo> WarningInfo;
    std::unique_ptr<ReportEventInfo> EventInfo;
    std::unique_ptr<ReportIpMsgInfo> IpMsgInfo;
    // Null until the creation starts them.
    std::unique_ptr<ReportErrorThread> ErrorReport;
    std::unique_ptr<ReportWarningThread> WarningReport;
    std::unique_ptr<ReportEventThread> EventReport;
    std::unique_ptr<ReportIpMsgThread> IpMsgReport;
    std::unique_ptr<NonceKeyCache> NonceCache;
    // Last, so it is closed while the database and the error report still exist.
    PendingRecords Records{Database};
};

}  // namespace orvanta
