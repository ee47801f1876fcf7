// The seat's dispatch: what each event does, given the leg states and Flow; the
// disconnect procedure, the speaker-connection wait, the end of a timed sound-card
// programme, the operator's stop and the monitor switch.
#include <chrono>
#include <exception>
#include <thread>

#include "orvanta/media/udp_source.h"
#include "orvanta/media/wave_device.h"
#include "orvanta/media/wave_file_reader.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/sip_message_fields.h"

namespace orvanta {

// The event's fields change meaning with its type. The key may be a timer key, a Call-ID, a
// broadcast group or a play number; for a live broadcast request the remote IP carries the prompt
// music and the remote port the volume, and for a telephone event the port carries the tone code.
// Timer and play-done events can be out of date when they get here, so their keys are compared
// with the current ones before anything is done.
void CallSession::HandleEvent(const CallSessionEventData& event) {
    const std::string key = event.GetKey();
    switch (event.GetEventType()) {
    case CallClearEvent:
        SendEvent("Call Clear EVENT.");
        ProcessCallClear(false);
        break;
    case TimerADoneEvent:
        // The caller's timer is tried first, then each called leg's. A key that matches none of
        // them belongs to a timer no longer held and has no effect.
        if (Caller.TimerA.Matches(key)) {
            SendEvent("TimerA Done EVENT.Key:" + key);
            ProcessCallerSipTimerADone();
        } else {
            for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
                if (!Leg(leg).TimerA.Matches(key)) continue;
                SendEvent(leg, "TimerA Done EVENT.Key:" + key);
                ProcessCalledSipTimerADone(leg);
            }
        }
        break;
    case CallerRtpLostEvent:
        // Losing the caller's RTP ends the call only while the caller is still connected, so a
        // late notice does nothing. A lost station is only logged below, because one silent
        // station must not stop the broadcast for the others.
        if (GetCallerState() == SipUaState::CONNECTED) {
            SendEvent("Caller RTP lost EVENT.");
            ProcessCallClear(true);
        }
        break;
    case CalledRtpLostEvent:
        SendEvent("Called RTP lost EVENT.");
        break;
    case CallProgressTimerDoneEvent:
        SendEvent("Call Progress Timer Done EVENT.Key:" + key);
        ProcessCallProgressTimerDone(key);
        break;
    case RecvSipRequestEvent:
        DispatchSipEvent(event, true);
        break;
    case RecvSipResponseEvent:
        DispatchSipEvent(event, false);
        break;
    case DirectCallFreeEvent:
        SendEvent("DIRECT CALL FREE EVENT.");
        ProcessDirectCallFree();
        break;
    case BroadcastRequestEvent: {
        // Flow decides which kind of broadcast starts. If it has left both requested states by the
        // time the event is handled, for example because a stop was handled first, nothing starts.
        const std::int32_t flow = GetFlow();
        if (flow == SeatFlow::LiveRequested) {
            SendEvent("Direct Broadcast Group: " + key + " PromptMusic: " + event.GetRemoteIp() +
                      " Volume:" + std::to_string(event.GetRemotePort()));
            ProcessDirectBroadcast(key, event.GetRemoteIp(), event.GetRemotePort());
        } else if (flow == SeatFlow::PlanRequested) {
            const CallSessionCustomerInfo& c = Info;
            if (c.PlaySource == 0) {
                SendEvent("Plan Broadcast Group: " + c.PlanTargetIDs + " PromptMusic: " + c.PromptMusic +
                          " planMusic: " + c.PlanMusic + " EndMusic: " + c.EndMusic + " Volume:" +
                          std::to_string(c.Volume) + " Pre-Silence:" + std::to_string(c.DelayPlayTime) +
                          " Repeat:" + std::to_string(c.RepeatTime));
            } else if (c.PlaySource == 1) {
                SendEvent("Plan Broadcast Group: " + c.PlanTargetIDs + " MicrophoneName: " + c.MicrophoneSource +
                          " MicrophoneTime: " + std::to_string(c.PlayMicrophoneTime));
            }
            ProcessPlanBroadcast();
        }
        break;
    }
    case CallerRfc2833Event: {
        const std::string digit = Convert2833ToneTochar(event.GetRemotePort());
        SendEvent("Caller RFC2833  EVENT ID:" + digit);
        Menu.ProcessCallerReceivedToneEvent(digit);
        break;
    }
    case CalledRfc2833Event:
        SendEvent("Called RFC2833  EVENT ID:" + Convert2833ToneTochar(event.GetRemotePort()));
        break;
    case CallerWaveFilePlayDoneEvent:
        SendEvent("Caller Wave File Play Done EVENT.");
        LogPlayerStatistics("Caller", CallerPlayer.get());
        // The key is the play's number as text. If key "4" arrives while the counter stands at 5,
        // the file that ended is not the current one, and acting on it would move the call on too
        // early. The statistics above are logged either way.
        if (key != std::to_string(CallerPlayGeneration.load())) break;  // a stopped play
        if (GetCallerState() == SipUaState::CONNECTED) ProcessCallerWavePlayDone();
        break;
    case CalledWaveFilePlayDoneEvent:
        SendEvent("Called Wave File Play Done EVENT.");
        LogPlayerStatistics("Called", CalledPlayer.get());
        // The same number check guards the stations' player: without it the end of a replaced
        // prompt would count as the end of the file now playing.
        if (key != std::to_string(CalledPlayGeneration.load())) break;  // a stopped play
        ProcessCalledWavePlayDone();
        break;
    case ReceiveDigitalTimerDoneEvent:
        SendEvent("Receive Digital Timer Done EVENT.");
        Menu.ProcessReceivedDigitalTimerDone(key);
        break;
    case CallDisconnectEvent:
        ProcessCallDisconnect();
        break;
    case MicrophoneTimerDoneEvent:
        SendEvent("Microphone Timer Done EVENT. Key:" + key);
        ProcessMicrophoneTimerDone(key);
        break;
    case MonitorVoiceOnEvent:
        SendEvent("MONITOR VOICE ON.");
        ProcessMonitorVoice(event.GetStationId(), true);
        break;
    case MonitorVoiceOffEvent:
        SendEvent("MONITOR VOICE OFF.");
        ProcessMonitorVoice(event.GetStationId(), false);
        break;
    case SpeakerConnTimerDoneEvent:
        SendEvent("Sperker Conn Timer Done EVENT. Key:" + key);
        ProcessSpeakerConnTimerDone(key);
        break;
    default:
        break;
    }
}

void CallSession::DispatchSipEvent(const CallSessionEventData& event, bool request) {
    // The decoders below are not handed the message, only an address or a leg, so its text and
    // first line are put into members before either is called.
    MessageText.assign(event.MessageRef());
    const std::string key = event.GetKey();
    const std::string remoteIp = event.GetRemoteIp();
    const std::string firstLine(SipFirstLine(MessageText));
    MessageFirstLine = firstLine;
    const std::int32_t remotePort = event.GetRemotePort();
    const SipUaState caller = GetCallerState();
    // The caller leg takes a message with its own Call-ID, and while it is INCOMING or REGISTING
    // it takes requests with a different Call-ID too. A response gets no such exception: with
    // another Call-ID it goes on to the called legs. What the caller leg takes never reaches them.
    if (Caller.Dialog.CallIdEquals(key) ||
        (request && (caller == SipUaState::INCOMING || caller == SipUaState::REGISTING))) {
        SendEventIp(remoteIp, "Recv SIP:" + firstLine);
        DecodeSipMessageFromCaller(remoteIp, remotePort);
        return;
    }
    // A leg must match on Call-ID, address and port together. After a mismatch the search goes on
    // with the next leg, and a message that fits no leg ends here without a reply.
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        SipUaDialogState& dialog = Leg(leg).Dialog;
        if (!dialog.CallIdEquals(key)) continue;
        // A leg's dialog is the station's alone: another host that learnt its Call-ID,
        // or another program on the station's own address, cannot end or answer it.
        if (dialog.GetRemoteSipIp() != remoteIp || dialog.GetRemoteSipPort() != remotePort) {
            SendEventIp(leg, remoteIp,
                        "Drop SIP from another address:" + remoteIp + ":" + std::to_string(remotePort) + " " + firstLine);
            continue;
        }
        SendEventIp(leg, remoteIp, "Recv SIP:" + firstLine);
        DecodeSipMessageFromCalled(leg);
    }
}

void CallSession::LogPlayerStatistics(const char* side, const WaveFileReader* player) {
    // The player is null when that side has none, and then there is nothing to log.
    if (player == nullptr) return;
    const std::string prefix = std::string(side) + " Wave Player ";
    SendEvent(prefix + "maxWatingTime:" + std::to_string(player->GetMaxWatingTime()));
    SendEvent(prefix + "maxWatingTime2:" + std::to_string(player->GetMaxWatingTime2()));
    SendEvent(prefix + "maxSendTime:" + std::to_string(player->GetMaxSendTime()));
    SendEvent(prefix + "fullRunTime:" + std::to_string(player->GetFullRunTime()));
}

// Tears the call down locally: sound sources and timers stop before the data they work from is
// cleared. Unlike ProcessCallDisconnect, it does not choose a BYE, an error reply or a log row by
// Flow.
void CallSession::ProcessCallClear(bool /*rtpLost*/) {
    StopCallerVoicePlayer(true);
    StopCallerRtpPort();
    StopCalledVoicePlayer(true);
    StopSpeakerConnTimer();
    StopMicrophoneTimer();
    StopSpeaker();
    StopMicrophone();
    // An earthquake warning cleared this way is over: new warnings and schedules must run.
    if (Info.PlanKind == 5 && Wiring.Host != nullptr) Wiring.Host->SetEarthquakeBroadcasting(false);
    ClearCustomerInfo();
    ClearRuntimeDataForCaller();
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        // A station's entry in the sound list is made when its leg connects, so only connected
        // legs have one to remove. The state is tested before the leg's runtime data is cleared.
        if (GetCalledState(leg) == SipUaState::CONNECTED) RemoveLegSound(leg);
        ClearRuntimeDataForCalled(leg);
        StopCalledRtpPort(leg);
    }
}

// Ends whatever the seat is doing, in a fixed order: stop the sound, delete the call's files, sign
// off according to Flow, then clear the data and release the stations.
void CallSession::ProcessCallDisconnect() {
    SendEvent("Call Disconnect EVENT.");
    StopMicrophoneTimer();
    StopSpeaker();
    StopMicrophone();
    StopCallerVoicePlayer(true);
    StopCallerRtpPort();
    StopCalledVoicePlayer(true);
    StopSpeakerConnTimer();
    // This copy outlives ClearCustomerInfo and still supplies PlanKind near the end. The files are
    // deleted only now, after both players have been told to stop reading them.
    const CallSessionCustomerInfo c = CustomerInfoSnapshot();
    DeleteFiles({c.DirectPromptFile, c.DirectEndFile, c.PlanPromptFile, c.PlanMusicFile, c.PlanEndFile,
                 c.IvrPromptFile, c.IvrEndFile, c.CallerPromptFile, c.CallerEndFile});
    const std::int32_t flow = GetFlow();
    switch (flow) {
    case SeatFlow::MenuPassword:
    case SeatFlow::MenuTarget:
    case SeatFlow::DialInCalling:
    case SeatFlow::DialInPrompt:
    case SeatFlow::DialInRelay:
    case SeatFlow::PeerPrompt:
    case SeatFlow::PeerRelay:
        // The caller leg stays until its 200 (or the last repeat): a stopping program
        // waits for that answer before its socket closes.
        ByeCaller();
        // A caller who was still in the voice menu gets a BYE but no broadcast-log row.
        if (flow != SeatFlow::MenuPassword && flow != SeatFlow::MenuTarget) WriteBroadcastLog();
        break;
    case SeatFlow::PeerCalling:
        // This caller's INVITE has no final answer yet, so it is refused with an error response; a
        // BYE would be for a call already answered.
        SendErrorForInviteToCaller(486, "Busy Here.");
        WriteBroadcastLog();
        break;
    case SeatFlow::LiveRequested:
    case SeatFlow::LivePrompt:
    case SeatFlow::LiveInput:
    case SeatFlow::PlanRequested:
    case SeatFlow::PlanPrompt:
    case SeatFlow::PlanProgramme:
        WriteBroadcastLog();
        break;
    // LiveEnd and PlanEnd come here on purpose: their log row was written when the end file was
    // started, and another would count the broadcast twice.
    default:
        break;
    }
    if (c.PlanKind == 5 && Wiring.Host != nullptr) Wiring.Host->SetEarthquakeBroadcasting(false);
    ClearCustomerInfo();
    // After a BYE the caller is DISCONNECTING and its dialog data is still needed to recognise the
    // answer or repeat the request. In any other state it can be cleared at once.
    if (GetCallerState() != SipUaState::DISCONNECTING) ClearRuntimeDataForCaller();
    ReleaseCalledLegs();
}

// A stop acts by stage. Before the prompt the broadcast is dropped outright; during the prompt or
// live input the end file is played first. In other states it is ignored, so pressing stop again
// during LiveEnd does not restart the end file.
void CallSession::ProcessDirectCallFree() {
    const std::int32_t flow = GetFlow();
    if (flow == SeatFlow::LiveRequested) {
        // The operator stopped before the stations answered: the broadcast ends now
        // instead of going on the air after the stop.
        StopSpeakerConnTimer();
        // The file names are copied and the log row written while the broadcast's details are
        // still held, since ClearCustomerInfo follows.
        const CallSessionCustomerInfo c = CustomerInfoSnapshot();
        WriteBroadcastLog();
        DeleteFiles({c.DirectPromptFile, c.DirectEndFile});
        ClearCustomerInfo();
        ClearRuntimeDataForCaller();
        ReleaseCalledLegs();
        return;
    }
    if (flow != SeatFlow::LivePrompt && flow != SeatFlow::LiveInput) return;
    StopSpeaker();
    StopMicrophone();
    // The restart mark makes SendWaveDataToCalled move the RTP timestamp on by 8 for each tick of
    // the pause, so a gap of 250 ticks adds 2000. It is set before the end file starts so that the
    // file's first packet carries the jump.
    MarkConnectedLegsRestarted();
    StopCalledVoicePlayer(true);
    StartCalledVoicePlayer(Info.DirectEndFile, false, false);
    WriteBroadcastLog();
    Flow = SeatFlow::LiveEnd;
}

void CallSession::ProcessSpeakerConnTimerDone(const std::string& key) {
    // A key that no longer matches comes from a timer since stopped or replaced. A matching one is
    // forgotten, so the same expiry cannot be acted on twice.
    if (!SpeakerConnTimer.Matches(key)) return;
    SpeakerConnTimer.Forget();
    // While a station is still being called the wait is renewed, but only up to five seconds after
    // the start. With a start at second 100, an expiry at 104 waits again and one at 105 goes on
    // with the stations that have answered.
    if (IsAnyCalledLegCalling() && ClockSeconds() < Info.BroadcastStartSeconds + 5) {
        StartSpeakerConnTimer();
        return;
    }
    // With no station connected no prompt is started and Flow stays in its requested state.
    if (!IsAnyCalledLegConnected()) return;
    const std::int32_t flow = GetFlow();
    if (flow == SeatFlow::LiveRequested) {
        StartPrompt(SeatFlow::LivePrompt, Info.DirectPromptFile);
    } else if (flow == SeatFlow::PlanRequested) {
        // The prepared prompt file is preferred; PromptMusic is used when there is none.
        StartPrompt(SeatFlow::PlanPrompt, Info.PlanPromptFile.empty() ? Info.PromptMusic : Info.PlanPromptFile);
    }
}

// Ends a timed sound-card programme. The microphone is stopped before the end file starts, so the
// two do not both send frames to the stations, and the legs are marked restarted first to carry
// the timestamp over the gap.
void CallSession::ProcessMicrophoneTimerDone(const std::string& key) {
    if (!MicrophoneTimer.Matches(key)) return;
    MicrophoneTimer.Forget();
    StopMicrophone();
    NoteStationsWithoutProgramme(CustomerInfoSnapshot());
    MarkConnectedLegsRestarted();
    StopCalledVoicePlayer(true);
    // As with the prompt, EndMusic stands in when no prepared end file exists.
    StartCalledVoicePlayer(Info.PlanEndFile.empty() ? Info.EndMusic : Info.PlanEndFile, false, false);
    WriteBroadcastLog();
    Flow = SeatFlow::PlanEnd;
}

// Only connected legs whose account equals stationId are switched. The media thread reads the
// monitored flag for each accepted packet and decodes the sound only while it is set.
void CallSession::ProcessMonitorVoice(const std::string& stationId, bool on) {
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        if (GetCalledState(leg) != SipUaState::CONNECTED) continue;
        SipUaDialogState& dialog = Leg(leg).Dialog;
        if (dialog.GetCustomerNO() != stationId) continue;
        dialog.SetMonitored(on);
        // The receive mode is worked out again because the flag has just changed, and a monitored
        // leg's datagrams have to be played, not just counted.
        Leg(leg).UpdateReceiveMode();
        if (!on) {
            // A media thread may have passed the flag test just before it was cleared. The pause
            // lets it queue that last frame, so that the reset below discards it too. The seat's
            // thread handles no other event meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Media threads create and fill the monitor output under this lock. It may not exist
            // yet if no station's sound has been decoded.
            std::lock_guard lock(MonitorLock);
            if (MonitorOutput) MonitorOutput->ResetPending();
        }
    }
}

std::string CallSession::Convert2833ToneTochar(std::int32_t code) {
    static constexpr const char* kTones[] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                             "8", "9", "*", "#", "A", "B", "C", "D"};
    // Codes 0 to 15 index the table, so 10 gives "*" and 12 gives "A". Anything else gives a
    // single space, which is no key.
    if (code < 0 || code > 15) return " ";
    return kTones[code];
}

// Reads a tone written as text. A single digit, "*" or "#" stands for itself, while "10" to "15"
// are codes: "1" is the digit one but "10" is the star. Other texts, including "A" or "05", give a
// space.
std::string CallSession::ConvertDtmfRelayToneTochar(std::string_view text) {
    if (text.size() == 1 && ((text[0] >= '0' && text[0] <= '9') || text[0] == '*' || text[0] == '#')) {
        return std::string(text);
    }
    if (text == "10") return "*";
    if (text == "11") return "#";
    if (text == "12") return "A";
    if (text == "13") return "B";
    if (text == "14") return "C";
    if (text == "15") return "D";
    return " ";
}

}  // namespace orvanta
