/*
 * Pins the defaults and arithmetic of three small runtime records: the event passed to a call
 * session, the general settings with their media ports, and the elapsed time counter. The counter
 * is tested on a clock moved by hand and then on the real one.
 */
#include <gtest/gtest.h>

#include "orvanta/runtime/session_event.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/zone_time.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

TEST(CallSessionEventData, FreshRecordAndSetters) {
    CallSessionEventData event;
    EXPECT_EQ(event.GetEventType(), NoEvent);
    EXPECT_EQ(event.GetRemotePort(), -1);
    EXPECT_EQ(event.GetRemoteIp(), "");
    EXPECT_EQ(event.GetMessage(), "");
    EXPECT_EQ(event.GetStationId(), "");
    EXPECT_EQ(event.GetKey(), "");

    event.SetEventType(RecvSipRequestEvent);
    event.SetRemoteIp("127.0.0.1");
    event.SetRemotePort(5062);
    event.SetMessage("INVITE sip:101@127.0.0.1 SIP/2.0\r\n\r\n");
    event.SetKey("call-1");
    EXPECT_EQ(event.GetEventType(), 0x8008);
    EXPECT_EQ(event.GetRemotePort(), 5062);
    EXPECT_EQ(event.GetKey(), "call-1");
    EXPECT_EQ(event.GetMessage().substr(0, 6), "INVITE");
}

TEST(CallSessionEventData, EventIds) {
    // The tests fix the numbers themselves, so inserting an event in the middle of the list would
    // show up here.
    EXPECT_EQ(CallClearEvent, 0x8000);
    EXPECT_EQ(CallProgressTimerDoneEvent, 0x8006);
    EXPECT_EQ(RegisterToPbxEvent, 0x8014);
    EXPECT_EQ(SpeakerConnTimerDoneEvent, 0x8018);
}

TEST(MiscellaneousInfo, DefaultsAndMediaPorts) {
    MiscellaneousInfo info;
    EXPECT_EQ(info.GetLocalIp(), "0.0.0.0");
    EXPECT_EQ(info.GetSipPort(), 5060);
    EXPECT_EQ(info.GetRtpTimeout(), 90);
    EXPECT_FALSE(info.GetReady());
    info.SetCallerRtpBasePort(13000);
    info.SetCalledRtpBasePort(13050);
    // 13050 + 2 * 1499 = 16048, and for the caller 13000 + 2 * 4 = 13008: ports advance in steps
    // of two.
    EXPECT_EQ(info.CalledRtpPort(4, 299), 16048);
    EXPECT_EQ(info.CallerRtpPort(4), 13008);
    info.SetCalledRtpBasePort(65000);
    // 65000 + 2998 = 67998, which leaves 2462 after subtracting 65536.
    EXPECT_EQ(info.CalledRtpPort(4, 299), static_cast<std::uint16_t>(65000 + 2 * 1499)) << "ports wrap in 16 bits";
}

TEST(ZoneTimeData, RoundsHalfAwayFromZeroAndTruncatesSeconds) {
    platform::ManualClock clock;
    const ZoneTimeData zone(clock);
    EXPECT_EQ(zone.GetMilliseconds(), 0);
    clock.AdvanceNs(2'500'000);
    EXPECT_EQ(zone.GetMilliseconds(), 3);
    // Moves the clock back to 2,499,900 ns in total, just under the half, so the result rounds
    // down to 2.
    clock.AdvanceNs(-2'500'000 + 2'499'900);
    EXPECT_EQ(zone.GetMilliseconds(), 2);
    // Now 1,999,000,000 ns in total: 1999 ms, but still only one whole second.
    clock.AdvanceNs(1'999'000'000 - 2'499'900);
    EXPECT_EQ(zone.GetMilliseconds(), 1999);
    EXPECT_EQ(zone.GetSeconds(), 1);
    clock.AdvanceMs(1);
    EXPECT_EQ(zone.GetSeconds(), 2);
}

TEST(ZoneTimeData, AdvancesWithoutAnUpdaterThread) {
    const ZoneTimeData zone;  // the real monotonic clock, read when asked
    // The deadline ends the loop if the counter stands still, so the test fails instead of
    // hanging.
    const auto deadline = platform::DefaultClock().TickCountMs() + 2000;
    while (zone.GetMilliseconds() < 30 && platform::DefaultClock().TickCountMs() < deadline) platform::SleepMs(5);
    EXPECT_GE(zone.GetMilliseconds(), 30);
    EXPECT_LT(zone.GetMilliseconds(), 2000);
}

}  // namespace
}  // namespace orvanta
