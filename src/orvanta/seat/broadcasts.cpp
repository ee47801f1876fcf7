// The live and the scheduled broadcast procedures: the targets' online stations, the
// music converted for the players, and one volume MESSAGE and one INVITE per station;
// the speaker-connection and microphone timers; the capture-device check.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <unistd.h>

#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/seat/wave_convert.h"
#include "orvanta/store/broadcast_directory.h"
#include "platform/files.h"

namespace orvanta {
namespace {

// Empty pieces are dropped, so " 12, ,7," gives "12" and "7". After a trailing comma, start equals
// the text's size, which substr still accepts as an empty piece.
std::vector<std::string> SplitTrimmedIds(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma, comma is npos and the length becomes very large; substr cuts it
        // to the rest of the text.
        const std::string id(Trim(std::string_view(text).substr(start, comma - start)));
        if (!id.empty()) ids.push_back(id);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

// Builds the comma-separated lists in place. The comma depends on the list being non-empty, so an
// empty first item leaves no trace.
void Append(std::string& list, const std::string& item) {
    if (!list.empty()) list += ",";
    list += item;
}

std::string DisplayNameOf(const StationTarget& station) {
    return station.UserName.empty() ? station.CustomerNO : station.UserName;
}

}  // namespace

// Looks up the online stations, converts the prompt and end sounds, then calls one station per
// leg. Every early exit goes through fail, so the console is told and the session returns to idle.
// Target type 1 means the ids are groups; with other values they are looked up as stations.
void CallSession::ProcessDirectBroadcast(const std::string& targetIds, const std::string& promptMusic,
                                         std::int32_t volume) {
    const std::int32_t targetType = Info.BroadcastTargetType;
    const auto fail = [&] {
        // The page waits for the seat's word: no station to call ends the request.
        if (Wiring.Host != nullptr) {
            if (targetType == 1) Wiring.Host->PostConsoleMessage(WM_GROUP_BROADCAST_FAILED);
            if (targetType == 2) Wiring.Host->PostConsoleMessage(WM_STATION_BROADCAST_FAILED);
        }
        ReturnToIdle();
    };
    try {
        if (Wiring.Database == nullptr) {
            fail();
            return;
        }
        const StationLookup lookup =
            LookUpOnlineStations(*Wiring.Database, targetType == 1, SplitTrimmedIds(targetIds), NowDateTimeText());
        if (!lookup.Ok) {
            ReportErrorText("CallSession::ProcessDirectBroadcast", __LINE__, lookup.Error);
            fail();
            return;
        }
        // Bad rows are reported but do not stop the broadcast; the usable stations are still
        // called.
        for (const std::string& bad : lookup.BadRows) {
            ReportErrorText("CallSession::ProcessDirectBroadcast", __LINE__, bad);
        }
        if (lookup.Stations.empty()) {
            fail();
            return;
        }
        Edit()->DirectPromptMusic = promptMusic;
        if (targetType == 1) Edit()->DirectTargetNames = JoinIds(lookup.GroupNames);
        // Converted after the database is released: the converter may take seconds.
        const std::string promptFile = ConvertWaveFile(promptMusic, "", "", 0, 0);
        const std::string endFile = ConvertWaveFile(Info.DirectEndMusic, "", "", 0, 0);
        {
            // The braces end this Edit() object before the timer starts and before CallStation
            // asks for its own.
            auto info = Edit();
            info->DirectPromptFile = promptFile;
            info->DirectEndFile = endFile;
            info->DirectStartTime = NowDateTimeText();
            info->BroadcastStartSeconds = ClockSeconds();
        }
        StartSpeakerConnTimer();
        // Stations beyond MaxLegs() are not called: with 12 stations and 10 legs, the last two of
        // the lookup are left out.
        const std::size_t legs = std::min<std::size_t>(lookup.Stations.size(), static_cast<std::size_t>(MaxLegs()));
        for (std::size_t n = 0; n < legs; ++n) {
            CallStation(static_cast<std::int32_t>(n), lookup.Stations[n], CallKind::Live, volume);
        }
        NoteBroadcastRunning();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessDirectBroadcast", __LINE__, e.what());
        // An exception may come after some stations were called. The request is failed only when
        // no called leg is active, so calls already under way are not ended here.
        if (!IsAnyCalledLegActive()) fail();
    }
}

// Runs a schedule or an earthquake warning through the same steps: checks first, then lookup,
// conversion and calls. Once past the earthquake check, exits made before any station is called go
// through EndPlanWithoutCalling, which also lifts the earthquake flag when this request is the
// warning.
void CallSession::ProcessPlanBroadcast() {
    try {
        // One snapshot serves the whole method, so the decisions below rest on the same request
        // even while Edit() changes the session's own copy.
        const CallSessionCustomerInfo request = CustomerInfoSnapshot();
        const bool earthquake = request.PlanKind == 5;
        // An ordinary schedule gives way to a running warning. The warning itself must skip this
        // test, or the flag would cancel it too.
        if (!earthquake && Wiring.Host != nullptr && Wiring.Host->GetEarthquakeBroadcasting()) {
            SendEvent("Cancel Plan Broadcast. On Earthquake Warning.");
            ReturnToIdle();
            return;
        }
        // Checked before the lookup and the conversions, so a missing device costs no work. On
        // success the check also stores CaptureDeviceIndex as a side effect.
        if (request.PlaySource == 1 && !InspectMicrophoneSource()) {
            const std::string text = "Microphone: " + request.MicrophoneSource + " is not available.";
            ReportErrorText("CallSession::ProcessPlanBroadcast", __LINE__, text);
            SendEvent(text);
            EndPlanWithoutCalling();
            return;
        }
        if (Wiring.Database == nullptr) {
            EndPlanWithoutCalling();
            return;
        }
        // For planned broadcasts the group type is 3, not 1 as in ProcessDirectBroadcast.
        const StationLookup lookup = LookUpOnlineStations(*Wiring.Database, request.BroadcastTargetType == 3,
                                                          SplitTrimmedIds(request.PlanTargetIDs), NowDateTimeText());
        if (!lookup.Ok) {
            ReportErrorText("CallSession::ProcessPlanBroadcast", __LINE__, lookup.Error);
            EndPlanWithoutCalling();
            return;
        }
        for (const std::string& bad : lookup.BadRows) ReportErrorText("CallSession::ProcessPlanBroadcast", __LINE__, bad);
        if (request.BroadcastTargetType == 3) Edit()->PlanTargetNames = JoinIds(lookup.GroupNames);
        if (lookup.Stations.empty()) {
            EndPlanWithoutCalling();
            return;
        }
        const std::string promptFile = ConvertWaveFile(request.PromptMusic, "", "", 0, 0);
        std::string musicFile;
        // Only file playback gets a programme. With a microphone source musicFile stays empty, and
        // the check further down relies on that to tell "no programme wanted" from "conversion
        // failed".
        if (request.PlaySource == 0) {
            musicFile = ConvertWaveFile(request.PlanMusic, request.PlanMusic2, request.PlanMusic3,
                                        request.DelayPlayTime, request.RepeatTime);
        }
        const std::string endFile = ConvertWaveFile(request.EndMusic, "", "", 0, 0);
        const std::size_t legs = std::min<std::size_t>(lookup.Stations.size(), static_cast<std::size_t>(MaxLegs()));
        if (!earthquake && !musicFile.empty() && !platform::FileExists(musicFile)) {
            // Without its programme a schedule has nothing to say: no station is called,
            // and the log row names every one as not reached.
            std::string accounts;
            std::string names;
            // Uses the capped count, so the log names just the stations that would have been
            // called.
            for (std::size_t n = 0; n < legs; ++n) {
                Append(accounts, lookup.Stations[n].CustomerNO);
                Append(names, DisplayNameOf(lookup.Stations[n]));
            }
            {
                // The names go into both the station list and the failed list, and must be in
                // place before WriteBroadcastLog runs.
                auto info = Edit();
                info->PlanStationAccounts = accounts;
                info->PlanStationNames = names;
                info->PlanFailedStations = names;
            }
            // Names the first music slot that is filled. All three choices are members of request,
            // so the reference stays valid until the method returns.
            const std::string& source = !request.PlanMusic.empty()    ? request.PlanMusic
                                        : !request.PlanMusic2.empty() ? request.PlanMusic2
                                                                      : request.PlanMusic3;
            SendEvent("Plan Broadcast Failed. Programme Not Converted. File: " + source);
            WriteBroadcastLog();
            // These names have not been stored in PlanPromptFile or PlanEndFile on this path, so
            // the files are removed here while their names are still known.
            DeleteFiles({promptFile, endFile});
            EndPlanWithoutCalling();
            return;
        }
        if (earthquake && !platform::FileExists(musicFile)) {
            // The stations are still called: a warning without its sound is better than none.
            ReportErrorText("CallSession::ProcessPlanBroadcast", __LINE__,
                            "The earthquake alarm sound " + request.PlanMusic + " could not be made ready.");
        }
        {
            auto info = Edit();
            info->PlanPromptFile = promptFile;
            info->PlanMusicFile = musicFile;
            info->PlanEndFile = endFile;
            info->BroadcastStartSeconds = ClockSeconds();
        }
        StartSpeakerConnTimer();
        // The schedule's own volume is passed on for each station; a negative one lets CallStation
        // fall back to the station's value.
        for (std::size_t n = 0; n < legs; ++n) {
            CallStation(static_cast<std::int32_t>(n), lookup.Stations[n], CallKind::Plan, request.Volume);
        }
        NoteBroadcastRunning();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessPlanBroadcast", __LINE__, e.what());
        // As with live broadcasts, the plan is ended only when no called leg is active.
        if (!IsAnyCalledLegActive()) EndPlanWithoutCalling();
    }
}

void CallSession::EndPlanWithoutCalling() {
    // While this flag is set, ProcessPlanBroadcast cancels every ordinary schedule, so a warning
    // that calls nobody must clear it. Other kinds leave it alone, because it may belong to a
    // warning on another seat.
    if (Info.PlanKind == 5 && Wiring.Host != nullptr) Wiring.Host->SetEarthquakeBroadcasting(false);
    ReturnToIdle();
}

// Prepares one leg and sends two requests on it: first the volume MESSAGE, then the INVITE. Each
// gets its own sequence number, Call-ID and branch, so the dialog fields must be set in this order
// around the two sends.
void CallSession::CallStation(std::int32_t leg, const StationTarget& station, CallKind kind, std::int32_t volume) {
    CalledLeg& called = Leg(leg);
    SipUaDialogState& dialog = called.Dialog;
    CalledAddress address;
    address.UserInfo = station.UserInfo;
    address.CustomerNO = station.CustomerNO;
    address.DisplayName = DisplayNameOf(station);
    // With a receive address, signalling goes there and the station's host becomes the contact
    // named in the remote URI. Without one, the host serves for both and ContactHost stays empty.
    if (!station.RecvAddr.empty()) {
        address.SignalIp = station.RecvAddr;
        address.SignalPort = station.RecvPort;
        address.ContactHost = station.HostInfo;
        address.ContactPort = station.HostPort;
    } else {
        address.SignalIp = station.HostInfo;
        address.SignalPort = station.HostPort;
    }
    // Used for live and planned calls only; the other kinds take Info.LocalUser further down,
    // whatever is chosen here.
    const char* localUser = kind == CallKind::Plan ? "PlanBroadcast" : "DirectBroadcast";
    {
        auto info = Edit();
        info->LastStationAccount = station.CustomerNO;
        info->CalledCustomerNo = station.CustomerNO;
        if (kind == CallKind::Live) {
            Append(info->DirectStationAccounts, address.CustomerNO);
            Append(info->DirectStationNames, address.DisplayName);
            info->DirectStartDateTime = NowDateTimeText();
        } else if (kind == CallKind::Plan) {
            Append(info->PlanStationAccounts, address.CustomerNO);
            Append(info->PlanStationNames, address.DisplayName);
        } else if (kind == CallKind::DialIn) {
            Append(info->IvrStationAccounts, address.CustomerNO);
            Append(info->IvrStationNames, address.DisplayName);
        } else {
            Append(info->ExtStationAccounts, address.CustomerNO);
            Append(info->ExtStationNames, address.DisplayName);
        }
        // Calls of kind DialIn and Peer must keep the LocalUser already stored, since their local
        // URI is built from it below.
        if (kind == CallKind::Live || kind == CallKind::Plan) {
            info->LocalUser = localUser;
            info->LocalUserText = localUser;
        }
        called.UaOutboundInfo = address;
    }
    // A station that registered before its row knew our address is addressed from the
    // system's own address and SIP port.
    std::string localIp = station.LocalIP;
    std::int32_t localPort = station.LocalPort;
    if (Wiring.Settings != nullptr) {
        if (localIp.empty()) localIp = Wiring.Settings->GetLocalIp();
        if (localPort <= 0) localPort = Wiring.Settings->GetSipPort();
    }
    dialog.SetRemoteSipIp(address.SignalIp);
    dialog.SetRemoteSipPort(static_cast<std::uint16_t>(address.SignalPort));
    dialog.SetLocalIp(localIp);
    dialog.SetLocalPort(static_cast<std::uint16_t>(localPort));
    SetCalledState(leg, SipUaState::CALL_OUT);
    dialog.IncLocalCSeq();
    dialog.SetLocalTag(NewLocalTag());
    dialog.SetCustomerNO(station.CustomerNO);
    const bool fromCaller = kind == CallKind::DialIn || kind == CallKind::Peer;
    const std::string user = fromCaller ? Info.LocalUser : std::string(localUser);
    // Planned calls name the configured SIP port in their URI even if the station's row holds
    // another local port; the dialog's own local port remains localPort.
    const std::int32_t uriPort =
        kind == CallKind::Plan && Wiring.Settings != nullptr ? Wiring.Settings->GetSipPort() : localPort;
    dialog.SetLocalUri(" <sip:" + user + "@" + localIp + ":" + std::to_string(uriPort) + ">");
    // The remote URI names the contact when there is one, although the dialog's remote IP and port
    // still point to the signalling address.
    const bool viaContact = !address.ContactHost.empty();
    dialog.SetRemoteUri(" <sip:" + station.UserInfo + "@" + (viaContact ? address.ContactHost : address.SignalIp) +
                        ":" + std::to_string(viaContact ? address.ContactPort : address.SignalPort) + ">");
    // This Call-ID serves the volume MESSAGE only and is replaced before the INVITE, so the two
    // requests do not share one.
    dialog.SetCallId(GuidText() + "@" + localIp);
    dialog.NewBranch();
    // Zero is a real volume and is sent as given; only a negative value, such as -1, selects the
    // station's own.
    SetVolumeMessageToCalled(leg, volume >= 0 ? volume : station.Volume);
    dialog.IncLocalCSeq();
    dialog.SetCallId(NewCallId(leg, localIp));
    Caller.Dialog.SetCodec(8);
    dialog.NewBranch();
    // Retries are cleared before the INVITE goes out, so a leg used earlier does not carry its old
    // count into this call.
    called.TimerA.ResetRetries();
    SendInviteToCalled(leg);
    StartCalledTimerA(leg, 1000);
}

// Returns whether the wanted microphone is present and, if so, records its position in the device
// list. The first match wins, and without a host the answer is false.
bool CallSession::InspectMicrophoneSource() {
    if (Wiring.Host == nullptr) return false;
    const std::vector<std::string> devices = Wiring.Host->GetCaptureDeviceNames();
    const std::string& wanted = Info.MicrophoneSource;
    for (std::size_t d = 0; d < devices.size(); ++d) {
        // The sound system's short name (at most 31 characters) found in the setting.
        const std::string name = devices[d].substr(0, 31);
        // The search looks for the device name inside the setting, not the reverse, because the
        // device name may be the shortened one. An empty name is skipped since find would match it
        // in any setting.
        if (!name.empty() && wanted.find(name) != std::string::npos) {
            Edit()->CaptureDeviceIndex = static_cast<std::int32_t>(d);
            return true;
        }
    }
    return false;
}

// Puts the key in the event text so that a start line can be paired with its stop line. Both
// broadcast procedures call this before the first station is called.
void CallSession::StartSpeakerConnTimer() {
    const std::string key = NewTimerKey("OUTSPK");
    SpeakerConnTimer.Arm(key, 50);
    SendEvent("SpeakerConn Timer Start.Key:" + key + " Time:50");
}

void CallSession::StopSpeakerConnTimer() {
    const std::string key = SpeakerConnTimer.Stop();
    // Nothing is logged when Stop() hands back an empty key.
    if (!key.empty()) SendEvent("SpeakerConn Timer Stop.Key:" + key);
}

void CallSession::StartMicrophoneTimer() {
    const std::string key = NewTimerKey("OUTMIC");
    // Widened before multiplying, because a large number of seconds times 1000 would overflow 32
    // bits; 90 seconds become 90000.
    const std::int64_t ms = static_cast<std::int64_t>(Info.PlayMicrophoneTime) * 1000;
    MicrophoneTimer.Arm(key, ms);
    SendEvent("Microphone Play Timer Start.Key:" + key + " Time:" + std::to_string(ms));
}

void CallSession::StopMicrophoneTimer() {
    const std::string key = MicrophoneTimer.Stop();
    if (!key.empty()) SendEvent("Microphone Play Timer Stop.Key:" + key);
}

// Creates a fresh converter for each call, while the cache, when present, is shared through
// Wiring. The callback captures this, which holds because the converter ends with the method.
// Callers with a single sound pass empty second and third names and zero for both numbers.
std::string CallSession::ConvertWaveFile(const std::string& first, const std::string& second, const std::string& third,
                                         std::int32_t preSilence, std::int32_t repeat) {
    WaveConverter converter(Wiring.ProgramFolder, Wiring.ErrorReport, [this](const std::string& line) { SendEvent(line); });
    converter.SetSoxProgram(Wiring.SoxProgram);
    if (Wiring.ConvertCache) converter.SetCache(Wiring.ConvertCache);
    return converter.ConvertWaveFile(first, second, third, preSilence, repeat);
}

void CallSession::DeleteFiles(std::initializer_list<std::string> names) {
    for (const std::string& name : names) {
        // Empty names are skipped, and the result of unlink is ignored, so a file that is already
        // gone causes no error.
        if (!name.empty()) ::unlink(name.c_str());
    }
}

}  // namespace orvanta
