// The caller leg's SIP: a call into the system (through the PBX, from a peer host, from
// an ATA extension account). The new INVITE's checks and its three kinds of caller, and
// the requests inside the dialog (re-INVITE, ACK, CANCEL, INFO, BYE) and the caller's
// answers.
#include <chrono>
#include <exception>
#include <thread>

#include "orvanta/media/udp_source.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/caller_invite.h"
#include "orvanta/seat/caller_throttle.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/seat/sip_texts.h"
#include "orvanta/store/pbx_info.h"

namespace orvanta {
namespace {

// The phases in which the call is not answered yet. ProcessCallerCancel adds INCOMING, CONNECTING
// and CONNECTED itself, since those are handled differently.
bool IsCalling(SipUaState s) {
    return s == SipUaState::CALL_OUT || s == SipUaState::PROCEEDING || s == SipUaState::PROGRESS ||
           s == SipUaState::ALERTING;
}

// Blocks the calling thread, so the handling of the message waits for the whole time.
void Pause(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Sorts one message from the caller's side by kind, method and the seat's state. A request that
// fits neither the state nor the dialog is dropped without an answer; a repeated INVITE during
// PROCEEDING or CONNECTING, for example, matches neither INVITE branch. Exceptions from the
// handlers end here as a report, so the release of an INCOMING seat below still runs.
void CallSession::DecodeSipMessageFromCaller(const std::string& remoteIp, std::int32_t remotePort) {
    Message.Decode(MessageText, [this](const std::string& error) {
        ReportErrorText("CallSession::DecodeSipMessageFromCaller", __LINE__, error);
    });
    try {
        if (Message.StartLine.Kind == 1) {
            switch (Message.StartLine.MethodCode) {
            case SipMethodCode::Invite:
                if (GetCallerState() == SipUaState::INCOMING) {
                    ProcessCallerInvite(remoteIp, remotePort);
                } else if (GetCallerState() == SipUaState::CONNECTED && CallerDialogMatches(remoteIp, remotePort)) {
                    // A re-INVITE moves the remote CSeq on, and ProcessCallerInfo later compares
                    // against that number to recognise a repeat.
                    Caller.Dialog.SetRemoteCSeq(Message.CSeq.Number);
                    Send200ForReInviteToCaller(Message.ViaText);
                }
                break;
            case SipMethodCode::Ack:
                // No state is asked for here because an ACK can follow a 200, an error or a 487;
                // ProcessCallerAck tells them apart.
                if (CallerDialogMatches(remoteIp, remotePort)) ProcessCallerAck();
                break;
            case SipMethodCode::Cancel:
                if (CallerDialogMatches(remoteIp, remotePort)) ProcessCallerCancel();
                break;
            case SipMethodCode::Info:
                if (GetCallerState() == SipUaState::CONNECTED && CallerDialogMatches(remoteIp, remotePort)) ProcessCallerInfo();
                break;
            case SipMethodCode::Bye:
                if (GetCallerState() == SipUaState::CONNECTED && CallerDialogMatches(remoteIp, remotePort)) ProcessCallerBye();
                break;
            default:
                break;
            }
        } else if (Message.StartLine.Kind == 2) {
            // The seat's own requests to the caller are BYE and CANCEL; only the 200 to its
            // BYE ends anything.
            if (Message.StartLine.StatusCode == 200 && Message.CSeq.Method == SipMethodCode::Bye &&
                GetCallerState() == SipUaState::DISCONNECTING &&
                Message.FromHeader.GetTag() == Caller.Dialog.GetLocalTag() &&
                Message.MessageCallId == Caller.Dialog.GetCallId() &&
                Message.CSeq.Number == Caller.Dialog.GetLocalCSeq() && CallerSourceMatches(remoteIp, remotePort)) {
                // In an answer to the seat's own BYE the From header holds the local tag, so the
                // test above compares it with GetLocalTag, where CallerDialogMatches expects the
                // remote one. The CSeq must also equal the local number, which keeps out a 200
                // that belongs to another request.
                StopCallerTimerA();
                ClearRuntimeDataForCaller();
            }
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::DecodeSipMessageFromCaller", __LINE__, e.what());
    }
    // A seat handed an INVITE it did not take up must not stay reserved.
    if (GetCallerState() == SipUaState::INCOMING) ClearRuntimeDataForCaller();
}

// For requests sent by the caller, whose From tag is the remote tag of the dialog. The source
// comes last because CallerSourceMatches sends an event on a mismatch: a message of some other
// dialog fails on tag or Call-ID first and causes no event.
bool CallSession::CallerDialogMatches(const std::string& remoteIp, std::int32_t remotePort) const {
    return Message.FromHeader.GetTag() == Caller.Dialog.GetRemoteTag() &&
           Message.MessageCallId == Caller.Dialog.GetCallId() && CallerSourceMatches(remoteIp, remotePort);
}

bool CallSession::CallerSourceMatches(const std::string& remoteIp, std::int32_t remotePort) const {
    // The dialog is the caller's alone: a host that learnt its Call-ID and tags, even on
    // the caller's own address, cannot end it, key digits into it or answer for it.
    if (remoteIp == Caller.Dialog.GetRemoteSipIp() && remotePort == Caller.Dialog.GetRemoteSipPort()) return true;
    SendEventIp(remoteIp, "Drop SIP from another address:" + remoteIp + ":" + std::to_string(remotePort) + " " +
                              MessageFirstLine);
    return false;
}

// Takes a new call through a fixed order: record the caller, take the dialog, check the body and
// codec, then look for a peer host, the PBX and last an account with a digest. The dialog has to
// be taken before the branches, since ProcessOtherCaller reads the remote address from it. Each
// exit has refused the call, answered it, begun calling stations or sent a challenge.
void CallSession::ProcessCallerInvite(const std::string& remoteIp, std::int32_t remotePort) {
    const platform::LocalDateTime now = platform::DefaultClock().LocalNow();
    {
        auto info = Edit();
        info->EnterDateTime = NowDateTimeText();
        info->EnterSeconds = ClockSeconds();
        info->CallerUserInfo = Message.Contact.Url.User;
        info->CallerUserAgent = Message.UserAgent;
        info->DirectStartDateTime = info->EnterDateTime;
        info->CallEnterSeconds = info->EnterSeconds;
        // The user part of the request URI is what the caller dialled; ChooseCallerTarget looks it
        // up as a group or station number.
        info->DialledNumber = Message.StartLine.RequestUri.User;
        // Remote-Party-ID wins over From when it names a user. The result is also half of the
        // throttle key, so it must be set before CallerThrottleKey is called.
        info->LocalUser = Message.RemotePartyId.GetUser().empty() ? Message.FromHeader.GetUser()
                                                                  : Message.RemotePartyId.GetUser();
    }
    TakeCallerDialog(Caller.Dialog, Message, NewLocalTag(), remoteIp, remotePort);
    const std::int32_t sipPort = Wiring.Settings != nullptr ? Wiring.Settings->GetSipPort() : 5060;
    // The seat number is the user part of the Contact, so seat 3 gives sip:3@host:5060 with the
    // default port. The host is the one the caller itself used in the request URI.
    Caller.Dialog.SetLocalContact("sip:" + std::to_string(SeatIndex) + "@" + Message.StartLine.RequestUri.Host + ":" +
                                 std::to_string(sipPort));
    (void)now;

    if (Message.BodyLines.empty()) {
        RefuseCaller(415, "No Message Body for INVITE");
        return;
    }
    // The codec is settled before any database lookup, so an offer the seat cannot use costs no
    // query.
    if (!CompareCodecRecv183ForCaller(Message.BodyText())) {
        RefuseCaller(415, "Codec unsupported.");
        return;
    }
    // While an earthquake broadcast runs, new calls are turned away before a target is chosen or a
    // station is called.
    if (Wiring.Host != nullptr && Wiring.Host->GetEarthquakeBroadcasting()) {
        RefuseCaller(404, "Not Found");
        return;
    }
    Caller.RtpSource.Expect(Caller.RtpTarget.load(), {remoteIp});
    const std::string dialled = Info.DialledNumber;
    // A hit also fills CallerProfile, from which GetDmzBroadcastData takes the music and volume. A
    // peer host is recognised by its row and is not sent a 407.
    if (GetDMZData(remoteIp, remotePort)) {
        // 7 stands for a group dialled by a peer host; a single station becomes 8.
        if (!ChooseCallerTarget(dialled, 7)) {
            RefuseCaller(404, "Not Found");
            return;
        }
        Send100ForCaller();
        SetCallerState(SipUaState::PROCEEDING);
        // The 100 has gone out by now, so a broadcast that reaches no station still needs a final
        // answer to the INVITE.
        if (!GetDmzBroadcastData()) RefuseCaller(404, "Not Found");
        return;
    }
    const PBX_INFO pbx = Wiring.PbxInfo != nullptr ? Wiring.PbxInfo->Get() : PBX_INFO{};
    // This branch chooses no target and leaves Flow as it is; with an Idle flow the ACK leads to
    // the voice menu in StartCallerAnsweredSteps.
    if (IsPbxSource(pbx, remoteIp, remotePort)) {
        const std::string caller = CallerThrottleKey(remoteIp);
        // Checked before the 100 and the 200, so a caller still under refusal hears busy and does
        // not reach the menu.
        if (Wiring.Throttle != nullptr && Wiring.Throttle->IsRefused(caller, ClockSeconds())) {
            RefuseCaller(486, "Busy Here.");
            return;
        }
        Send100ForCaller();
        Pause(100);
        SetCallerState(SipUaState::PROCEEDING);
        Pause(500);
        // CONNECTING must be set before the 200 is sent: ProcessCallerAck ignores an ACK that
        // finds the seat in PROCEEDING.
        SetCallerState(SipUaState::CONNECTING);
        Send200ForInviteToCaller();
        Pause(500);
        // The count starts from zero for the wait for the ACK, which ProcessCallerAck ends by
        // stopping the timer.
        Caller.TimerA.ResetRetries();
        StartCallerTimerA(1000);
        return;
    }
    ProcessOtherCaller(remoteIp);
}

// The path for a caller that is neither peer host nor PBX. A first INVITE carries no nonce and
// gets a 407; the INVITE that repeats the call with an answer passes here again, is verified, and
// goes on to the account's profile, the target and the stations.
void CallSession::ProcessOtherCaller(const std::string& remoteIp) {
    const SipProxyAuthorizationHeader& auth = Message.ProxyAuthorizationHeader;
    const std::string nonce = auth.GetNonce();
    const std::string response = auth.GetResponse();
    // The tests run from cheap to costly. An empty answer or a nonce not held for this source
    // address stops the chain before VerifyUser reads the database; a result of 0 there means the
    // digest matched.
    bool verified = !nonce.empty() && !response.empty() && Wiring.NonceCache != nullptr &&
                    Wiring.NonceCache->FindPubKey(nonce, Caller.Dialog.GetRemoteSipIp()) &&
                    VerifyUser(auth.GetUserName(), auth.GetRealm(), nonce, auth.GetUri(), response,
                               auth.GetAlgorithm(), "INVITE", remoteIp) == 0;
    if (!verified) {
        ChallengeCaller();
        return;
    }
    // A nonce answers one INVITE: a captured answer cannot start a second call.
    Wiring.NonceCache->RemovePubKey(nonce, Caller.Dialog.GetRemoteSipIp());
    Send100ForCaller();
    SetCallerState(SipUaState::PROCEEDING);
    // Loads the account's music and volume into the customer info, which GetUserBroadcastData
    // reads below.
    if (!GetCallerDataByUsername(auth.GetUserName())) {
        // The account passed its digest but cannot be read: end the call instead of
        // leaving it ringing with no timer.
        RefuseCaller(404, "Not Found");
        return;
    }
    // 9 stands for a group dialled by an account and 10 for a station; PeerPromptFile uses the
    // same two numbers to pick the account's music.
    if (!ChooseCallerTarget(Info.DialledNumber, 9)) {
        RefuseCaller(404, "Not Found");
        return;
    }
    Send100ForCaller();
    SetCallerState(SipUaState::PROCEEDING);
    if (!GetUserBroadcastData()) RefuseCaller(404, "Not Found");
}

// Groups are tried first, so a number that is both a group and a station calls the group. With
// groupType 7 a group gives 7 and a station 8. When neither is found, Flow and the target type
// keep their values.
bool CallSession::ChooseCallerTarget(const std::string& number, std::int32_t groupType) {
    std::int32_t type = 0;
    if (GetGroup(number)) {
        type = groupType;
    } else if (GetDevice(number)) {
        type = groupType + 1;
    } else {
        return false;
    }
    // PeerCalling tells the ACK, BYE and missing-ACK steps that this call is a direct broadcast
    // and not a voice menu.
    Flow = SeatFlow::PeerCalling;
    Edit()->BroadcastTargetType = type;
    return true;
}

void CallSession::ChallengeCaller() {
    ClearCustomerInfo();
    Send407ForCaller(Message.ViaText);
    // A challenge holds no seat: the caller's new INVITE with its answer comes in a new
    // transaction to whichever seat is idle, and its ACK of the 407 needs no seat either.
    // Otherwise INVITEs that never authenticate would keep seats from the schedules.
    ClearRuntimeDataForCaller();
}

// Ends a new call with an error but keeps the seat until the caller's ACK. CALL_ERROR is set
// before the answer is sent so that ProcessCallerAck, on receiving that ACK, stops timer A and
// frees the seat.
void CallSession::RefuseCaller(std::int32_t status, const std::string& reason) {
    SetCallerState(SipUaState::CALL_ERROR);
    SendErrorForInviteToCaller(status, reason);
    ClearCustomerInfo();
    Caller.TimerA.ResetRetries();
    StartCallerTimerA(1000);
}

// Address and user together, so two users behind the same PBX address are counted apart: user 201
// gives the address followed by /201. Failures must be recorded under exactly this text, or
// IsRefused will not find them.
std::string CallSession::CallerThrottleKey(const std::string& remoteIp) const {
    const std::string user = Info.LocalUser;
    return remoteIp + "/" + user;
}

// Can be called again during a call: a socket that is already sending is left running. Otherwise
// the old port is closed first and the packet count and last RTP time start afresh, so time
// without RTP is not counted from an earlier call.
void CallSession::StartCallerMedia() {
    if (Caller.MediaSocket && Caller.MediaSocket->GetSendEnabled()) return;
    StopCallerRtpPort();
    Caller.Dialog.SetSentPackets(0);
    Caller.Dialog.SetLastRtpTime(ClockSeconds());
    SetCallerReceiveRtp(true);
    SetCallerSendRtp(true);
}

// One method with a meaning for each state. After an error or a 487 the ACK completes the refusal
// and frees the seat; in CONNECTING it completes the answer; elsewhere, as with a repeated ACK in
// CONNECTED, it does nothing.
void CallSession::ProcessCallerAck() {
    const SipUaState state = GetCallerState();
    if (state == SipUaState::CALL_ERROR || state == SipUaState::TERMINATED) {
        StopCallerTimerA();
        ClearRuntimeDataForCaller();
        return;
    }
    if (state != SipUaState::CONNECTING) return;
    StopCallerTimerA();
    StartCallerAnsweredSteps();
}

// What follows an acknowledged 200. An Idle flow opens the voice menu; PeerCalling becomes
// PeerPrompt, billing starts, and the stations get the prompt. Other flows get media and the state
// change alone.
void CallSession::StartCallerAnsweredSteps() {
    StartCallerMedia();
    const std::int32_t flow = GetFlow();
    if (flow == SeatFlow::Idle) {
        Menu.StartVoiceMenu();
    } else if (flow == SeatFlow::PeerCalling) {
        Flow = SeatFlow::PeerPrompt;
        Edit()->StartBillingSeconds = ClockSeconds();
        StopCalledVoicePlayer(true);
        StopCallerVoicePlayer(true);
        SetCallerReceiveRtp(true);
        {
            // The lock covers just the reset and is released before the player below starts.
            std::lock_guard lock(CalledRtpLock);
            CalledRtpPacket.Reset();
        }
        StartCalledVoicePlayer(PeerPromptFile(), false, false);
    }
    // INFO is refused until the state is CONNECTED, so clearing here, before the state changes,
    // cannot lose a digit sent by INFO.
    Menu.ClearDigits();
    SetCallerState(SipUaState::CONNECTED);
}

void CallSession::ProcessCallerAckMissing() {
    // The caller never acknowledged the 200: go on as if it had.
    const std::int32_t flow = GetFlow();
    // Only a call for the voice menu carries on without the ACK. A direct broadcast is logged and
    // taken down further below, and other flows are left alone.
    if (flow == SeatFlow::Idle) {
        StartCallerMedia();
        Menu.StartVoiceMenu();
        Menu.ClearDigits();
        SetCallerState(SipUaState::CONNECTED);
        return;
    }
    if (flow != SeatFlow::PeerCalling) return;
    StartCallerMedia();
    // The copy is needed for the file names, because ClearCustomerInfo below wipes the record.
    const CallSessionCustomerInfo c = CustomerInfoSnapshot();
    DeleteFiles({c.CallerPromptFile, c.CallerEndFile});
    StopCallerVoicePlayer(true);
    StopCallerRtpPort();
    {
        auto info = Edit();
        info->ReleaseSeconds = ClockSeconds();
        info->LeaveSeconds = ClockSeconds();
        info->CallLeaveSeconds = ClockSeconds();
        info->EndCause = 3;
    }
    // The release times and EndCause are in the customer info, so the log has to be written before
    // it is cleared.
    WriteBroadcastLog();
    ClearCustomerInfo();
    ClearRuntimeDataForCaller();
    StopCalledVoicePlayer(true);
    ReleaseCalledLegs();
}

// Gives a cancelled INVITE its two answers, 200 for the CANCEL and 487 for the INVITE, and drops
// all the legs. A repeated CANCEL finds TERMINATED and is ignored. The seat itself stays until the
// ACK of the 487.
void CallSession::ProcessCallerCancel() {
    const SipUaState state = GetCallerState();
    // Kept from the state at entry, as the state changes several times below while the log and the
    // called player still depend on it.
    const bool answered = state == SipUaState::CONNECTING || state == SipUaState::CONNECTED;
    if (!(state == SipUaState::INCOMING || IsCalling(state) || answered)) return;
    SetCallerState(SipUaState::CANCELLING);
    StopCallerTimerA();
    StopCallerVoicePlayer(true);
    StopCallerRtpPort();
    Send200ForCancelToCaller(Message.ViaText);
    SetCallerState(SipUaState::CANCELED);
    const CallSessionCustomerInfo c = CustomerInfoSnapshot();
    const std::int32_t flow = GetFlow();
    // A CANCEL after the 200 ends a broadcast that ran: it is logged and its files go,
    // as after a BYE.
    if (answered && flow >= SeatFlow::DialInCalling && flow <= SeatFlow::PeerEnd) WriteBroadcastLog();
    DeleteFiles({c.IvrPromptFile, c.IvrEndFile, c.CallerPromptFile, c.CallerEndFile});
    ClearCustomerInfo();
    // Set before the 487 goes out, since TERMINATED is what lets ProcessCallerAck free the seat on
    // its ACK.
    SetCallerState(SipUaState::TERMINATED);
    Send487ForInviteToCaller();
    Caller.TimerA.ResetRetries();
    StartCallerTimerA(1000);
    if (answered) StopCalledVoicePlayer(true);
    // Goes through every leg whatever the flow, so a leg still being called loses its port and
    // both timers as well.
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        StopCalledRtpPort(leg);
        StopCalledProgressTimer(leg);
        StopCalledTimerA(leg);
        ReleaseCalledLeg(leg);
    }
}

void CallSession::ProcessCallerInfo() {
    // The same CSeq means a repeated INFO: it is answered again but its digit is not used. Two
    // copies with number 5 give two 200s and one digit.
    if (Message.CSeq.Number == Caller.Dialog.GetRemoteCSeq()) {
        Send200ForInfoToCaller(Message.ViaText);
        return;
    }
    Caller.Dialog.SetRemoteCSeq(Message.CSeq.Number);
    // Answered before the digit is handled, so work in the menu does not delay the 200 and bring
    // on repeats.
    Send200ForInfoToCaller(Message.ViaText);
    std::string digit;
    // Here the body is the digit itself, so exactly one line of one character is accepted.
    if (Message.ContentType == "application/dtmf" && Message.BodyLines.size() == 1 &&
        Message.BodyLines[0].size() == 1) {
        digit = ConvertDtmfRelayToneTochar(Trim(Message.BodyLines[0]));
    } else if (Message.ContentType == "application/dtmf-relay") {
        // Here the body is a list of name=value lines. From "Signal=5" and "Duration=160" the
        // first gives the digit 5 and the second is not reached, because the first Signal line
        // ends the search even when its value is empty.
        for (const std::string& line : Message.BodyLines) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos || !EqualsIgnoringCase(Trim(std::string_view(line).substr(0, equals)), "Signal")) {
                continue;
            }
            const std::string_view value = Trim(std::string_view(line).substr(equals + 1));
            if (!value.empty()) digit = ConvertDtmfRelayToneTochar(value);
            break;
        }
    }
    if (digit.empty()) return;
    SendEvent("Caller INFO DTMF ID:" + digit);
    Menu.ProcessCallerReceivedToneEvent(digit);
}

// Three endings by flow: a running broadcast keeps its stations for the end music, one still
// calling is taken down with its files, and any other call just closes the caller's side. The flow
// and customer info are copied first because the steps below change or clear them.
void CallSession::ProcessCallerBye() {
    const std::int32_t flow = GetFlow();
    const CallSessionCustomerInfo c = CustomerInfoSnapshot();
    SetCallerState(SipUaState::DISCONNECTING);
    Caller.Dialog.SetRemoteCSeq(Message.CSeq.Number);
    if (flow == SeatFlow::DialInPrompt || flow == SeatFlow::DialInRelay || flow == SeatFlow::PeerPrompt ||
        flow == SeatFlow::PeerRelay) {
        // The caller hangs up; the stations stay and hear the end music.
        StopCallerRtpPort();
        StopCallerVoicePlayer(true);
        MarkConnectedLegsRestarted();
        WriteBroadcastLog();
        Send200ForByeToCaller(Message.ViaText);
        // Frees the caller's side alone. The customer info is not cleared in this branch, and
        // PeerEndFile still reads it below.
        ClearRuntimeDataForCaller();
        const bool dialIn = flow == SeatFlow::DialInPrompt || flow == SeatFlow::DialInRelay;
        if (dialIn) {
            // Without a converted file the player is given the music as configured.
            StartCalledVoicePlayer(c.IvrEndFile.empty() ? c.IvrEndMusic : c.IvrEndFile, false, false);
        } else {
            StartCalledVoicePlayer(PeerEndFile(), false, false);
        }
        Flow = dialIn ? SeatFlow::DialInEnd : SeatFlow::PeerEnd;
        return;
    }
    if (flow == SeatFlow::DialInCalling || flow == SeatFlow::PeerCalling) {
        if (flow == SeatFlow::DialInCalling) {
            DeleteFiles({c.IvrPromptFile, c.IvrEndFile});
        } else {
            DeleteFiles({c.CallerPromptFile, c.CallerEndFile});
        }
        StopCallerVoicePlayer(true);
        StopCallerRtpPort();
        // Comes before ClearCustomerInfo for the log's sake; the file names deleted above come
        // from the copy.
        WriteBroadcastLog();
        ClearCustomerInfo();
        Send200ForByeToCaller(Message.ViaText);
        ClearRuntimeDataForCaller();
        StopCalledVoicePlayer(true);
        ReleaseCalledLegs();
        return;
    }
    // Reached for instance by a caller still in the voice menu with an Idle flow: no station was
    // called, so no log is written and no leg released.
    StopCallerVoicePlayer(true);
    StopCallerRtpPort();
    Send200ForByeToCaller(Message.ViaText);
    ClearCustomerInfo();
    ClearRuntimeDataForCaller();
}

}  // namespace orvanta
