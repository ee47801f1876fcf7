// The seat's live and scheduled broadcasts against scripted stations: who is called and
// how, the answers, the flows from the prompt to the release, the failures and timers,
// and the broadcast log read back with the sqlite3 shell.
#include "orvanta/seat/seat_fixture.h"

#include "orvanta/media/loopback.h"
#include "orvanta/media/rtp_packet.h"
#include "orvanta/media/udp_source.h"
#include "support/error_capture.h"

#include <sstream>

#include <filesystem>

namespace orvanta::test {
namespace {

class SeatBroadcastTest : public SeatTest {};

TEST_F(SeatBroadcastTest, ALiveGroupBroadcastCallsTheOnlineStationsOnceAndEndsWithALogRow) {
    AddStation("101", 6101, "01,02", kLater);   // in both groups: called once
    AddStation("102", 6102, "02", kLater, "true", 20);
    AddStation("103", 6103, "01", kEarlier);    // registration expired
    AddStation("104", 6104, "01", kLater, "false");
    AddStation("105", 6105, "03", kLater);      // not a target
    RequestLive(1, "01,02");

    const std::vector<SentSip> messages = host_.SentOf("MESSAGE");
    const std::vector<SentSip> invites = host_.SentOf("INVITE");
    ASSERT_EQ(messages.size(), 2u);
    ASSERT_EQ(invites.size(), 2u);
    for (const SentSip& m : messages) {
        EXPECT_EQ(BodyOf(m.Text), "Volume=" + std::string(m.Port == 6102 ? "20" : "35")) << "each station's own";
        EXPECT_EQ(m.Text.rfind("MESSAGE sip:u" + std::to_string(m.Port - 6000) + "@127.0.0.1:" +
                                   std::to_string(m.Port) + " SIP/2.0\r\n", 0), 0u);
    }
    const SentSip invite = InviteTo(6101);
    EXPECT_EQ(invite.Text.rfind("INVITE sip:u101@127.0.0.1:6101 SIP/2.0\r\n", 0), 0u);
    EXPECT_NE(invite.Text.find("\r\nFrom: <sip:DirectBroadcast@127.0.0.1:5060>;tag="), std::string::npos);
    EXPECT_NE(invite.Text.find("\r\nCall-Info: <sip:127.0.0.1>;answer-after=0\r\n"), std::string::npos);
    const std::string messageCallId = HeaderOf(messages[0].Port == 6101 ? messages[0].Text : messages[1].Text, "Call-ID");
    EXPECT_NE(HeaderOf(invite.Text, "Call-ID"), messageCallId) << "the volume request has its own Call-ID";
    EXPECT_EQ(std::stoi(HeaderOf(invite.Text, "CSeq")), 2) << "MESSAGE 1, INVITE 2";
    // The Call-ID's fourth number is 100 x seat + leg; the rest cannot be guessed.
    EXPECT_TRUE(std::regex_match(HeaderOf(invite.Text, "Call-ID"), std::regex("[0-9]+-[0-9]+-[0-9]+-20[01]-[0-9A-F]{16}@127\\.0\\.0\\.1")))
        << HeaderOf(invite.Text, "Call-ID");
    const std::int32_t offeredPort = SdpPort(BodyOf(invite.Text));
    EXPECT_TRUE(offeredPort == seat_->GetCalledMediaSocket(0)->GetBoundPort() ||
                offeredPort == seat_->GetCalledMediaSocket(1)->GetBoundPort());
    EXPECT_EQ(seat_->GetFlow(), 1100);

    // The first station answers; the prompt waits for the second.
    Deliver(Answer(invite, 180, "Ringing", "t1"));
    Connect(6101, 7101);
    EXPECT_EQ(seat_->GetFlow(), 1100);
    const std::vector<SentSip> acks = host_.SentOf("ACK");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].Text.rfind("ACK sip:station@127.0.0.1:6101 SIP/2.0\r\n", 0), 0u) << "to the station's Contact";
    EXPECT_NE(acks[0].Text.find("\r\nTo: <sip:u101@127.0.0.1:6101>;tag=st6101\r\n"), std::string::npos);
    EXPECT_EQ(host_.Sounds().at("u101"), "-2");

    // The last one answers: the (empty) prompt plays and ends, the page is told the
    // broadcast is on line, and the sound-card input goes out.
    Connect(6102, 7102);
    EXPECT_EQ(seat_->GetFlow(), 1102);
    EXPECT_EQ(host_.Posted(), std::vector<std::int32_t>{WM_GROUP_BROADCAST_ONLINE});

    // The operator stops: end music (empty), then BYE to both stations.
    Post(DirectCallFreeEvent);
    Run();
    const std::vector<SentSip> byes = host_.SentOf("BYE");
    ASSERT_EQ(byes.size(), 2u);
    EXPECT_EQ(seat_->GetFlow(), 0);
    EXPECT_TRUE(host_.Sounds().empty());
    EXPECT_FALSE(SeatIdle()) << "the legs wait for the 200s to their BYEs";
    for (const SentSip& bye : byes) Deliver(Answer(bye, 200, "OK", ""));
    EXPECT_TRUE(SeatIdle());
    EXPECT_EQ(Sql("SELECT BroadcastType, BroadcastTarget, FailureTarget FROM BroadcastLog"),
              "Groups Broadcast Directly|Group 01,Group 02|");
}

TEST_F(SeatBroadcastTest, NoOnlineStationEndsTheRequestAtOnceAndTellsThePage) {
    AddStation("101", 6101, "01", kEarlier);
    RequestLive(2, "101,999");
    EXPECT_TRUE(host_.Sent().empty());
    EXPECT_EQ(host_.Posted(), std::vector<std::int32_t>{WM_STATION_BROADCAST_FAILED});
    EXPECT_TRUE(SeatIdle());
}

TEST_F(SeatBroadcastTest, FailedAndSilentStationsAreGivenUpAndListedAndTheLastOneEndsTheBroadcast) {
    AddStation("101", 6101, "01", kLater);
    AddStation("102", 6102, "01", kLater);
    RequestLive(1, "01");
    // 101 refuses; its ACK names the answer's tag and the INVITE's branch and CSeq.
    const SentSip invite = InviteTo(6101);
    Deliver(Answer(invite, 486, "Busy Here", "busy"));
    const std::vector<SentSip> acks = host_.SentOf("ACK");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].Text.rfind("ACK sip:u101@127.0.0.1:6101 SIP/2.0\r\n", 0), 0u);
    EXPECT_NE(acks[0].Text.find(";tag=busy\r\n"), std::string::npos);
    EXPECT_EQ(HeaderOf(acks[0].Text, "Via"), HeaderOf(invite.Text, "Via"));
    EXPECT_EQ(HeaderOf(acks[0].Text, "CSeq"), "2 ACK");
    EXPECT_TRUE(host_.Posted().empty()) << "one station is still being called";

    // 102 never answers: INVITE again at 1 s and 2 s (same Call-ID and branch), given up at 4 s.
    host_.ClearSent();
    Advance(3900);
    EXPECT_EQ(host_.SentOf("INVITE").size(), 2u);
    EXPECT_TRUE(host_.Posted().empty());
    Advance(200);
    EXPECT_EQ(host_.Posted(), std::vector<std::int32_t>{WM_GROUP_BROADCAST_FAILED});
    EXPECT_TRUE(SeatIdle());
    EXPECT_EQ(Sql("SELECT BroadcastTarget, FailureTarget FROM BroadcastLog"), "Group 01|Name 101,Name 102");
}

TEST_F(SeatBroadcastTest, ARingingStationIsCancelledAfterSixSecondsAndItsCallEndsWithTheAckOfThe487) {
    AddStation("101", 6101, "01", kLater);
    AddStation("102", 6102, "01", kLater);
    RequestLive(1, "01");
    Connect(6101, 7101);
    const SentSip invite = InviteTo(6102);
    Deliver(Answer(invite, 180, "Ringing", "r2"));
    host_.ClearSent();
    Advance(5000);
    EXPECT_TRUE(host_.SentOf("CANCEL").empty()) << "the wait of 5 s started the prompt, the station still rings";
    EXPECT_EQ(seat_->GetFlow(), 1102);
    Advance(1200);
    const std::vector<SentSip> cancels = host_.SentOf("CANCEL");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].Text.rfind("CANCEL sip:u102@127.0.0.1:6102 SIP/2.0\r\n", 0), 0u);
    EXPECT_EQ(HeaderOf(cancels[0].Text, "Via"), HeaderOf(invite.Text, "Via"));
    EXPECT_EQ(seat_->GetCalledState(1), SipUaState::CANCELLING);
    Deliver(Answer(cancels[0], 200, "OK", "r2"));
    EXPECT_EQ(seat_->GetCalledState(1), SipUaState::CANCELED);
    Deliver(Answer(invite, 487, "Request Terminated", "r2"));
    EXPECT_EQ(seat_->GetCalledState(1), SipUaState::IDLE);
    ASSERT_EQ(host_.SentOf("ACK").size(), 1u);
    EXPECT_EQ(seat_->CustomerInfoSnapshot().DirectFailedStations, "Name 102");
}

TEST_F(SeatBroadcastTest, TheLastStationHangingUpEndsTheLiveBroadcastAndTheByeIsAnsweredWithItsVia) {
    AddStation("101", 6101, "01", kLater);
    RequestLive(1, "01");
    Connect(6101, 7101);
    ASSERT_EQ(seat_->GetFlow(), 1102);
    const SentSip invite = InviteTo(6101);
    std::string bye = "BYE sip:DirectBroadcast@127.0.0.1:5060 SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 10.0.0.5:5062;branch=z9hG4bKx;rport\r\n"
                      "From: <sip:u101@127.0.0.1:6101>;tag=st6101\r\n"
                      "To: " + HeaderOf(invite.Text, "From") + "\r\n"
                      "Call-ID: " + HeaderOf(invite.Text, "Call-ID") + "\r\n"
                      "CSeq: 7 BYE\r\nContent-Length: 0\r\n\r\n";
    // The same BYE from another host is dropped.
    Deliver(bye, "127.0.0.9", 5070);
    EXPECT_TRUE(host_.SentOf("SIP/2.0").empty());
    EXPECT_EQ(seat_->GetCalledState(0), SipUaState::CONNECTED);
    Deliver(bye, "127.0.0.1", 6101);
    const std::vector<SentSip> answers = host_.SentOf("SIP/2.0");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Text.rfind("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.5:5062;received=127.0.0.1;"
                                    "branch=z9hG4bKx;rport=6101\r\n", 0), 0u)
        << answers[0].Text;
    EXPECT_EQ(HeaderOf(answers[0].Text, "CSeq"), "7 BYE");
    EXPECT_EQ(host_.Posted().back(), WM_GROUP_BROADCAST_OVER);
    EXPECT_TRUE(SeatIdle());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM BroadcastLog"), "1");
}

TEST_F(SeatBroadcastTest, TheDisconnectEventCancelsCallingLegsAndHangsUpConnectedOnes) {
    AddStation("101", 6101, "01", kLater);
    AddStation("102", 6102, "01", kLater);
    RequestLive(1, "01");
    Connect(6101, 7101);
    host_.ClearSent();
    handled_.Take();
    Post(CallDisconnectEvent);
    EXPECT_FALSE(seat_->DisconnectsHandled()) << "queued, not handled";
    Run();
    EXPECT_EQ(host_.SentOf("BYE").size(), 1u);
    EXPECT_EQ(host_.SentOf("CANCEL").size(), 1u);
    EXPECT_EQ(seat_->GetFlow(), 0);
    // What an earthquake warning waits for after its cut: the BYE and CANCEL are out,
    // and the seat said so.
    EXPECT_TRUE(seat_->DisconnectsHandled());
    EXPECT_TRUE(handled_.Take());
    // Nobody answers: BYE and CANCEL are sent again twice and the legs cleared at 4 s.
    Advance(4100);
    EXPECT_EQ(host_.SentOf("BYE").size(), 3u);
    EXPECT_EQ(host_.SentOf("CANCEL").size(), 3u);
    EXPECT_TRUE(SeatIdle());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM BroadcastLog"), "1");
}

TEST_F(SeatBroadcastTest, AStopBeforeTheStationsAnswerEndsTheBroadcastInsteadOfGoingOnTheAir) {
    AddStation("101", 6101, "01", kLater);
    RequestLive(1, "01");
    Post(DirectCallFreeEvent);
    Run();
    EXPECT_EQ(seat_->GetFlow(), 0);
    EXPECT_EQ(host_.SentOf("CANCEL").size(), 1u);
    Connect(6101, 7101);  // a late 200 does not start the prompt
    EXPECT_EQ(seat_->GetFlow(), 0);
}

// A scheduled broadcast as the schedule runner hands it over.
void RequestPlan(CallSession& seat, std::int32_t kind, const std::string& targets) {
    seat.SetCallerState(SipUaState::CALL_OUT);
    seat.SetFlow(1200);
    seat.SetPlanTargetIDs(targets);
    seat.EditRequest([&](CallSessionCustomerInfo& info) {
        info.PlanLogID = kind == 5 ? 999999 : 7;
        info.BroadcastTargetType = 3;
        info.PlanRunTime = "2026/12/17 10:00:00";
        info.PlanKind = kind;
        info.PlanKindName = kind == 5 ? "Earthquake warning" : "Immediately Schedule";
        info.Volume = 12;
    });
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(BroadcastRequestEvent);
    seat.DispatchNewMem(std::move(event));
}

TEST_F(SeatBroadcastTest, AScheduledBroadcastPlaysPromptProgrammeAndEndMusicAndLogsItsKind) {
    AddStation("101", 6101, "01", kLater);
    RequestPlan(*seat_, 4, "01");
    Run();
    ASSERT_EQ(host_.SentOf("MESSAGE").size(), 1u);
    EXPECT_EQ(BodyOf(host_.SentOf("MESSAGE")[0].Text), "Volume=12");
    EXPECT_NE(InviteTo(6101).Text.find("From: <sip:PlanBroadcast@127.0.0.1:5060>"), std::string::npos);
    Connect(6101, 7101);
    // Empty prompt, programme and end music follow one another at once.
    EXPECT_EQ(seat_->GetFlow(), 0);
    ASSERT_EQ(host_.SentOf("BYE").size(), 1u);
    Deliver(Answer(host_.SentOf("BYE")[0], 200, "OK", ""));
    EXPECT_TRUE(SeatIdle());
    EXPECT_EQ(Sql("SELECT BroadcastDateTime, BroadcastType, BroadcastTarget FROM BroadcastLog"),
              "2026/12/17 10:00:00|Immediately Schedule|Group 01");
}

TEST_F(SeatBroadcastTest, AnEarthquakeWarningClearsItsFlagWhenItEndsAndOtherSchedulesWaitForIt) {
    AddStation("101", 6101, "01", kLater);
    host_.earthquake_ = true;
    RequestPlan(*seat_, 4, "01");
    Run();
    EXPECT_TRUE(host_.Sent().empty()) << "a schedule is cancelled while the warning runs";
    EXPECT_TRUE(SeatIdle());
    RequestPlan(*seat_, 5, "01");
    Run();
    Connect(6101, 7101);
    EXPECT_FALSE(host_.earthquake_.load()) << "the warning has played";
    // A warning cleared by the console's clear event must not leave the flag set either.
    Deliver(Answer(host_.SentOf("BYE")[0], 200, "OK", ""));
    host_.earthquake_ = true;
    RequestPlan(*seat_, 5, "01");
    Run();
    Post(CallClearEvent);
    Run();
    EXPECT_FALSE(host_.earthquake_.load());
    EXPECT_TRUE(SeatIdle());
}

// A quiet tone in the players' format (8 kHz, 16-bit, mono).
std::string ToneWave(const std::string& file, double seconds) {
    const auto samples = static_cast<std::uint32_t>(seconds * 8000);
    const auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string bytes = "RIFF" + u32(36 + 2 * samples) + "WAVEfmt " + u32(16);
    bytes += std::string("\x01\x00\x01\x00", 4) + u32(8000) + u32(16000) + std::string("\x02\x00\x10\x00", 4);
    bytes += "data" + u32(2 * samples);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(i % 16 < 8 ? 1000 : -1000);
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    }
    WriteWholeFile(file, bytes);
    return file;
}

// The last station hangs up while the end music plays: the broadcast, logged when the end
// music began, is not logged again.
TEST_F(SeatBroadcastTest, TheLastStationHangingUpDuringTheEndMusicLeavesOneLogRow) {
    AddStation("101", 6101, "01", kLater);
    const std::string end = ToneWave(folder_ + "end.wav", 10);
    const struct {
        const char* Kind;
        std::function<void()> ToEndMusic;
        std::int32_t EndFlow;
    } cases[] = {
        {"a live broadcast the operator stopped",
         [&] {
             seat_->EditRequest([&](CallSessionCustomerInfo& info) { info.DirectEndMusic = end; });
             RequestLive(1, "01");
             Connect(6101, 7101);
             ASSERT_EQ(seat_->GetFlow(), 1102);
             Post(DirectCallFreeEvent);
             Run();
         },
         1103},
        {"a scheduled broadcast whose programme is over",
         [&] {
             RequestPlan(*seat_, 4, "01");
             seat_->EditRequest([&](CallSessionCustomerInfo& info) { info.EndMusic = end; });
             Run();
             Connect(6101, 7101);
         },
         1203},
    };
    for (const auto& c : cases) {
        host_.ClearSent();
        Sql("DELETE FROM BroadcastLog");
        c.ToEndMusic();
        ASSERT_EQ(seat_->GetFlow(), c.EndFlow) << c.Kind;
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM BroadcastLog"), "1") << c.Kind;
        const SentSip invite = InviteTo(6101);
        Deliver("BYE sip:x@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:6101;branch=z9hG4bKend\r\n"
                "From: <sip:u101@127.0.0.1:6101>;tag=st6101\r\nTo: " + HeaderOf(invite.Text, "From") + "\r\n"
                "Call-ID: " + HeaderOf(invite.Text, "Call-ID") + "\r\nCSeq: 9 BYE\r\nContent-Length: 0\r\n\r\n");
        EXPECT_TRUE(SeatIdle()) << c.Kind;
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM BroadcastLog"), "1") << c.Kind;
    }
}

// With no programme to play (a full disk, a missing file) a schedule calls no one and is
// logged as failed for every station it was for.
TEST_F(SeatBroadcastTest, AScheduleWhoseProgrammeCannotBeConvertedCallsNoStationAndIsLoggedAsFailed) {
    AddStation("101", 6101, "01", kLater);
    AddStation("102", 6102, "01", kLater);
    const std::string prompt = ToneWave(folder_ + "prompt.wav", 0.2);
    const struct {
        std::int32_t TargetType;
        const char* Targets;
        const char* Row;
    } cases[] = {
        {3, "01", "Group 01|Name 101,Name 102"},
        {4, "101,102", "Name 101,Name 102|Name 101,Name 102"},
    };
    for (const auto& c : cases) {
        Sql("DELETE FROM BroadcastLog");
        RequestPlan(*seat_, 4, c.Targets);
        seat_->EditRequest([&](CallSessionCustomerInfo& info) {
            info.BroadcastTargetType = c.TargetType;
            info.PromptMusic = prompt;
            info.PlanMusic2 = folder_ + "Music/gone.wav";
        });
        Run();
        EXPECT_TRUE(host_.Sent().empty()) << c.TargetType;
        EXPECT_TRUE(SeatIdle()) << c.TargetType;
        EXPECT_EQ(Sql("SELECT BroadcastTarget, FailureTarget FROM BroadcastLog"), c.Row);
        EXPECT_NE(EventLines().find("Msg:Plan Broadcast Failed. Programme Not Converted. File: " + folder_ +
                                    "Music/gone.wav"),
                  std::string::npos)
            << EventLines();
        EXPECT_TRUE(std::filesystem::is_empty(folder_ + "temp")) << "the converted prompt is deleted";
    }
}

// A station that answered but was sent no frame of the programme did not get it.
TEST_F(SeatBroadcastTest, AConnectedStationSentNoFrameOfTheProgrammeIsLoggedAsFailed) {
    LoopbackPeer rtpA;
    LoopbackPeer rtpB;
    AddStation("101", 6101, "01", kLater);
    AddStation("102", 6102, "01", kLater);
    const std::string programme = ToneWave(folder_ + "programme.wav", 0.3);
    const struct {
        const char* What;
        std::int32_t Kind;
        std::string Music;
        bool SecondReachable;
        const char* Failed;
    } cases[] = {
        {"the second station's answer names no address to send to", 4, programme, false, "Name 102"},
        {"an earthquake alarm that could not be converted", 5, folder_ + "Music/gone.wav", true, "Name 101,Name 102"},
    };
    for (const auto& c : cases) {
        Sql("DELETE FROM BroadcastLog");
        host_.ClearSent();
        host_.earthquake_ = c.Kind == 5;
        RequestPlan(*seat_, c.Kind, "01");
        seat_->EditRequest([&](CallSessionCustomerInfo& info) { info.PlanMusic = c.Music; });
        Run();
        Connect(6101, rtpA.Port());
        Deliver(Answer(InviteTo(6102), 200, "OK", "st6102", Sdp(rtpB.Port(), c.SecondReachable ? "127.0.0.1" : "speaker.invalid")));
        // The players keep the test clock: it moves on until the end music is over.
        ASSERT_TRUE(WaitUntil([&] { Advance(20); return seat_->GetFlow() == 0; }, 5000)) << c.What << " " << seat_->GetFlow();
        EXPECT_EQ(Sql("SELECT FailureTarget FROM BroadcastLog"), c.Failed) << c.What;
        EXPECT_NE(EventLines().find(std::string("Msg:Plan Broadcast Failed. No Programme Sent To: ") + c.Failed),
                  std::string::npos)
            << c.What;
        for (const SentSip& bye : host_.SentOf("BYE")) Deliver(Answer(bye, 200, "OK", ""));
        ASSERT_TRUE(SeatIdle()) << c.What;
    }
    std::vector<std::uint8_t> bytes;
    int packets = 0;
    while (rtpA.Receive(bytes, 50)) ++packets;
    EXPECT_GE(packets, 15) << "the first station got the programme";
    EXPECT_FALSE(rtpB.Receive(bytes, 50)) << "the second got nothing";
}

TEST_F(SeatBroadcastTest, OneFrameReachesEveryConnectedStationAsTheSameRtpPacket) {
    LoopbackPeer rtpA;
    LoopbackPeer rtpB;
    AddStation("101", 6101, "01", kLater);
    AddStation("102", 6102, "01", kLater);
    RequestLive(1, "01");
    Connect(6101, rtpA.Port());
    Connect(6102, rtpB.Port());
    const std::vector<std::uint8_t> frame(160, 0xD5);
    seat_->SendWaveDataToCalled(frame.data(), 160);
    seat_->SendWaveDataToCalled(frame.data(), 160);
    RTPPacket a1, b1, a2;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(rtpA.Receive(bytes));
    ASSERT_EQ(a1.DecodeRTPPacket(bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
    std::vector<std::uint8_t> bytesB;
    ASSERT_TRUE(rtpB.Receive(bytesB));
    EXPECT_EQ(bytes, bytesB) << "identical datagrams";
    ASSERT_TRUE(rtpA.Receive(bytes));
    ASSERT_EQ(a2.DecodeRTPPacket(bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
    EXPECT_EQ(a1.GetPayloadType(), 8);
    EXPECT_EQ(a1.GetMarker(), 1) << "the first packet after the leg connected";
    EXPECT_EQ(a2.GetMarker(), 0);
    EXPECT_EQ(static_cast<std::uint16_t>(a2.GetSequenceNumber() - a1.GetSequenceNumber()), 1);
    EXPECT_EQ(a2.GetTimestamp() - a1.GetTimestamp(), 160u);

    // Another host's datagram to the leg's port, before the station sent any (a paging
    // speaker never does), is dropped and counted: the frames still go to the station.
    const std::uint16_t seatPort = seat_->GetCalledMediaSocket(0)->GetBoundPort();
    LoopbackPeer stranger("127.0.0.2");
    stranger.SendTo(seatPort, bytes);
    ASSERT_TRUE(WaitUntil([&] { return seat_->GetStrayRtpPackets() == 1; }, 2000));
    EXPECT_EQ(seat_->CalledUaDialog(0).GetReceivedPackets(), 0u);
    seat_->SendWaveDataToCalled(frame.data(), 160);
    EXPECT_TRUE(rtpA.Receive(bytes));
    EXPECT_FALSE(stranger.Receive(bytes, 100));

    // The station's RTP from another port of its own address than its answer named is
    // not taken (a paging speaker's host may run anything else); its RTP from that port
    // is, and latches the leg.
    LoopbackPeer otherPort;
    UDPSource* socket = seat_->GetCalledMediaSocket(0);
    EXPECT_FALSE(socket->GetSweptReceive()) << "nothing latched yet";
    otherPort.SendTo(seatPort, bytes);
    ASSERT_TRUE(WaitUntil([&] { return seat_->GetStrayRtpPackets() == 2; }, 2000));
    rtpA.SendTo(seatPort, bytes);
    ASSERT_TRUE(WaitUntil([&] { return seat_->CalledUaDialog(0).GetReceivedPackets() == 1; }, 2000));
    // From now on the leg's datagrams only keep its counters: taken in the poller's
    // sweeps, and still every one looked at.
    EXPECT_TRUE(socket->GetSweptReceive());
    otherPort.SendTo(seatPort, bytes);
    rtpA.SendTo(seatPort, bytes);
    ASSERT_TRUE(WaitUntil([&] { return seat_->CalledUaDialog(0).GetReceivedPackets() == 2; }, 2000));
    EXPECT_EQ(seat_->GetStrayRtpPackets(), 3u);
    seat_->SendWaveDataToCalled(frame.data(), 160);
    EXPECT_TRUE(rtpA.Receive(bytes));
    EXPECT_FALSE(otherPort.Receive(bytes, 200));

    // The operator listening to the station is served as its RTP arrives; after that the
    // leg is swept again.
    for (const bool on : {true, false}) {
        auto monitor = std::make_unique<CallSessionEventData>();
        monitor->SetEventType(on ? MonitorVoiceOnEvent : MonitorVoiceOffEvent);
        monitor->SetStationId("101");
        seat_->DispatchNewMem(std::move(monitor));
        Run();
        EXPECT_EQ(seat_->CalledUaDialog(0).GetMonitored(), on);
        EXPECT_EQ(socket->GetSweptReceive(), !on);
    }
}

// Where each leg's RTP goes after a datagram from one source, the station's 200 again (a
// repeat the seat only acknowledges), and a datagram from another: the address and port
// of the answer's SDP; a source on another of the station's addresses (an address
// translator: the station registered from 127.0.0.1, its SDP says 127.0.0.5) once, if
// nothing was taken before; never another port of the SDP's address or a stranger.
TEST_F(SeatBroadcastTest, EachLegTakesRtpFromItsAnswersAddressAndPortOrOnceFromATranslatorAndKeepsItsFirstSource) {
    ErrorCapture errors;
    SeatWiring wiring = Wiring();
    wiring.ErrorReport = errors.Report();
    seat_->SetWiring(wiring);
    enum From { None, Answered, AnsweredOtherPort, Translator, TranslatorOtherPort, Stranger };
    const struct {
        const char* SdpAddress;
        From First;
        From Second;
        From Target;
        std::uint32_t Taken;
        std::uint32_t Strays;
    } rows[] = {
        // SDP address, the first datagram's source, the second's, where the RTP goes at
        // the end, datagrams taken, datagrams dropped.
        {"127.0.0.1", Answered, Translator, Answered, 1, 1},  // here the translator's source is another port of the SDP's
        {"127.0.0.1", Translator, Answered, Answered, 1, 1},  // a forged datagram before the station sent any
        {"127.0.0.1", Stranger, Stranger, Answered, 0, 2},
        {"127.0.0.5", Translator, TranslatorOtherPort, Translator, 1, 1},
        {"127.0.0.5", AnsweredOtherPort, Translator, Translator, 1, 1},  // a drop latches nothing
        {"127.0.0.5", Translator, Answered, Translator, 1, 1},
        {"127.0.0.5", Answered, Translator, Answered, 1, 1},
        {"127.0.0.5", None, Stranger, Answered, 0, 1},
    };
    constexpr std::size_t kRows = std::size(rows);
    static_assert(kRows <= kLegs);
    std::vector<std::unique_ptr<LoopbackPeer>> sdpPeers;
    std::vector<std::unique_ptr<LoopbackPeer>> translators;
    for (std::size_t r = 0; r < kRows; ++r) {
        AddStation(std::to_string(101 + r), 6101 + static_cast<std::int32_t>(r), "01", kLater);
        sdpPeers.push_back(std::make_unique<LoopbackPeer>(rows[r].SdpAddress));
        translators.push_back(std::make_unique<LoopbackPeer>("127.0.0.1"));
    }
    RequestLive(1, "01");
    std::vector<std::int32_t> legOf(kRows, -1);
    std::vector<std::string> answers;
    for (std::size_t r = 0; r < kRows; ++r) {
        const SentSip invite = InviteTo(6101 + static_cast<std::int32_t>(r));
        for (std::int32_t leg = 0; leg < kLegs; ++leg) {
            if (seat_->GetCalledMediaSocket(leg)->GetBoundPort() == SdpPort(BodyOf(invite.Text))) legOf[r] = leg;
        }
        ASSERT_GE(legOf[r], 0);
        answers.push_back(Answer(invite, 200, "OK", "st" + std::to_string(r), Sdp(sdpPeers[r]->Port(), rows[r].SdpAddress)));
        Deliver(answers.back());
    }
    const auto where = [&](std::size_t r, From source) -> std::pair<std::string, std::int32_t> {
        const std::int32_t sdpPort = sdpPeers[r]->Port();
        const std::int32_t translatorPort = translators[r]->Port();
        switch (source) {
        case Answered: return {rows[r].SdpAddress, sdpPort};
        case AnsweredOtherPort: return {rows[r].SdpAddress, sdpPort + 1};
        case Translator: return {"127.0.0.1", translatorPort};
        case TranslatorOtherPort: return {"127.0.0.1", translatorPort + 1};
        case Stranger: return {"127.0.0.4", sdpPort};
        case None: break;
        }
        return {"", 0};
    };
    const std::vector<std::uint8_t> datagram(172, 0xD5);
    const auto send = [&](std::size_t r, From source) {
        if (source == None) return;
        const auto [ip, port] = where(r, source);
        seat_->UdpReadDataFromCalled(legOf[r], ip, port, datagram.data(), static_cast<std::int32_t>(datagram.size()));
    };
    for (std::size_t r = 0; r < kRows; ++r) send(r, rows[r].First);
    const std::size_t acks = host_.SentOf("ACK").size();
    for (const std::string& answer : answers) Deliver(answer);
    EXPECT_EQ(host_.SentOf("ACK").size(), acks + kRows) << "each repeated 200 acknowledged again";
    for (std::size_t r = 0; r < kRows; ++r) send(r, rows[r].Second);

    const std::vector<std::uint8_t> frame(160, 0x55);
    seat_->SendWaveDataToCalled(frame.data(), 160);
    std::vector<std::string> reports;
    std::istringstream lines(errors.Text());
    for (std::string line; std::getline(lines, line);) reports.push_back(line);
    for (std::size_t r = 0; r < kRows; ++r) {
        const std::int32_t leg = legOf[r];
        const SipUaDialogState& dialog = seat_->CalledUaDialog(leg);
        const auto [ip, port] = where(r, rows[r].Target);
        EXPECT_EQ(dialog.GetRemoteRtpIp() + ":" + std::to_string(dialog.GetRemoteRtpPort()), ip + ":" + std::to_string(port))
            << "row " << r;
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE((rows[r].Target == Answered ? *sdpPeers[r] : *translators[r]).Receive(bytes)) << "row " << r;
        EXPECT_EQ(dialog.GetReceivedPackets(), rows[r].Taken) << "row " << r;
        const std::string on = " dropped on called leg " + std::to_string(leg) + ":";
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [&](const std::string& l) { return l.find(on) != std::string::npos; }),
                  rows[r].Strays > 0 ? 1 : 0)
            << "row " << r << ": one report a call, however many drops\n" << errors.Text();
    }
    std::uint64_t strays = 0;
    for (const auto& row : rows) strays += row.Strays;
    EXPECT_EQ(seat_->GetStrayRtpPackets(), strays);
}

}  // namespace
}  // namespace orvanta::test
