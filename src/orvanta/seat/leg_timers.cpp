// Timer A (retransmission: sent at 0, 1 and 2 s, given up at 4 s) and the call-progress
// limit of the legs, and the end of a broadcast that has lost its last station.
#include <exception>

#include "orvanta/media/udp_source.h"
#include "orvanta/seat/call_session.h"

namespace orvanta {
namespace {

// Handles the expiry of the legs' two timers and ends a broadcast when no station is left to hear
// it. A Timer A expiry looks at the leg's state, repeats the pending SIP message while TakeRetry
// allows it, and then clears the leg or, for a station still being called, counts it as failed. A
// call-progress expiry finds its leg by key and cancels the call. After either kind of give-up,
// EndBroadcastWithoutStations runs if no called leg is active; it refuses a caller who has no
// final answer yet, and otherwise winds down according to the seat's flow.
bool IsCalling(SipUaState s) {
    return s == SipUaState::CALL_OUT || s == SipUaState::PROCEEDING || s == SipUaState::PROGRESS ||
           s == SipUaState::ALERTING;
}

}  // namespace

void CallSession::ProcessCallerSipTimerADone() {
    try {
        const SipUaState state = GetCallerState();
        if (state == SipUaState::CALL_ERROR || state == SipUaState::CANCELED) {
            ClearRuntimeDataForCaller();
            return;
        }
        const bool retry = state == SipUaState::CANCELLING || state == SipUaState::TERMINATED ||
                           state == SipUaState::CONNECTING || state == SipUaState::DISCONNECTING;
        if (!retry) return;
        if (Caller.TimerA.TakeRetry()) {
            if (state == SipUaState::CANCELLING) SendCancelToCaller();
            if (state == SipUaState::TERMINATED) Send487ForInviteToCaller();
            if (state == SipUaState::CONNECTING) Send200ForInviteToCaller();
            if (state == SipUaState::DISCONNECTING) SendByeToCaller();
            const std::string key = NewTimerKey("IN");
            // RetryDelayMs reads the count TakeRetry has just raised: the wait is 1000 ms after
            // the first repeat and 2000 ms after the second. The next expiry finds two retries
            // made and goes on to the giving up below.
            Caller.TimerA.Arm(key, Caller.TimerA.RetryDelayMs());
            SendEvent("Caller TimerA Start.Key:" + key);
            return;
        }
        if (state != SipUaState::CONNECTING) {
            ClearRuntimeDataForCaller();
            return;
        }
        // The caller never acknowledged the 200: go on as if it had.
        Caller.TimerA.Forget();
        ProcessCallerAckMissing();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCallerSipTimerADone", __LINE__, e.what());
    }
}

// INVITE, CANCEL and BYE share one retry counter per leg, so code that moves a leg from one of
// these states to another must call ResetRetries, or the new request starts with the old one's
// repeats used up. An expiry in a state without a case, such as CONNECTED, changes nothing.
void CallSession::ProcessCalledSipTimerADone(std::int32_t leg) {
    try {
        CalledLeg& called = Leg(leg);
        LegTimer& timer = called.TimerA;
        const SipUaState state = GetCalledState(leg);
        switch (state) {
        case SipUaState::CALL_OUT:
        case SipUaState::CANCELLING:
        case SipUaState::DISCONNECTING:
            if (timer.TakeRetry()) {
                if (state == SipUaState::CALL_OUT) SendInviteToCalled(leg);
                if (state == SipUaState::CANCELLING) SendCancelToCalled(leg);
                if (state == SipUaState::DISCONNECTING) SendByeToCalled(leg);
                const std::string key = NewTimerKey("OUT" + std::to_string(leg));
                timer.Arm(key, timer.RetryDelayMs());
                SendEvent(leg, "Called TimerA Start.Key:" + key);
            } else if (state == SipUaState::CALL_OUT) {
                GiveUpCallingLeg(leg);
            } else {
                // An unanswered CANCEL or BYE just frees the leg; the station is not added to the
                // failed ones here, as it is for an unanswered INVITE.
                ClearRuntimeDataForCalled(leg);
            }
            break;
        case SipUaState::CANCELED:
            ClearRuntimeDataForCalled(leg);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCalledSipTimerADone", __LINE__, e.what());
    }
}

void CallSession::GiveUpCallingLeg(std::int32_t leg) {
    StopCalledRtpPort(leg);
    AddFailedStation(leg);
    ClearRuntimeDataForCalled(leg);
    // Asked after the leg has been cleared, so the answer is about the legs that remain.
    if (!IsAnyCalledLegActive()) EndBroadcastWithoutStations(LostVariant::TimerA);
}

// Looks for the leg whose current key matches. A key that has been stopped, forgotten or replaced
// by a later arming matches none, and the expiry is dropped at the test for found < 0. The scan
// does not stop at a match, so the last one found is acted on.
void CallSession::ProcessCallProgressTimerDone(const std::string& key) {
    try {
        std::int32_t found = -1;
        for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
            if (!Leg(leg).Progress.Matches(key)) continue;
            SendEvent(leg, "Call Progress Timer Done.Key:" + key);
            found = leg;
        }
        if (found < 0) return;
        Leg(found).Progress.Forget();
        // A leg that has already got past ringing, for example a connected one, is neither
        // cancelled nor counted as failed.
        if (IsCalling(GetCalledState(found))) {
            StopCalledRtpPort(found);
            SetCalledState(found, SipUaState::CANCELLING);
            // The INVITE may have used up the counter; after the reset the CANCEL has its own two
            // repeats, the first of them when the 1000 ms below run out.
            Leg(found).TimerA.ResetRetries();
            SendCancelToCalled(found);
            StartCalledTimerA(found, 1000);
            AddFailedStation(found);
        }
        if (!IsAnyCalledLegActive()) EndBroadcastWithoutStations(LostVariant::Progress);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ProcessCallProgressTimerDone", __LINE__, e.what());
    }
}

void CallSession::EndBroadcastWithoutStations(LostVariant variant) {
    const SipUaState caller = GetCallerState();
    const CallSessionCustomerInfo c = CustomerInfoSnapshot();
    // A refusal leaves the leave times and end cause as the refusal set them.
    const auto stampLeave = [&] {
        if (variant == LostVariant::Refused) return;
        auto info = Edit();
        info->CalledLeaveSeconds = ClockSeconds();
        info->CallLeaveSeconds = ClockSeconds();
        info->EndCause = 1;
    };
    // In these states the caller's INVITE has no final answer yet, so the call can still be
    // refused with an error status. In other states the flow decides how to end.
    if (caller == SipUaState::PROCEEDING || caller == SipUaState::PROGRESS || caller == SipUaState::ALERTING) {
        DeleteFiles({c.CallerPromptFile, c.CallerEndFile});
        stampLeave();
        // Must come before ClearCustomerInfo: the log row is built from the customer info as it
        // stands at this moment.
        WriteBroadcastLog();
        SetCallerState(SipUaState::CALL_ERROR);
        switch (variant) {
        case LostVariant::TimerA: SendErrorForInviteToCaller(503, "Server Time-out"); break;
        case LostVariant::Progress: SendErrorForInviteToCaller(480, "Temporarily Unavailable"); break;
        case LostVariant::Refused: SendErrorForInviteToCaller(486, "Busy Here."); break;
        }
        ClearCustomerInfo();
        Caller.TimerA.ResetRetries();
        // This wait ends in ProcessCallerSipTimerADone, which finds CALL_ERROR and clears the
        // caller's leg without sending the error again.
        StartCallerTimerA(1000);
        return;
    }
    // Does its work for the call-progress limit alone; after a Timer A give-up or a refusal it
    // returns at once.
    const auto stopMedia = [&] {
        if (variant != LostVariant::Progress) return;
        StopCalledVoicePlayer(true);
        StopSpeaker();
        StopMicrophone();
        StopCallerVoicePlayer(true);
        StopCallerRtpPort();
    };
    switch (GetFlow()) {
    case SeatFlow::DialInCalling:
        StopCallerVoicePlayer(true);
        DeleteFiles({c.IvrPromptFile, c.IvrEndFile});
        stampLeave();
        StopCallerRtpPort();
        WriteBroadcastLog();
        ClearCustomerInfo();
        ByeCaller();
        break;
    case SeatFlow::LiveRequested:
        StopSpeakerConnTimer();
        stopMedia();
        if (Wiring.Host != nullptr) {
            if (c.BroadcastTargetType == 1) Wiring.Host->PostConsoleMessage(WM_GROUP_BROADCAST_FAILED);
            if (c.BroadcastTargetType == 2) Wiring.Host->PostConsoleMessage(WM_STATION_BROADCAST_FAILED);
        }
        DeleteFiles({c.DirectPromptFile, c.DirectEndFile});
        WriteBroadcastLog();
        ReturnToIdle();
        break;
    case SeatFlow::PlanRequested:
        StopSpeakerConnTimer();
        stopMedia();
        DeleteFiles({c.PlanPromptFile, c.PlanMusicFile, c.PlanEndFile});
        WriteBroadcastLog();
        // The plan will not reach PlanEnd, the step that otherwise lowers this flag, so it is
        // lowered here.
        if (c.PlanKind == 5 && Wiring.Host != nullptr) Wiring.Host->SetEarthquakeBroadcasting(false);
        ReturnToIdle();
        break;
    default:
        break;
    }
}

}  // namespace orvanta
