// The broadcasts a call starts: the stations of the group or station a dial-in caller
// keyed, a peer host or an ATA extension dialled, called one leg each; and the caller's
// profiles (the peer host's DMZ row, the ATA account) with the account's digest check.
#include <algorithm>
#include <exception>

#include "orvanta/registration/stored_digest.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/store/broadcast_directory.h"
#include "orvanta/store/pbx_info.h"

namespace orvanta {
namespace {

// The comma goes in once there is text before it: A and B give "A,B", and an empty list gives an
// empty text.
std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += ",";
        text += item;
    }
    return text;
}

}  // namespace

// The common path of the three broadcast starters below: look up the stations, note names and
// start time, convert the music, then call one leg per station. False means no station was called,
// and for a direct call the INVITE handlers turn that into a 404. The kind decides which fields of
// the customer info are filled, Ivr or Ext and Caller.
bool CallSession::CallTargetStations(const char* functionName, CallKind kind, const std::string& number,
                                     bool group, const std::string& promptMusic, const std::string& endMusic,
                                     bool ownVolume, std::int32_t fixedVolume) {
    if (Wiring.Database == nullptr) return false;
    const StationLookup lookup = LookUpOnlineStations(*Wiring.Database, group, {number}, NowDateTimeText());
    if (!lookup.Ok) {
        ReportErrorText(functionName, __LINE__, lookup.Error);
        return false;
    }
    // A bad row is reported and skipped; the stations that could be read are still called.
    for (const std::string& bad : lookup.BadRows) ReportErrorText(functionName, __LINE__, bad);
    {
        auto info = Edit();
        // The reference points into the record held by the Edit() handle, so it must not outlive
        // this block. Names are stored before the test for an empty list, so a group with no
        // station online still leaves its name.
        std::string& names = kind == CallKind::DialIn ? info->IvrTargetNames : info->ExtTargetNames;
        if (group) names = Join(lookup.GroupNames);
    }
    if (lookup.Stations.empty()) return false;
    {
        auto info = Edit();
        if (kind == CallKind::DialIn) {
            info->IvrStartTime = NowDateTimeText();
        } else {
            info->CalloutDateTime = NowDateTimeText();
        }
    }
    // Both files are ready and stored before the first leg is called, so the paths are in place
    // when the call is answered. The conversion runs between two Edit() blocks and holds no
    // handle.
    const std::string promptFile = ConvertWaveFile(promptMusic, "", "", 0, 0);
    const std::string endFile = ConvertWaveFile(endMusic, "", "", 0, 0);
    {
        auto info = Edit();
        if (kind == CallKind::DialIn) {
            info->IvrPromptFile = promptFile;
            info->IvrEndFile = endFile;
        } else {
            info->CallerPromptFile = promptFile;
            info->CallerEndFile = endFile;
        }
        // An INVITE that named a user has already set LocalUser; these stand in when it did not.
        if (info->LocalUser.empty()) info->LocalUser = kind == CallKind::DialIn ? number : "P2PBroadcast";
        info->LocalUserText = info->LocalUser;
    }
    // One station per leg, in lookup order: with 5 stations and 3 legs, stations 0 to 2 take legs
    // 0 to 2.
    const std::size_t legs = std::min<std::size_t>(lookup.Stations.size(), static_cast<std::size_t>(MaxLegs()));
    for (std::size_t n = 0; n < legs; ++n) {
        const StationTarget& station = lookup.Stations[n];
        // With ownVolume each station plays at the volume of its own row, otherwise all share
        // fixedVolume.
        CallStation(static_cast<std::int32_t>(n), station, kind, ownVolume ? station.Volume : fixedVolume);
    }
    NoteBroadcastRunning();
    return true;
}

// The broadcast keyed in the voice menu. Target type 5 is a group and any other value is looked up
// as a single station. The PBX's DefaultVolume picks the stations' own volumes over the one in the
// customer info.
bool CallSession::GetIvrBroadcastData() {
    try {
        const PBX_INFO pbx = Wiring.PbxInfo != nullptr ? Wiring.PbxInfo->Get() : PBX_INFO{};
        const CallSessionCustomerInfo c = CustomerInfoSnapshot();
        return CallTargetStations("CallSession::GetIvrBroadcastData", CallKind::DialIn, c.IvrTargetID,
                                  c.BroadcastTargetType == 5, c.IvrPromptMusic, c.IvrEndMusic, pbx.DefaultVolume,
                                  c.Volume);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::GetIvrBroadcastData", __LINE__, e.what());
        return false;
    }
}

// Needs GetDMZData to have filled CallerProfile and ChooseCallerTarget to have set the type: 7 is
// a group, and 8 falls to a single station.
bool CallSession::GetDmzBroadcastData() {
    try {
        const CallSessionCustomerInfo c = CustomerInfoSnapshot();
        CallerProfileRecord profile;
        {
            // The profile is copied so that the lock is free again before Edit(), the lookup and
            // the calls.
            std::lock_guard lock(InfoLock);
            profile = CallerProfile;
        }
        Edit()->ExtTargetID = c.DialledNumber;
        return CallTargetStations("CallSession::GetDmzBroadcastData", CallKind::Peer, c.DialledNumber,
                                  c.BroadcastTargetType == 7, profile.PromptMusic, profile.EndMusic,
                                  profile.DefaultVolume, profile.Volume);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::GetDmzBroadcastData", __LINE__, e.what());
        return false;
    }
}

// As for a peer host, but the music and volume are the account's, which GetCallerDataByUsername
// has put in the customer info. Type 9 is a group, 10 a station.
bool CallSession::GetUserBroadcastData() {
    try {
        const CallSessionCustomerInfo c = CustomerInfoSnapshot();
        Edit()->ExtTargetID = c.DialledNumber;
        return CallTargetStations("CallSession::GetUserBroadcastData", CallKind::Peer, c.DialledNumber,
                                  c.BroadcastTargetType == 9, c.CallerPromptMusic, c.CallerEndMusic,
                                  c.CallerDefaultVolume, c.CallerVolume);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::GetUserBroadcastData", __LINE__, e.what());
        return false;
    }
}

// Prefers the converted copy. When that is empty the type decides: 9 and 10 were dialled by an
// account and use its music, while 7 or 8 uses the peer host's profile.
std::string CallSession::PeerPromptFile() const {
    if (!Info.CallerPromptFile.empty()) return Info.CallerPromptFile;
    const bool extension = Info.BroadcastTargetType == 9 || Info.BroadcastTargetType == 10;
    std::lock_guard lock(InfoLock);
    return extension ? Info.CallerPromptMusic : CallerProfile.PromptMusic;
}

// Picks the end music by the same rule; ProcessCallerBye asks for it after the caller's side is
// cleared, so the customer info must still be there.
std::string CallSession::PeerEndFile() const {
    if (!Info.CallerEndFile.empty()) return Info.CallerEndFile;
    const bool extension = Info.BroadcastTargetType == 9 || Info.BroadcastTargetType == 10;
    std::lock_guard lock(InfoLock);
    return extension ? Info.CallerEndMusic : CallerProfile.EndMusic;
}

// False covers no database, a failed query and no row alike, and ProcessCallerInvite then tries
// the PBX and the digest. The profile is changed only when a row was found. The lookup goes by
// address alone; the port is just noted.
bool CallSession::GetDMZData(const std::string& address, std::int32_t port) {
    if (Wiring.Database == nullptr) return false;
    std::string error;
    const std::optional<PeerHostProfile> row = LookUpPeerHost(*Wiring.Database, address, error);
    if (!error.empty()) ReportErrorText("CallSession::GetDMZData", __LINE__, error);
    if (!row) return false;
    // Taken after the query, so other users of the profile do not wait for the database.
    std::lock_guard lock(InfoLock);
    CallerProfile.Address = address;
    CallerProfile.Port = port;
    CallerProfile.HostName = row->HostName;
    CallerProfile.PromptMusic = row->PromptMusic;
    CallerProfile.EndMusic = row->EndMusic;
    CallerProfile.DefaultVolume = row->DefaultVolume;
    CallerProfile.Volume = row->Volume;
    return true;
}

// Returns 0 for a matching digest. Without a database it returns the failure code, so
// ProcessOtherCaller sends a challenge and the call does not go through.
std::int32_t CallSession::VerifyUser(const std::string& user, const std::string& realm, const std::string& nonce,
                                     const std::string& uri, const std::string& response,
                                     const std::string& algorithm, const std::string& method,
                                     const std::string& /*sourceIp*/) {
    if (Wiring.Database == nullptr) return kAtaDigestFails;
    std::string error;
    const std::int32_t result =
        VerifyAtaUser(*Wiring.Database, user, realm, nonce, uri, response, algorithm, method, error);
    if (!error.empty()) ReportErrorText("CallSession::VerifyUser", __LINE__, error);
    return result;
}

bool CallSession::GetCallerDataByUsername(const std::string& account) {
    if (Wiring.Database == nullptr) return false;
    std::string error;
    const std::optional<AtaProfile> row = LookUpAtaProfile(*Wiring.Database, account, error);
    if (!error.empty()) ReportErrorText("CallSession::GetCallerDataByUsername", __LINE__, error);
    if (!row) return false;
    auto info = Edit();
    info->CallerCustomerNo = account;
    info->CallerUserName = row->UserName;
    info->CallerPromptMusic = row->PromptMusic;
    info->CallerEndMusic = row->EndMusic;
    // The names of converted files from before must go, as PeerPromptFile and PeerEndFile would
    // prefer them to this account's music. CallTargetStations fills them in again.
    info->CallerPromptFile.clear();
    info->CallerEndFile.clear();
    info->CallerDefaultVolume = row->DefaultVolume;
    info->CallerVolume = row->Volume;
    return true;
}

}  // namespace orvanta
