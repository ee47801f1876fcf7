// The seat and session searches, the dialog look-ups, the timer callbacks and the
// RTP-loss check, over seat records the test makes and marks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "orvanta/control/control_fixture.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/seat/call_session.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

// Each test starts from five freshly made seats, numbered 0 to 4, and from a clock that moves only
// when the test advances it. Tests mark seats through their setters and then read back seat
// numbers, queued events and report text.
class SeatSearchTest : public test::ControlTest {
protected:
    SeatSearchTest() : useClock_(clock_) {}

    void SetUp() override {
        test::ControlTest::SetUp();
        // The control is made here, after the constructor has put the manual clock in place, so it
        // starts under that clock.
        RunTimeControl& control = CreatedControl();
        for (std::int32_t i = 0; i < 5; ++i) control.Parts().Seats.Set(i, std::make_unique<CallSession>(i));
        // Drops whatever was reported while the control was being set up, so a test that examines
        // the reports sees only its own.
        reports_.Clear();
    }

    CallSession& Seat(std::int32_t i) { return *control_->Parts().Seats.Get(i); }
    // Undoes the three things that keep a seat out of the idle search here: caller state, flow and
    // queued events. TakeEvent returns null on an empty queue, which ends the loop. Called legs
    // are left alone, so a test that makes a leg busy can't free the seat with this.
    void Free(std::int32_t i) {
        Seat(i).SetCallerState(SipUaState::IDLE);
        Seat(i).SetFlow(0);
        while (Seat(i).TakeEvent()) {
        }
    }
    // The tag is derived from the Call-ID, so each distinct Call-ID gets its own dialog. Returns
    // the seat number, or -1 when no seat is idle.
    std::int32_t Invite(const std::string& callId) { return control_->Parts().Seats.FindIdleHandleForInvite(callId, "tag-" + callId); }

    // Must stay declared before useClock_, which is built from it and must be destroyed first.
    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_;
};

// Threads race for the seat pool and the registration pool as the receive thread, the
// window thread and the schedule runner do: no seat or session is ever handed to two of
// them at once, and nothing is lost. The ThreadSanitizer build runs it too.
TEST_F(SeatSearchTest, ThreadsRacingForThePoolsNeverShareASeatOrASession) {
    for (std::int32_t i = 0; i < RunTimeControl::kRegisterPoolSize; ++i) {
        control_->Parts().Registrations.SetRegisterSession(i, std::make_unique<CallRegisterSession>());
    }
    // Zero means nobody holds the entry. A holder writes its thread number plus one, since thread
    // 0 would otherwise look like an empty entry.
    std::array<std::atomic<int>, 5> seatHolders{};
    std::array<std::atomic<int>, RunTimeControl::kRegisterPoolSize> sessionHolders{};
    std::atomic<int> shared{0};
    std::atomic<int> seatsTaken{0};
    std::atomic<int> sessionsTaken{0};
    const auto race = [&](int thread) {
        for (int round = 0; round < 400; ++round) {
            const std::string id = std::to_string(thread) + "-" + std::to_string(round);
            std::int32_t seat = -1;
            // Rotates through the three searches that claim a seat, so they compete with one
            // another as well as with themselves: round 0 is an invite, round 1 a direct
            // broadcast, round 2 a plan broadcast.
            switch (round % 3) {
                case 0: seat = control_->Parts().Seats.FindIdleHandleForInvite("call-" + id, "tag-" + id); break;
                case 1: seat = control_->Parts().Seats.FindIdleHandleForDirectBroadcast("01", 1); break;
                default: seat = control_->Parts().Seats.FindIdleHandleForPlanBroadcast("02"); break;
            }
            if (seat >= 0) {
                // The exchange marks the seat and returns the previous mark in one atomic step. A
                // separate read and write could let two threads both see zero and miss the
                // sharing.
                if (seatHolders[static_cast<std::size_t>(seat)].exchange(thread + 1) != 0) ++shared;
                ++seatsTaken;
                // The result is ignored; the call is there to read the dialogs while other threads
                // claim and release seats.
                control_->Parts().Seats.FindIndexByCallID("call-" + id, "tag-" + id);
                // The mark is cleared while the seat is still busy. If the seat went idle first,
                // another thread could claim it, find the old mark and count a sharing that never
                // happened.
                seatHolders[static_cast<std::size_t>(seat)] = 0;
                // The seat returns to idle as the seat thread does after its broadcast.
                CallSession& s = Seat(seat);
                s.CallerUaDialog().SetCallId("");
                s.SetFlow(0);
                // Idle comes last, because from here another thread may claim the seat. Resetting
                // the flow after this could wipe out the value written by the next broadcast
                // search.
                s.SetCallerState(SipUaState::IDLE);
            }
            const std::int32_t session = control_->Parts().Registrations.FindIdleHandleForRegister();
            if (session >= 0) {
                if (sessionHolders[static_cast<std::size_t>(session)].exchange(thread + 1) != 0) ++shared;
                ++sessionsTaken;
                control_->Parts().Registrations.FindIndexByCallIDForRegister("call-" + id, "tag-" + id);
                // Same order as for the seat: clear the mark first, then let the session go idle.
                sessionHolders[static_cast<std::size_t>(session)] = 0;
                control_->Parts().Registrations.GetRegisterSession(session)->SetUaState(SipUaState::IDLE);
            }
            control_->Parts().Status.CountSeatStates();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(race, t);
    // The threads use the counters and arrays above by reference, so they must finish before the
    // results are read and those locals go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(shared, 0);
    // Eight threads compete for five seats, so a search may rightly come back empty and no exact
    // count can be expected.
    EXPECT_GT(seatsTaken, 0);
    EXPECT_EQ(sessionsTaken, 8 * 400) << "with 100 sessions for 8 threads one is always free";
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(Seat(i).GetCallerState(), SipUaState::IDLE);
    EXPECT_FALSE(reports_.Contains("TMainForm::"));
}

TEST_F(SeatSearchTest, SeatsAreHandedOutRoundRobinFromTheSeatAfterTheLast) {
    // Each invite leaves its seat busy and moves the cursor one on, so the calls take seats 0 to 4
    // in turn and the sixth finds none.
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(Invite("c" + std::to_string(i)), i);
    EXPECT_EQ(Invite("c5"), -1);
    Free(2);
    // The cursor stands at 5, not below the seat count: the scan starts again at 0.
    EXPECT_EQ(Invite("c6"), 2);

    // The cursor now stands at 3, behind seat 2: seats 3 and 4 are busy, then 0 is free.
    Free(0);
    Free(1);
    EXPECT_EQ(Invite("c7"), 0);
    EXPECT_EQ(Invite("c8"), 1);
}

TEST_F(SeatSearchTest, TheSearchStartsAtTheCursorAndWrapsAround) {
    for (std::int32_t i = 0; i < 3; ++i) ASSERT_EQ(Invite("c" + std::to_string(i)), i);  // cursor 3
    Free(1);
    Free(2);
    // A non-zero flow alone makes a seat busy, even with its caller idle. From cursor 3 the scan
    // passes 3, 4 and the still busy 0, then takes 1; the next search starts at 2.
    Seat(3).SetFlow(1100);
    Seat(4).SetFlow(1200);
    EXPECT_EQ(Invite("x"), 1);
    EXPECT_EQ(Invite("y"), 2);
}

TEST_F(SeatSearchTest, ASeatWithABusyLegOrAQueuedEventIsNotIdle) {
    // The caller of seat 0 is idle, yet one busy called leg is enough to rule the seat out.
    Seat(0).SetCalledState(299, SipUaState::DISCONNECTING);
    Seat(1).DispatchNewMem(std::make_unique<CallSessionEventData>());
    EXPECT_EQ(Invite("a"), 2);
    // With a limit of 299 the legs looked at are 0 to 298, so the busy leg 299 no longer counts.
    // Seats 3 and 4 are made busy so that the scan from cursor 3 wraps round to seat 0.
    control_->Parts().Records.MiscInfo.SetMaxCalledLegs(299);
    Seat(3).SetFlow(1101);
    Seat(4).SetFlow(1101);
    EXPECT_EQ(control_->Parts().Seats.FindIdleHandleForPlanBroadcast("01"), 0) << "a leg beyond MaxCalledLegs is not looked at";
}

TEST_F(SeatSearchTest, TheBroadcastSearchesWriteTheirMarks) {
    // Set beforehand to show that a direct broadcast leaves the seat's plan targets untouched.
    Seat(0).SetPlanTargetIDs("keep");
    ASSERT_EQ(control_->Parts().Seats.FindIdleHandleForDirectBroadcast("5,7", 1), 0);
    EXPECT_EQ(Seat(0).GetCallerState(), SipUaState::CALL_OUT);
    EXPECT_EQ(Seat(0).GetFlow(), 1100);
    EXPECT_EQ(Seat(0).GetDirectTargetIDs(), "5,7");
    EXPECT_EQ(Seat(0).GetBroadcastTargetType(), 1);
    EXPECT_EQ(Seat(0).GetPlanTargetIDs(), "keep");
    EXPECT_EQ(control_->Parts().Seats.FindDirectBroadcast(1), 0);
    EXPECT_EQ(control_->Parts().Seats.FindDirectBroadcast(2), -1);

    ASSERT_EQ(control_->Parts().Seats.FindIdleHandleForPlanBroadcast("01,02"), 1);
    EXPECT_EQ(Seat(1).GetCallerState(), SipUaState::CALL_OUT);
    EXPECT_EQ(Seat(1).GetFlow(), 1200);
    EXPECT_EQ(Seat(1).GetPlanTargetIDs(), "01,02");
}

TEST_F(SeatSearchTest, TheDialogLookUpFollowsCallerThenCalledLegs) {
    // Seat 3's called leg 7 sent a request: its local tag is the answer's From tag.
    Seat(3).CalledUaDialog(7).SetCallId("out-1");
    Seat(3).CalledUaDialog(7).SetLocalTag("lt");
    EXPECT_EQ(control_->Parts().Seats.FindIndexByCallID("out-1", "lt"), 3);
    EXPECT_EQ(control_->Parts().Seats.FindIndexByCallID("out-1", "other"), -1);

    // A later seat matching through a called leg replaces the earlier one.
    Seat(1).CalledUaDialog(0).SetCallId("out-1");
    // This leg matches by its remote tag, seat 3's by its local tag: either one satisfies the
    // look-up. Seat 1 is met first, but the scan goes on and seat 3 wins.
    Seat(1).CalledUaDialog(0).SetRemoteTag("lt");
    EXPECT_EQ(control_->Parts().Seats.FindIndexByCallID("out-1", "lt"), 3);

    // A caller dialog of the Call-ID with another tag hides the seat's called legs.
    Seat(0).CallerUaDialog().SetCallId("in-1");
    Seat(0).CallerUaDialog().SetLocalTag("caller");
    Seat(0).CalledUaDialog(5).SetCallId("in-1");
    Seat(0).CalledUaDialog(5).SetLocalTag("x");
    EXPECT_EQ(control_->Parts().Seats.FindIndexByCallID("in-1", "x"), -1);
    EXPECT_EQ(control_->Parts().Seats.FindIndexByCallID("in-1", "caller"), 0);
}

TEST_F(SeatSearchTest, TheRegisterClientDialogIsRecognisedByCallIdAndTag) {
    EXPECT_FALSE(control_->Parts().Registrations.IsRegisterClientDialog("reg-1", "t"));
    control_->Parts().Registrations.SetRegisterClient(std::make_unique<RegisterClient>());
    // The getter gives a const reference; the cast lets the test fill in the dialog without
    // running a registration.
    auto& dialog = const_cast<SipUaDialogState&>(control_->Parts().Registrations.GetRegisterClient()->GetUaDialog());
    dialog.SetCallId("reg-1");
    dialog.SetLocalTag("t");
    EXPECT_TRUE(control_->Parts().Registrations.IsRegisterClientDialog("reg-1", "t"));
    EXPECT_FALSE(control_->Parts().Registrations.IsRegisterClientDialog("reg-1", "u"));
    // The seat look-up doesn't cover the registration client, so its dialog has to be asked for
    // separately.
    EXPECT_EQ(control_->Parts().Seats.FindIndexByCallID("reg-1", "t"), -1);
}

TEST_F(SeatSearchTest, TimerCallbacksPostTheirEventToTheSeatOfTheTimerId) {
    using Callback = void (SeatTimerEvents::*)(std::int32_t, const std::string&);
    struct Case {
        const char* name;
        Callback callback;
        std::int32_t event;
    };
    // The name must be spelled like the method, because it is also searched for in the report text
    // below.
    const std::vector<Case> cases = {
        {"BillingOnTime", &SeatTimerEvents::BillingOnTime, BillingTimerDoneEvent},
        {"Timer1OnTime", &SeatTimerEvents::Timer1OnTime, TimerADoneEvent},
        {"CallRetryTimerOnTime", &SeatTimerEvents::CallRetryTimerOnTime, CallRetryTimerDoneEvent},
        {"ReceivedDigitalTimerOnTime", &SeatTimerEvents::ReceivedDigitalTimerOnTime, ReceiveDigitalTimerDoneEvent},
        {"CallProgressTimerOnTime", &SeatTimerEvents::CallProgressTimerOnTime, CallProgressTimerDoneEvent},
        {"MicrophoneOnTime", &SeatTimerEvents::MicrophoneOnTime, MicrophoneTimerDoneEvent},
        {"SpeakerConnOnTime", &SeatTimerEvents::SpeakerConnOnTime, SpeakerConnTimerDoneEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (control_->Parts().TimerEvents.*c.callback)(4, "123OUT7");
        // Taking the event also empties the queue of seat 4, which the check on all five queues
        // below relies on.
        const auto event = Seat(4).TakeEvent();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetEventType(), c.event);
        EXPECT_EQ(event->GetKey(), "123OUT7");
        EXPECT_EQ(event->GetRemotePort(), -1);

        reports_.Clear();
        (control_->Parts().TimerEvents.*c.callback)(5, "k");   // no seat 5 with SeatCount 5
        (control_->Parts().TimerEvents.*c.callback)(-1, "k");
        EXPECT_NE(reports_.Text().find(std::string("TMainForm::") + c.name), std::string::npos) << reports_.Text();
        for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(Seat(i).GetQueueCount(), 0);
    }
}

TEST_F(SeatSearchTest, TheRegistrationTimerPostsToTheClientWhateverTheId) {
    // With no client set, the callback reports instead of posting. Once there is one, the event
    // reaches it although 17 is no seat number.
    control_->Parts().TimerEvents.RegisterTimer1OnTime(4005, "k");
    EXPECT_TRUE(reports_.Contains("TMainForm::RegisterTimer1OnTime"));
    control_->Parts().Registrations.SetRegisterClient(std::make_unique<RegisterClient>());
    control_->Parts().TimerEvents.RegisterTimer1OnTime(17, "99IN");
    EXPECT_EQ(control_->Parts().Registrations.GetRegisterClient()->GetQueueCount(), 1);
}

TEST_F(SeatSearchTest, ASilentConnectedCallerIsCutAfterTheRtpTimeoutEverySecond) {
    ZoneTimeData& zone = *control_->Parts().Records.Clock.get();
    // The target is worked out before the clock moves, since the updater may publish at once. A
    // failed ASSERT_TRUE leaves only this lambda, not the test.
    const auto advanceSeconds = [&](std::int64_t seconds) {
        const std::int64_t target = zone.GetSeconds() + seconds;
        clock_.AdvanceMs(seconds * 1000);
        // The clock updater publishes the new time within 10 ms.
        ASSERT_TRUE(test::WaitUntil([&] { return zone.GetSeconds() >= target; }, 2000));
    };
    advanceSeconds(10);
    Seat(1).SetCallerState(SipUaState::CONNECTED);
    Seat(1).CallerUaDialog().SetLastRtpTime(zone.GetSeconds());
    Seat(2).SetCallerState(SipUaState::CONNECTED);
    Seat(3).SetCallerState(SipUaState::CONNECTING);  // not watched

    // Seat 1 last had RTP exactly 180 seconds ago, which still passes. One second later the gap is
    // 181 and it is cut, while seat 2, stamped here, has a gap of only 1.
    advanceSeconds(180);
    Seat(2).CallerUaDialog().SetLastRtpTime(zone.GetSeconds());  // still sending
    control_->Parts().TimerEvents.CheckRtpLoss();
    EXPECT_EQ(Seat(1).GetQueueCount(), 0) << "exactly the time-out ago is not yet too long";

    advanceSeconds(1);
    control_->Parts().TimerEvents.CheckRtpLoss();
    // A second check within the same second posts again, as the seat is still connected and its
    // RTP time unchanged; hence two events.
    control_->Parts().TimerEvents.CheckRtpLoss();
    ASSERT_EQ(Seat(1).GetQueueCount(), 2);
    EXPECT_EQ(Seat(1).TakeEvent()->GetEventType(), CallDisconnectEvent);
    EXPECT_EQ(Seat(2).GetQueueCount(), 0);
    EXPECT_EQ(Seat(3).GetQueueCount(), 0);
}

}  // namespace
}  // namespace orvanta
