// What one broadcast of a seat keeps: who asked for it (the console's live pages, the
// schedule runner, a caller), the music it plays and its converted copies, the stations
// called and those that failed; and the address record of each leg.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

struct CallSessionCustomerInfo {
    std::string CallerCustomerNo;
    std::string CallerUserName;
    std::string CallerUserInfo;
    std::int32_t MenuTries = 0;
    bool CallerPromptDone = false;
    bool CalledPromptDone = false;
    bool CallerDefaultVolume = false;
    std::int32_t CallerVolume = 0;
    std::string CallerPromptMusic;
    std::string CallerEndMusic;
    std::string CallerPromptFile;
    std::string CallerEndFile;
    std::string EnterDateTime;  // "yyyy/mm/dd hh:nn:ss", empty when none
    std::int64_t EnterSeconds = 0;
    std::int64_t StartBillingSeconds = 0;
    std::int64_t ReleaseSeconds = 0;
    std::int64_t LeaveSeconds = 0;
    bool CallerAnswered = false;
    std::string CallerUserAgent;
    std::string CalledCustomerNo;
    std::string CalledUserInfo;
    std::string ExtTargetID;
    std::string ExtTargetNames;
    std::string ExtStationAccounts;
    std::string ExtStationNames;
    std::string ExtFailedStations;
    std::string CalloutDateTime;
    std::int64_t CalledReleaseSeconds = 0;
    std::int64_t CalledLeaveSeconds = 0;
    std::string CalledUserAgent;
    std::int32_t BroadcastTargetType = 0;
    std::string DirectTargetIDs;
    std::string DirectTargetNames;
    std::string DirectStationAccounts;
    std::string DirectStationNames;
    std::string DirectFailedStations;
    std::string DirectStartTime;
    std::int64_t BroadcastStartSeconds = 0;
    std::string DirectPromptMusic;
    std::string DirectPromptFile;
    std::string DirectEndMusic;
    std::string DirectEndFile;
    std::int32_t PlanLogID = -1;
    std::string PlanTargetIDs;
    std::string PlanTargetNames;
    std::string PlanStationAccounts;
    std::string PlanStationNames;
    std::string PlanFailedStations;
    std::int32_t PlaySource = 0;
    bool PromptBeepTone = true;
    std::string PlanRunTime;
    std::int32_t PlanKind = -1;
    std::string PlanKindName;
    std::int32_t DelayPlayTime = 0;
    std::int32_t RepeatTime = 0;
    std::string PromptMusic;
    std::string PlanMusic;
    std::string PlanMusic2;
    std::string PlanMusic3;
    std::string EndMusic;
    std::string MicrophoneSource;
    std::int32_t PlayMicrophoneTime = 0;
    std::int32_t CaptureDeviceIndex = -1;
    std::string PlanPromptFile;
    std::string PlanMusicFile;
    std::string PlanEndFile;
    std::string IvrTargetID;
    std::string IvrTargetNames;
    std::string IvrStationAccounts;
    std::string IvrStationNames;
    std::string IvrFailedStations;
    std::string IvrStartTime;
    std::string IvrPromptMusic;
    std::string IvrEndMusic;
    std::string IvrPromptFile;
    std::string IvrEndFile;
    std::int32_t Volume = 0;
    std::string LocalUser;
    std::string DialledNumber;
    std::string LocalUserText;
    std::string LastStationAccount;
    std::string DirectStartDateTime;
    std::int64_t CallEnterSeconds = 0;
    std::int64_t CallLeaveSeconds = 0;
    std::int64_t CallReleaseSeconds = 0;
    std::int32_t EndCause = 0;
};

// The address record of one leg, filled from the station's DeviceLists row: where its
// SIP goes (the registrar's source address when it saw one) and the host and port of its
// Contact.
struct CalledAddress {
    std::string UserInfo;
    std::string CustomerNO;
    std::string DisplayName;
    std::string SignalIp;
    std::int32_t SignalPort = 0;
    std::string ContactHost;
    std::int32_t ContactPort = 0;
};

// The calling peer host's DMZ row; reset to these values with every broadcast.
struct CallerProfileRecord {
    std::string Address;
    std::int32_t Port = 5060;
    std::string HostName;
    std::string PromptMusic;
    std::string EndMusic;
    bool DefaultVolume = false;
    std::int32_t Volume = 35;
};

}  // namespace orvanta
