// What the stations hear, step by step: prompt, programme (a file or the sound-card
// input), end music; the end of a prompt to the caller, which also joins the two halves
// of the start of the caller's live voice; the double beep; the players, the loudspeaker
// and the sound-card input; the media sockets' switches; and the release of the legs at
// the end.
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

#include "orvanta/media/g711.h"
#include "orvanta/media/sound_input_settings.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/media/wave_device.h"
#include "orvanta/media/wave_file_reader.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/double_beep.h"

namespace orvanta {

// Carries a broadcast from one sound to the next, driven by the end of each play. A start loads
// the player, raises the play generation and plays; when the play is done,
// ProcessCalledWavePlayDone or ProcessCallerWavePlayDone looks at Flow, starts the next sound or
// source and moves Flow on, so Flow must name the step whose sound is playing. The end steps
// delete prompt files, clear the customer info and release the legs. In a dial-in broadcast two
// flags in the customer info record which prompt has finished, and the later one opens the
// caller's live voice.
void CallSession::StartCalledVoicePlayer(const std::string& file, bool loop, bool restarted) {
    try {
        if (!CalledPlayer) return;
        CalledPlayer->SetFileName(file);
        CalledPlayer->PrepaidPayload();
        CalledPlayer->SetLoop(loop);
        for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
            // Written to every leg, connected or not, so it replaces a mark set earlier by
            // MarkConnectedLegsRestarted.
            Leg(leg).Dialog.SetPlayerRestarted(restarted);
        }
        // Raised before Play, so the new play runs under its own number and a done event left from
        // the play it replaces can be told apart, even when no stop came between.
        CalledPlayGeneration.fetch_add(1);
        SendEvent("Start Called Wave player.File:" + file);
        CalledPlayer->Play();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::StartCalledVoicePlayer", __LINE__, e.what());
    }
}

void CallSession::StopCalledVoicePlayer(bool freeAudio) {
    try {
        if (!CalledPlayer) return;
        // A play-done event of this play still in the queue is stale from now on.
        CalledPlayGeneration.fetch_add(1);
        CalledPlayer->Stop();
        if (freeAudio) CalledPlayer->FreeResource();
        SendEvent("Stop Called Wave player.");
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::StopCalledVoicePlayer", __LINE__, e.what());
    }
}

void CallSession::StartCallerVoicePlayer(const std::string& file, bool loop, bool restarted) {
    try {
        if (!CallerPlayer) return;
        CallerPlayer->SetFileName(file);
        CallerPlayer->PrepaidPayload();
        CallerPlayer->SetLoop(loop);
        Caller.Dialog.SetPlayerRestarted(restarted);
        CallerPlayGeneration.fetch_add(1);
        SendEvent("Start Caller Wave player.File:" + file);
        CallerPlayer->Play();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::StartCallerVoicePlayer", __LINE__, e.what());
    }
}

void CallSession::StopCallerVoicePlayer(bool freeAudio) {
    try {
        if (!CallerPlayer) return;
        CallerPlayGeneration.fetch_add(1);
        CallerPlayer->Stop();
        if (freeAudio) CallerPlayer->FreeResource();
        SendEvent("Stop Caller Wave player.");
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::StopCallerVoicePlayer", __LINE__, e.what());
    }
}

// Flow is set before the player starts, so the end of this prompt is judged under nextFlow. The
// packet is reset under its lock, also ahead of the first sound.
void CallSession::StartPrompt(std::int32_t nextFlow, const std::string& file) {
    Flow = nextFlow;
    {
        std::lock_guard lock(CalledRtpLock);
        CalledRtpPacket.Reset();
    }
    StartCalledVoicePlayer(file, false, false);
}

void CallSession::MarkConnectedLegsRestarted() {
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        if (GetCalledState(leg) == SipUaState::CONNECTED) {
            Leg(leg).Dialog.SetPlayerRestarted(true);
        }
    }
}

// Notes how many packets each leg has been sent so far; NoteStationsWithoutProgramme compares
// against it at the programme's end. A leg at 500 now and still at 500 then got nothing of the
// programme.
void CallSession::MarkProgrammeStart() {
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) Leg(leg).ProgrammeStartCount = Leg(leg).SendCount.load();
}

void CallSession::NoteStationsWithoutProgramme(const CallSessionCustomerInfo& c) {
    // An empty programme is none to miss.
    const bool programme = c.PlaySource != 0 ? c.PlayMicrophoneTime > 0 : !(c.PlanMusicFile.empty() && c.PlanMusic.empty());
    // With PlaySource 0, either a music file or a music name makes a programme; with another
    // source, a microphone time above zero does. Without one, equal counts prove nothing and no
    // station is marked.
    if (!programme) return;
    std::string names;
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        const CalledLeg& called = Leg(leg);
        if (GetCalledState(leg) != SipUaState::CONNECTED || called.SendCount.load() != called.ProgrammeStartCount) continue;
        AddFailedStation(leg);
        names += (names.empty() ? "" : ",") + CalledAddressSnapshot(leg).DisplayName;
    }
    if (!names.empty()) SendEvent("Plan Broadcast Failed. No Programme Sent To: " + names);
}

// Works from one snapshot of the customer info, so the file names are still at hand whatever a
// step clears. Flows without a case, such as the relay ones, ignore the event.
void CallSession::ProcessCalledWavePlayDone() {
    try {
        const CallSessionCustomerInfo c = CustomerInfoSnapshot();
        switch (GetFlow()) {
        case SeatFlow::LivePrompt: {
            MarkConnectedLegsRestarted();
            if (c.PromptBeepTone) PlayBeepToSpeaker();
            // The 650 ms run from here, and opening the input device uses up part of them: if it
            // takes 200 ms, about 450 ms are left to sleep; if it takes longer than 650 ms, there
            // is no sleep at all. The wait is kept even when no beep was asked for.
            const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(650);
            // The input device opens during the beep's wait, so the stations hear the words
            // said as soon as "Broadcasting on line" shows.
            const bool microphoneFree = !m_microphone;
            if (microphoneFree) {
                // Stays -1 when there is no host or it has no sound input settings.
                std::int32_t device = -1;
                if (Wiring.Host != nullptr) {
                    SoundInputSettings* settings = Wiring.Host->GetSoundInputSettings();
                    if (settings != nullptr) device = settings->FindCaptureDeviceIndex(Wiring.Host->GetDefaultMicrophoneSource());
                }
                OpenMicrophone(device);
            }
            std::this_thread::sleep_until(waitEnd);
            if (Wiring.Host != nullptr) {
                if (c.BroadcastTargetType == 1) Wiring.Host->PostConsoleMessage(WM_GROUP_BROADCAST_ONLINE);
                if (c.BroadcastTargetType == 2) Wiring.Host->PostConsoleMessage(WM_STATION_BROADCAST_ONLINE);
            }
            // Tests the note taken before the opening, since m_microphone itself is set by now in
            // both cases. When the input was in use already, the error is reported and the flow
            // still moves to LiveInput.
            if (microphoneFree) {
                StartMicrophoneDelivery();
            } else {
                ReportErrorText("CallSession::ProcessCalledWavePlayDone", __LINE__, "m_microphone Not Free.");
            }
            Flow = SeatFlow::LiveInput;
            break;
        }
        case SeatFlow::LiveEnd:
            StopCalledVoicePlayer(true);
            DeleteFiles({c.DirectPromptFile, c.DirectEndFile});
            ClearCustomerInfo();
            ClearRuntimeDataForCaller();
            ReleaseCalledLegs();
            break;
        case SeatFlow::PlanPrompt:
            MarkConnectedLegsRestarted();
            StopCalledVoicePlayer(true);
            // Placed after the prompt player has stopped and before the programme's source starts,
            // so that prompt packets do not count as programme.
            MarkProgrammeStart();
            if (c.PlaySource != 0) {
                if (!m_microphone) {
                    StartMicrophone(c.CaptureDeviceIndex);
                } else {
                    ReportErrorText("CallSession::ProcessCalledWavePlayDone", __LINE__, "m_microphone Not Free.");
                }
                StartMicrophoneTimer();
            } else {
                // The plan's own file goes first, and PlanMusic stands in when there is none; the
                // end music below is chosen in the same way.
                StartCalledVoicePlayer(c.PlanMusicFile.empty() ? c.PlanMusic : c.PlanMusicFile, false, false);
            }
            Flow = SeatFlow::PlanProgramme;
            break;
        case SeatFlow::PlanProgramme:
            // Has to run before the end music, whose packets would raise the send counts and hide
            // a station that missed the programme, and before the log row is built, so that the
            // row can list that station.
            NoteStationsWithoutProgramme(c);
            MarkConnectedLegsRestarted();
            StopCalledVoicePlayer(true);
            StartCalledVoicePlayer(c.PlanEndFile.empty() ? c.EndMusic : c.PlanEndFile, false, false);
            WriteBroadcastLog();
            Flow = SeatFlow::PlanEnd;
            break;
        case SeatFlow::PlanEnd:
            StopCalledVoicePlayer(true);
            DeleteFiles({c.PlanPromptFile, c.PlanMusicFile, c.PlanEndFile});
            if (c.PlanKind == 5 && Wiring.Host != nullptr) Wiring.Host->SetEarthquakeBroadcasting(false);
            ClearCustomerInfo();
            ClearRuntimeDataForCaller();
            ReleaseCalledLegs();
            break;
        case SeatFlow::DialInPrompt:
            // If the caller's prompt ended first, the stations' prompt was the last thing to wait
            // for and the caller goes live here. Otherwise only CalledPromptDone is set, and
            // ProcessCallerWavePlayDone calls GoLiveDialIn when the caller's prompt ends.
            if (c.CallerPromptDone) {
                MarkConnectedLegsRestarted();
                StopCalledVoicePlayer(true);
                PlayBeepToCaller();
                SetCallerReceiveRtp(true);
                Flow = SeatFlow::DialInRelay;
            }
            Edit()->CalledPromptDone = true;
            break;
        case SeatFlow::PeerPrompt:
            MarkConnectedLegsRestarted();
            StopCalledVoicePlayer(true);
            // Kept off while the beep plays to the caller. The end of that beep arrives in
            // ProcessCallerWavePlayDone under PeerRelay, which switches reception on, so the flow
            // must be PeerRelay by then.
            SetCallerReceiveRtp(false);
            PlayBeepToCaller();
            Flow = SeatFlow::PeerRelay;
            break;
        case SeatFlow::DialInEnd:
            DeleteFiles({c.IvrPromptFile, c.IvrEndFile});
            ClearCustomerInfo();
            StopCalledVoicePlayer(true);
            ReleaseCalledLegs();
            break;
        case SeatFlow::PeerEnd:
            DeleteFiles({c.CallerPromptFile, c.CallerEndFile});
            ClearCustomerInfo();
            StopCalledVoicePlayer(true);
            ReleaseCalledLegs();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledWavePlayDone", __LINE__, e.what());
    }
}

// Plays from a memory buffer instead of a file, but otherwise counts as a caller play like those
// of StartCallerVoicePlayer: it raises the generation, and its end matters to the flow in
// PeerRelay, while in DialInRelay it has no effect.
void CallSession::PlayBeepToCaller() {
    if (!CallerPlayer) return;
    const std::vector<std::uint8_t>& beep = DoubleBeepALaw();
    CallerPlayer->PrepaidPayloadBuffer(beep.data(), static_cast<std::int32_t>(beep.size()));
    CallerPlayer->SetLoop(false);
    Caller.Dialog.SetPlayerRestarted(true);
    CallerPlayGeneration.fetch_add(1);
    CallerPlayer->Play();
    SendEvent("Caller Start Play BeeBee Tone.");
}

// The writer stays in m_speaker after the beep has sounded, until StopSpeaker releases it. A
// second beep before that is reported as an error and not played, and the caller of this method
// goes on without it.
void CallSession::PlayBeepToSpeaker() {
    if (m_speaker) {
        ReportErrorText("CallSession::ProcessCalledWavePlayDone", __LINE__, "m_speaker Not Free.");
        return;
    }
    m_speaker = std::make_unique<WaveDeviceWriter>(Wiring.ErrorReport);
    const std::vector<std::uint8_t>& beep = DoubleBeepPcm();
    m_speaker->AddQueue(beep.data(), static_cast<std::int32_t>(beep.size()), true);
    SendEvent("Start m_speaker.");
}

// Opening and delivery in one go, as a plan needs it; the live prompt calls the two halves
// separately to put its wait between them.
void CallSession::StartMicrophone(std::int32_t deviceIndex) {
    OpenMicrophone(deviceIndex);
    StartMicrophoneDelivery();
}

void CallSession::OpenMicrophone(std::int32_t deviceIndex) {
    auto microphone = std::make_unique<WaveDeviceReader>();
    microphone->SetDeviceIndex(deviceIndex);
    microphone->SetErrorReport(Wiring.ErrorReport);
    if (Wiring.Host != nullptr) microphone->SetSoundInputSettings(Wiring.Host->GetSoundInputSettings());
    microphone->Open();
    // Stored only after Open has returned: if Open throws, m_microphone stays empty and a later
    // start still finds it free.
    m_microphone = std::move(microphone);
}

// Needs an open microphone, as m_microphone is used without a test. The callback is set before
// capturing begins, so the first block already has a receiver.
void CallSession::StartMicrophoneDelivery() {
    m_microphone->SetOnData([this](const std::uint8_t* data, std::int32_t length) { SendWaveDataToCalled(data, length); });
    m_microphone->SetCapturing(true);
    SendEvent("Start m_microphone.");
}

void CallSession::StopSpeaker() {
    if (!m_speaker) return;
    m_speaker->SetActive(false);
    m_speaker.reset();
    SendEvent("Stop m_speaker.");
}

void CallSession::StopMicrophone() {
    SendEvent("Try to Stop m_microphone.");
    if (!m_microphone) return;
    m_microphone->SetCapturing(false);
    // The callback holds this session's pointer, so it is taken away after capturing stops and
    // before the reader is destroyed.
    m_microphone->SetOnData(nullptr);
    m_microphone.reset();
    SendEvent("Stop m_microphone.");
}

// Switches both directions off but keeps the socket, so SetCallerReceiveRtp and SetCallerSendRtp
// can open it again.
void CallSession::StopCallerRtpPort() {
    if (!Caller.MediaSocket) return;
    Caller.MediaSocket->SetReceiveEnabled(false);
    Caller.MediaSocket->SetSendEnabled(false);
    SendEvent("Stop Caller RTP Port.");
}

void CallSession::StopCalledRtpPort(std::int32_t leg) {
    UDPSource* socket = GetCalledMediaSocket(leg);
    if (socket == nullptr) return;
    socket->SetReceiveEnabled(false);
    socket->SetSendEnabled(false);
    SendEvent(leg, "Stop Called RTP Port.");
}

void CallSession::SetCallerReceiveRtp(bool on) {
    SendEvent(on ? "Start Caller Receive RTP" : "Stop Caller Receive RTP");
    if (Caller.MediaSocket) Caller.MediaSocket->SetReceiveEnabled(on);
}

void CallSession::SetCallerSendRtp(bool on) {
    SendEvent(on ? "Start Caller Send RTP" : "Stop Caller Send RTP");
    if (Caller.MediaSocket) Caller.MediaSocket->SetSendEnabled(on);
}

// Ends a leg in the way its state calls for: CANCEL while the call is being set up, BYE once it is
// connecting or connected. Both leave the leg in a state that matches neither branch, so a second
// release sends nothing more, and Timer A sees to the repeats. Legs in other states are left as
// they are.
void CallSession::ReleaseCalledLeg(std::int32_t leg) {
    CalledLeg& called = Leg(leg);
    SipUaDialogState& dialog = called.Dialog;
    const SipUaState state = GetCalledState(leg);
    if (state == SipUaState::CALL_OUT || state == SipUaState::PROCEEDING || state == SipUaState::PROGRESS ||
        state == SipUaState::ALERTING) {
        StopCalledRtpPort(leg);
        SetCalledState(leg, SipUaState::CANCELLING);
        StopCalledProgressTimer(leg);
        // CANCEL has to carry the INVITE's CSeq number and branch for the far end to match it, so
        // neither is renewed here, unlike for the BYE below.
        SendCancelToCalled(leg);
        called.TimerA.ResetRetries();
        StartCalledTimerA(leg, 1000);
    } else if (state == SipUaState::CONNECTING || state == SipUaState::CONNECTED) {
        SendEvent(leg, "Send Called Rtp to " + dialog.GetRemoteRtpIp() + ":" + std::to_string(dialog.GetRemoteRtpPort()) +
                           " Count:" + std::to_string(called.SendCount.load()));
        StopCalledRtpPort(leg);
        StartCalledTimerA(leg, 1000);
        called.TimerA.ResetRetries();
        // BYE is a new request in the dialog and takes the next CSeq and a fresh branch before it
        // is sent. That is done here and not in the Timer A handler, which just sends the BYE
        // again.
        dialog.IncLocalCSeq();
        dialog.NewBranch();
        SendByeToCalled(leg);
        SetCalledState(leg, SipUaState::DISCONNECTING);
        RemoveLegSound(leg);
    }
}

void CallSession::ReleaseCalledLegs() {
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) ReleaseCalledLeg(leg);
}

void CallSession::ProcessCallerWavePlayDone() {
    try {
        switch (GetFlow()) {
        case SeatFlow::MenuPassword:
        case SeatFlow::MenuTarget:
            // After the third try the caller is hung up. Before that the digit timer starts once
            // the prompt has ended: 8000 ms when MenuTries is 2, otherwise 5000 ms.
            if (Info.MenuTries == 3) {
                Menu.HangUpMenuCaller(10);
            } else {
                Menu.StartCallerDigitalTimer(Info.MenuTries == 2 ? 8000 : 5000);
            }
            break;
        case SeatFlow::DialInCalling:
            // The caller's prompt can end while the stations are still being called; the flag
            // keeps that until DialInPrompt, where the end of the stations' prompt finds it.
            Edit()->CallerPromptDone = true;
            break;
        case SeatFlow::DialInPrompt: {
            if (GetCallerState() == SipUaState::CONNECTED) {
                Caller.Dialog.SetPlayerRestarted(true);
                for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
                    if (GetCalledState(leg) != SipUaState::CONNECTED) continue;
                    if (UDPSource* socket = GetCalledMediaSocket(leg)) socket->SetReceiveEnabled(true);
                }
            }
            // Read before the flag is set on the next line, which would otherwise make the test
            // below true each time.
            const bool wasDone = Info.CallerPromptDone;
            Edit()->CallerPromptDone = true;
            if (wasDone || Info.CalledPromptDone) GoLiveDialIn();
            break;
        }
        case SeatFlow::PeerRelay:
            if (Caller.MediaSocket && GetCallerState() == SipUaState::CONNECTED) {
                for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
                    if (GetCalledState(leg) != SipUaState::CONNECTED) continue;
                    Leg(leg).Dialog.SetPlayerRestarted(true);
                    if (UDPSource* socket = GetCalledMediaSocket(leg)) socket->SetReceiveEnabled(true);
                }
                // Reception from the stations is already on; the caller's follows 300 ms later,
                // and this thread is held for that time.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                SetCallerReceiveRtp(true);
            }
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCallerWavePlayDone", __LINE__, e.what());
    }
}

// The same steps as in the DialInPrompt case of ProcessCalledWavePlayDone, for when the caller's
// prompt is the later one. Stopping the stations' player makes a done event still queued for it
// stale, and the move to DialInRelay keeps the end of the beep from starting anything.
void CallSession::GoLiveDialIn() {
    MarkConnectedLegsRestarted();
    StopCalledVoicePlayer(true);
    PlayBeepToCaller();
    SetCallerReceiveRtp(true);
    Flow = SeatFlow::DialInRelay;
}

}  // namespace orvanta
