// The called legs' SIP: what a station answers (100, 180, 183, 200, 487 and the rest), a
// station's BYE, and the end of a broadcast whose last station has gone.
#include <exception>

#include "orvanta/media/audio_information.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/caller_invite.h"
#include "orvanta/seat/seat_internal.h"

namespace orvanta {
namespace {

// The states in which our INVITE still awaits its final answer. CONNECTED and the cancelling
// states are left out, so a repeated 200 or a late error cannot connect or fail a leg twice.
bool IsCalling(SipUaState s) {
    return s == SipUaState::CALL_OUT || s == SipUaState::PROCEEDING || s == SipUaState::PROGRESS ||
           s == SipUaState::ALERTING;
}

}  // namespace

// Sorts one message from a station. Requests are checked inside ProcessCalledBye, because a BYE
// carries the station's own tag and CSeq; answers are checked here against our side of the dialog
// before the status code chooses a handler.
void CallSession::DecodeSipMessageFromCalled(std::int32_t leg) {
    Message.Decode(MessageText, [this](const std::string& error) {
        ReportErrorText("CallSession::DecodeSipMessageFromCalled", __LINE__, error);
    });
    CalledLeg& called = Leg(leg);
    SipUaDialogState& dialog = called.Dialog;
    // Kind 1 is a request, of which only BYE is acted on; kind 2 is an answer.
    if (Message.StartLine.Kind == 1) {
        if (Message.StartLine.MethodCode == SipMethodCode::Bye) ProcessCalledBye(leg);
        return;
    }
    if (Message.StartLine.Kind != 2) return;
    // An answer echoes the From tag, Call-ID and CSeq number we sent. One that belongs to an
    // earlier call on this leg, or to a request before the latest CSeq step, fails here and
    // changes nothing.
    if (Message.FromHeader.GetTag() != dialog.GetLocalTag() || Message.MessageCallId != dialog.GetCallId() ||
        Message.CSeq.Number != dialog.GetLocalCSeq()) {
        return;
    }
    const SipUaState state = GetCalledState(leg);
    switch (Message.StartLine.StatusCode) {
    case 100:
        // Accepted only as the first sign of life; a 100 arriving after a 180 would otherwise take
        // the leg back from ALERTING to PROCEEDING.
        if (state == SipUaState::CALL_OUT) ProcessCalledRS_100(leg);
        break;
    case 180:
        if (state == SipUaState::CALL_OUT || state == SipUaState::PROCEEDING) ProcessCalledRS_180(leg);
        break;
    case 183:
        if (state == SipUaState::CALL_OUT || state == SipUaState::PROCEEDING) ProcessCalledRS_183(leg);
        break;
    case 200:
        // No state check here, since a 200 may answer an INVITE, a CANCEL or a BYE and each needs
        // a different state.
        ProcessCalledRS_200(leg);
        break;
    case 487:
        ProcessCalledRS_487(leg);
        break;
    default:
        // Provisional answers other than these change nothing; only final ones end a call.
        if (Message.StartLine.StatusCode >= 200) ProcessCalledRS_Other(leg);
        break;
    }
}

// Stop hands back the key of the entry it ended, or an empty string when there was none, so an
// idle timer leaves no event.
void CallSession::StopCalledTimerA(std::int32_t leg) {
    const std::string key = Leg(leg).TimerA.Stop();
    if (!key.empty()) SendEvent(leg, "Called TimerA Stop.Key:" + key);
}

void CallSession::StopCalledProgressTimer(std::int32_t leg) {
    const std::string key = Leg(leg).Progress.Stop();
    if (!key.empty()) SendEvent(leg, "Called Progress Timer Stop.Key:" + key);
}

// The key prefix holds the leg number, "OUT3" for leg 3, whereas the caller's timer uses "IN".
void CallSession::StartCalledTimerA(std::int32_t leg, std::int64_t delayMs) {
    const std::string key = NewTimerKey("OUT" + std::to_string(leg));
    Leg(leg).TimerA.Arm(key, delayMs);
    SendEvent(leg, "Called TimerA Start.Key:" + key);
}

// A running timer is armed again under its own key, so one entry is carried on with a new 6000 ms;
// only an idle timer gets a new key. After a 100 this is an update, and when a 180 or 183 is the
// first answer it is a start.
void CallSession::StartOrUpdateCalledProgress(std::int32_t leg) {
    LegTimer& timer = Leg(leg).Progress;
    if (timer.Armed()) {
        timer.Arm(timer.Key(), 6000);
        SendEvent(leg, "Called Progress Timer Update.Key:" + timer.Key());
    } else {
        timer.Arm(NewTimerKey("OUT" + std::to_string(leg)), 6000);
        SendEvent(leg, "Called Progress Timer Start.Key:" + timer.Key());
    }
}

void CallSession::StartCallerTimerA(std::int64_t delayMs) {
    try {
        const std::string key = NewTimerKey("IN");
        Caller.TimerA.Arm(key, delayMs);
        SendEvent("Caller TimerA Start.Key:" + key);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::StartCallerTimerA", __LINE__, e.what());
    }
}

void CallSession::StopCallerTimerA() {
    try {
        const std::string key = Caller.TimerA.Stop();
        if (!key.empty()) SendEvent("Caller TimerA Stop.Key:" + key);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::StopCallerTimerA", __LINE__, e.what());
    }
}

void CallSession::ProcessCalledRS_100(std::int32_t leg) {
    try {
        StopCalledTimerA(leg);
        Leg(leg).TakeDialogData(Message);
        LegTimer& timer = Leg(leg).Progress;
        // A new key is taken without asking whether the timer runs, because a 100 is handled only
        // in CALL_OUT, before any other provisional answer has been taken.
        timer.Arm(NewTimerKey("OUT" + std::to_string(leg)), 6000);
        SendEvent(leg, "Called Progress Timer Start.Key:" + timer.Key());
        SetCalledState(leg, SipUaState::PROCEEDING);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledRS_100", __LINE__, e.what());
    }
}

void CallSession::ProcessCalledRS_180(std::int32_t leg) {
    try {
        StopCalledTimerA(leg);
        Leg(leg).TakeDialogData(Message);
        StartOrUpdateCalledProgress(leg);
        SetCalledState(leg, SipUaState::ALERTING);
        // Only a caller still in PROCEEDING is told. With several stations ringing, the first one
        // moves the caller to ALERTING and the later ones send nothing more.
        if (GetFlow() == SeatFlow::PeerCalling && GetCallerState() == SipUaState::PROCEEDING) {
            Send180ToCaller();
            SetCallerState(SipUaState::ALERTING);
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledRS_180", __LINE__, e.what());
    }
}

void CallSession::ProcessCalledRS_183(std::int32_t leg) {
    try {
        SetCalledState(leg, SipUaState::PROGRESS);
        StopCalledTimerA(leg);
        Leg(leg).TakeDialogData(Message);
        StartOrUpdateCalledProgress(leg);
        // The caller gets a 180 for a station's 183 too, under the same once-only check as in
        // ProcessCalledRS_180.
        if (GetFlow() == SeatFlow::PeerCalling && GetCallerState() == SipUaState::PROCEEDING) {
            Send180ToCaller();
            SetCallerState(SipUaState::ALERTING);
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledRS_183", __LINE__, e.what());
    }
}

// The CSeq method tells which request the 200 answers. The status code alone cannot, and a CANCEL
// even shares its number with the INVITE.
void CallSession::ProcessCalledRS_200(std::int32_t leg) {
    try {
        const SipUaState state = GetCalledState(leg);
        SipUaDialogState& dialog = Leg(leg).Dialog;
        switch (Message.CSeq.Method) {
        case SipMethodCode::Bye:
            // Once the leg has been cleared, a repeated 200 for the BYE finds another state and is
            // dropped.
            if (state != SipUaState::DISCONNECTING) return;
            StopCalledTimerA(leg);
            SetCalledState(leg, SipUaState::IDLE);
            ClearRuntimeDataForCalled(leg);
            return;
        case SipMethodCode::Cancel:
            // This 200 confirms only the CANCEL; the INVITE still has to end with its own 487. The
            // leg therefore waits in CANCELED, with Timer A set to 2000 ms, and keeps its dialog
            // for the ACK.
            if (state != SipUaState::CANCELLING) return;
            StopCalledTimerA(leg);
            SetCalledState(leg, SipUaState::CANCELED);
            StartCalledTimerA(leg, 2000);
            return;
        case SipMethodCode::Invite:
            // A station repeats its 200 until an ACK reaches it. The repeat is acknowledged again,
            // but the rest of the connection is not redone, which would add a second tag to the
            // remote URI and restart the flow.
            if (state == SipUaState::CONNECTED) {
                dialog.NewBranch();
                SendAckFor200ToCalled(leg);
            } else if (IsCalling(state)) {
                ConnectCalledLeg(leg);
            }
            return;
        default:
            return;
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledRS_200", __LINE__, e.what());
    }
}

// Completes a call in a fixed order: timers off, dialog data taken, media set, ACK sent, state
// changed, and then the seat's flow moved on by what kind of broadcast or call is running.
void CallSession::ConnectCalledLeg(std::int32_t leg) {
    CalledLeg& called = Leg(leg);
    SipUaDialogState& dialog = called.Dialog;
    StopCalledProgressTimer(leg);
    StopCalledTimerA(leg);
    called.TakeDialogData(Message);
    // Must follow TakeDialogData, which stores the tag, and precede the ACK, whose To header is
    // the remote URI.
    called.AddTagToRemoteUri();
    dialog.NewBranch();

    IncomingSdp.Clear();
    // Stays false when the answer has no body, does not decode or offers no PCMA. The media
    // settings are then left alone, but the ACK still goes out, because the station would
    // otherwise keep repeating its 200. The inner catch serves the same end.
    bool sdpOk = false;
    if (!Message.BodyLines.empty()) {
        try {
            sdpOk = IncomingSdp.DecodeSdp(Message.BodyText()) == 0 && IncomingSdp.PCMA != 0;
        } catch (const std::exception& e) {
            ReportErrorText("CallSession::ProcessCalledRS_200", __LINE__, e.what());
        }
    }
    if (sdpOk) {
        // When codec, address and port already match, the running media is kept and only the
        // packet count and the time of the last RTP start afresh. Any difference stops the port
        // first and then sets it up anew.
        if (dialog.GetCodec() == 8 && dialog.GetRemoteRtpPort() == IncomingSdp.MediaPort &&
            dialog.GetRemoteRtpIp() == IncomingSdp.ConnectionAddress) {
            dialog.SetSentPackets(0);
            dialog.SetLastRtpTime(ClockSeconds());
        } else {
            StopCalledRtpPort(leg);
            dialog.SetRemoteRtpIp(IncomingSdp.ConnectionAddress);
            dialog.SetRemoteRtpPort(IncomingSdp.MediaPort);
            dialog.SetCodec(8);
            // With no audio settings, or with telephone events turned off in them, the dialog's
            // flag keeps its earlier value; the payload type below is stored either way.
            if (Wiring.AudioInfo != nullptr && Wiring.AudioInfo->GetTelephoneEvent() != 0) {
                dialog.SetTelephoneEvent(IncomingSdp.TelephoneEvent != 0);
            }
            dialog.SetTelephoneEventPayloadType(static_cast<std::uint8_t>(IncomingSdp.TelephoneEventPayloadType));
            dialog.SetSentPackets(0);
            dialog.SetLastRtpTime(ClockSeconds());
            called.ExpectRtp({dialog.GetRemoteSipIp(), called.UaOutboundSnapshot().ContactHost});
            // An all-zero connection address is the older SIP way to put media on hold, so sending
            // and receiving are not enabled for it.
            if (IncomingSdp.ConnectionAddress != "0.0.0.0") {
                if (UDPSource* socket = GetCalledMediaSocket(leg)) {
                    socket->SetReceiveEnabled(true);
                    socket->SetSendEnabled(true);
                }
                SendEvent(leg, "Start Called RTP Port.");
            }
        }
    }
    SendAckFor200ToCalled(leg);
    // Set before the flow switch, whose live and plan cases ask whether a leg is still calling;
    // this leg must no longer count as one.
    SetCalledState(leg, SipUaState::CONNECTED);
    const CalledAddress address = called.UaOutboundSnapshot();
    if (Wiring.Host != nullptr) {
        // The test for an empty number keeps a station without one from matching when no monitor
        // station is set. Monitored has to be set before UpdateReceiveMode reads it, so that a
        // listened-to leg is not swept.
        if (!address.CustomerNO.empty() && address.CustomerNO == Wiring.Host->GetMonitorStation()) {
            dialog.SetMonitored(true);
            called.UpdateReceiveMode();
        }
        Wiring.Host->SetDeviceSound(address.UserInfo, "-2");
    }

    switch (GetFlow()) {
    case SeatFlow::DialInCalling: {
        // The old player is stopped and the shared packet reset before the prompt starts, so the
        // prompt begins from a clean packet. The lock guards that packet.
        StopCalledVoicePlayer(true);
        Flow = SeatFlow::DialInPrompt;
        SetCallerReceiveRtp(false);
        {
            std::lock_guard lock(CalledRtpLock);
            CalledRtpPacket.Reset();
        }
        StartCalledVoicePlayer(Info.IvrPromptFile.empty() ? Info.IvrPromptMusic : Info.IvrPromptFile, false, false);
        break;
    }
    case SeatFlow::PeerCalling:
        // The first station to answer also answers the caller. A second one finds the caller in
        // CONNECTING and sends no further 200.
        if (GetCallerState() == SipUaState::ALERTING || GetCallerState() == SipUaState::PROCEEDING) {
            Send200ForInviteToCaller();
            SetCallerState(SipUaState::CONNECTING);
            StartCallerTimerA(1000);
        }
        break;
    case SeatFlow::LiveRequested:
        // The prompt waits until no station is still being called. With three stations, two
        // connected and one ringing, nothing starts; if the third then answers, its own pass
        // through here starts it.
        if (!IsAnyCalledLegCalling()) {
            StopSpeakerConnTimer();
            StartPrompt(SeatFlow::LivePrompt, Info.DirectPromptFile);
        }
        break;
    case SeatFlow::PlanRequested:
        if (!IsAnyCalledLegCalling()) {
            StopSpeakerConnTimer();
            // Without a prompt file of its own, the plan falls back to the general prompt music.
            StartPrompt(SeatFlow::PlanPrompt, Info.PlanPromptFile.empty() ? Info.PromptMusic : Info.PlanPromptFile);
        }
        break;
    default:
        // In the remaining flows a caller not yet alerted gets the 180 and the 200 back to back,
        // passing through ALERTING on the way to CONNECTING.
        if (GetCallerState() == SipUaState::PROCEEDING) {
            Flow = SeatFlow::DialInPrompt;
            Send180ToCaller();
            SetCallerState(SipUaState::ALERTING);
            Send200ForInviteToCaller();
            SetCallerState(SipUaState::CONNECTING);
            StartCallerTimerA(1000);
        }
        break;
    }
}

void CallSession::ProcessCalledRS_487(std::int32_t leg) {
    try {
        // Accepted only in CANCELED, which the 200 for our CANCEL sets, so a 487 in other states
        // is ignored.
        if (Message.CSeq.Method != SipMethodCode::Invite || GetCalledState(leg) != SipUaState::CANCELED) return;
        StopCalledTimerA(leg);
        SetCalledState(leg, SipUaState::TERMINATED);
        // Only the tag is needed for the ACK. Routes and Contact are not taken, as a refused
        // INVITE leaves no dialog to send further requests in.
        Leg(leg).Dialog.SetRemoteTag(Message.ToHeader.GetTag());
        Leg(leg).AddTagToRemoteUri();
        // Has to come before the clearing below, which resets the dialog the ACK is built from.
        SendAckFor487ToCalled(leg);
        SetCalledState(leg, SipUaState::IDLE);
        ClearRuntimeDataForCalled(leg);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledRS_487", __LINE__, e.what());
    }
}

// Adds the station's display name to the failed list of the running flow, separated by commas:
// "Gate" and then "Hall" give "Gate,Hall". It must run before the leg is cleared, since that
// empties the address holding the name.
void CallSession::AddFailedStation(std::int32_t leg) {
    const std::string name = CalledAddressSnapshot(leg).DisplayName;
    const std::int32_t flow = GetFlow();
    auto info = Edit();
    std::string* list = nullptr;
    // These ranges depend on the order of the SeatFlow values; a value inserted between the first
    // and last of a group joins that group. A flow outside the four ranges leaves list null and
    // records nothing.
    if (flow >= SeatFlow::DialInCalling && flow <= SeatFlow::DialInRelay) list = &info->IvrFailedStations;
    if (flow >= SeatFlow::PeerCalling && flow <= SeatFlow::PeerRelay) list = &info->ExtFailedStations;
    if (flow >= SeatFlow::LiveRequested && flow <= SeatFlow::LiveInput) list = &info->DirectFailedStations;
    if (flow >= SeatFlow::PlanRequested && flow <= SeatFlow::PlanProgramme) list = &info->PlanFailedStations;
    if (list == nullptr) return;
    if (!list->empty()) *list += ",";
    *list += name;
}

void CallSession::ProcessCalledRS_Other(std::int32_t leg) {
    try {
        // A repeat of the same error finds the leg no longer calling, so the station is not listed
        // twice.
        if (Message.CSeq.Method != SipMethodCode::Invite || !IsCalling(GetCalledState(leg))) return;
        StopCalledProgressTimer(leg);
        StopCalledTimerA(leg);
        // Stores the answer's To tag, which AckForErrorText then adds to the To header by itself;
        // the stored remote URI stays without it.
        Leg(leg).TakeDialogData(Message);
        SendAckForErrorToCalled(leg);
        StopCalledRtpPort(leg);
        AddFailedStation(leg);
        ClearRuntimeDataForCalled(leg);
        // Tested after this leg has been cleared, so that it does not count itself as active.
        // Other legs still active keep the broadcast going.
        if (!IsAnyCalledLegActive()) EndBroadcastWithoutStations(LostVariant::Refused);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledRS_Other", __LINE__, e.what());
    }
}

void CallSession::ProcessCalledBye(std::int32_t leg) {
    try {
        SipUaDialogState& dialog = Leg(leg).Dialog;
        // The station is the sender here, so its From tag is compared with the remote tag, where
        // answers are compared with our local one.
        if (Message.FromHeader.GetTag() != dialog.GetRemoteTag() || Message.MessageCallId != dialog.GetCallId() ||
            GetCalledState(leg) != SipUaState::CONNECTED) {
            return;
        }
        // Needs the leg's account name, which clearing the leg erases, so it comes first.
        RemoveLegSound(leg);
        SetCalledState(leg, SipUaState::DISCONNECTING);
        // OkForByeText echoes this number, so it is stored before the 200 is sent; the 200 in turn
        // goes out before the dialog is reset.
        dialog.SetRemoteCSeq(Message.CSeq.Number);
        StopCalledRtpPort(leg);
        Send200ForByeToCalled(Message.ViaText, leg);
        ClearRuntimeDataForCalled(leg);
        if (!IsAnyCalledLegActive()) EndAfterLastStationBye();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::DecodeSipMessageFromCalled", __LINE__, e.what());
    }
}

void CallSession::RemoveLegSound(std::int32_t leg) {
    if (Wiring.Host == nullptr) return;
    const std::string account = CalledAddressSnapshot(leg).UserInfo;
    if (!account.empty()) Wiring.Host->RemoveDeviceSound(account);
}

// The log is written while the customer information still exists, and the audio is stopped before
// the BYE goes out.
void CallSession::HangUpCaller() {
    WriteBroadcastLog();
    ClearCustomerInfo();
    StopCallerVoicePlayer(true);
    StopCallerRtpPort();
    ByeCaller();
}

// A BYE is a new request in the caller's dialog, so the CSeq and the branch both advance before
// its text is built. Timer A runs for 1000 ms with its retry count back at zero.
void CallSession::ByeCaller() {
    StartCallerTimerA(1000);
    Caller.TimerA.ResetRetries();
    Caller.Dialog.IncLocalCSeq();
    Caller.Dialog.NewBranch();
    SendByeToCaller();
    SetCallerState(SipUaState::DISCONNECTING);
}

// Decides by the caller's state first and then by the flow how the seat winds down once the last
// station has hung up.
void CallSession::EndAfterLastStationBye() {
    const SipUaState caller = GetCallerState();
    // A copy, so the file names and kinds used below stay readable whatever clears the seat's own
    // record along the way.
    const CallSessionCustomerInfo c = CustomerInfoSnapshot();
    // A caller not yet answered cannot be sent a BYE; its INVITE is refused with 486 instead, and
    // the flow's own clean-up below is skipped.
    if (caller == SipUaState::PROCEEDING || caller == SipUaState::PROGRESS || caller == SipUaState::ALERTING) {
        SetCallerState(SipUaState::CALL_ERROR);
        SendErrorForInviteToCaller(486, "Busy Here.");
        ClearCustomerInfo();
        Caller.TimerA.ResetRetries();
        StartCallerTimerA(1000);
        return;
    }
    const std::int32_t flow = GetFlow();
    switch (flow) {
    case SeatFlow::DialInPrompt:
    case SeatFlow::DialInRelay:
        // The player is stopped before its files are deleted, since a file still open for playing
        // may resist deletion.
        StopCalledVoicePlayer(true);
        DeleteFiles({c.IvrPromptFile, c.IvrEndFile});
        HangUpCaller();
        break;
    // In the end flow the caller gets no BYE from here and no log is written; only the player, the
    // files and the customer information are dealt with.
    case SeatFlow::DialInEnd:
        StopCalledVoicePlayer(true);
        DeleteFiles({c.IvrPromptFile, c.IvrEndFile});
        ClearCustomerInfo();
        break;
    case SeatFlow::PeerPrompt:
    case SeatFlow::PeerRelay:
        StopCalledVoicePlayer(true);
        DeleteFiles({c.CallerPromptFile, c.CallerEndFile});
        HangUpCaller();
        break;
    case SeatFlow::PeerEnd:
        StopCalledVoicePlayer(true);
        DeleteFiles({c.CallerPromptFile, c.CallerEndFile});
        ClearCustomerInfo();
        break;
    case SeatFlow::LivePrompt:
    case SeatFlow::LiveInput:
    case SeatFlow::LiveEnd:
        StopCalledVoicePlayer(true);
        StopSpeaker();
        StopMicrophone();
        StopCallerVoicePlayer(true);
        StopCallerRtpPort();
        // The console is told only when the stations' leaving cut the broadcast short: target type
        // 1 posts the group message, type 2 the station message, and other types post none.
        if (flow != SeatFlow::LiveEnd && Wiring.Host != nullptr) {
            if (c.BroadcastTargetType == 1) Wiring.Host->PostConsoleMessage(WM_GROUP_BROADCAST_OVER);
            if (c.BroadcastTargetType == 2) Wiring.Host->PostConsoleMessage(WM_STATION_BROADCAST_OVER);
        }
        DeleteFiles({c.DirectPromptFile, c.DirectEndFile});
        // The operator's stop logged the broadcast when the end music began.
        if (flow != SeatFlow::LiveEnd) WriteBroadcastLog();
        ReturnToIdle();
        break;
    case SeatFlow::PlanPrompt:
    case SeatFlow::PlanProgramme:
    case SeatFlow::PlanEnd:
        StopCalledVoicePlayer(true);
        // Clearing a leg leaves the seat-wide microphone timer armed, so a plan that ends early
        // has to stop it here.
        StopMicrophoneTimer();
        StopSpeaker();
        StopMicrophone();
        StopCallerVoicePlayer(true);
        StopCallerRtpPort();
        DeleteFiles({c.PlanPromptFile, c.PlanMusicFile, c.PlanEndFile});
        // The end of the programme logged the broadcast when the end music began.
        if (flow != SeatFlow::PlanEnd) WriteBroadcastLog();
        // Plan kind 5 is the one that clears the host's earthquake flag, in whichever of the three
        // plan flows it ends.
        if (c.PlanKind == 5 && Wiring.Host != nullptr) Wiring.Host->SetEarthquakeBroadcasting(false);
        ReturnToIdle();
        break;
    default:
        break;
    }
}

// Returns true only when the caller's dialog and RTP target have been updated. A failed decode,
// missing audio settings or no codec in common return false with both still as they were, since
// nothing is written to them before a codec has been chosen. IncomingSdp is shared with
// ConnectCalledLeg, so its contents last only until the next description is decoded.
bool CallSession::CompareCodecRecv183ForCaller(const std::string& sdpText) {
    try {
        IncomingSdp.Clear();
        if (IncomingSdp.DecodeSdp(sdpText) != 0 || Wiring.AudioInfo == nullptr) return false;
        const std::int32_t codec = ChooseCallerCodec(IncomingSdp, *Wiring.AudioInfo);
        if (codec < 0) return false;
        Caller.Dialog.SetCodec(static_cast<std::uint8_t>(codec));
        Caller.Dialog.SetRemoteRtpIp(IncomingSdp.ConnectionAddress);
        Caller.Dialog.SetRemoteRtpPort(IncomingSdp.MediaPort);
        Caller.Dialog.SetTelephoneEvent(IncomingSdp.TelephoneEvent != 0);
        Caller.Dialog.SetTelephoneEventPayloadType(static_cast<std::uint8_t>(IncomingSdp.TelephoneEventPayloadType));
        // The senders' copy is set from the same address and port as the dialog, so the two agree.
        Caller.RtpTarget = RtpAddressWord(IncomingSdp.ConnectionAddress, IncomingSdp.MediaPort);
        return true;
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::CompareCodecRecv183ForCaller", __LINE__, e.what());
        return false;
    }
}

}  // namespace orvanta
