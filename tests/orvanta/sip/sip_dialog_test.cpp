// SipUaDialogState and the leg-state names.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvanta/sip/sip_dialog.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

// Checks the record of one SIP dialog: initial and reset values, route text split into lists,
// fresh branches, use from several threads, snapshots, and a Call-ID digest kept in an outside
// slot; one more test covers the padded state names. Each dialog test builds its own record,
// drives it through setters and reads it back through getters or a snapshot. Route text goes in
// whole and replaces the earlier list. The digest slot belongs to the test, and the record updates
// it as the Call-ID changes until another slot or null takes its place.
TEST(SipUaDialogState, NewRecordAndResetHaveTheInitialValues) {
    SipUaDialogState dialog;
    // Run twice, on the new record and again after Reset, so both must give the same values. The
    // codec is the one number here that starts at 255 instead of zero.
    auto expectInitial = [&] {
        EXPECT_EQ(dialog.GetCodec(), 255);
        EXPECT_EQ(dialog.GetRouteCount(), 0);
        EXPECT_EQ(dialog.GetRecordRouteText(), "");
        // The joined text is empty only if all twelve parts are, so one check covers them; a
        // failure prints the leftover text but not which getter gave it.
        EXPECT_EQ(dialog.GetCallId() + dialog.GetLocalTag() + dialog.GetRemoteTag() + dialog.GetLocalUri() +
                      dialog.GetLocalContact() + dialog.GetRemoteUri() + dialog.GetRemoteTarget() + dialog.GetBranch() +
                      dialog.GetRemoteRtpIp() + dialog.GetRemoteSipIp() + dialog.GetLocalIp() + dialog.GetCustomerNO(),
                  "");
        EXPECT_EQ(dialog.GetLocalCSeq(), 0);
        EXPECT_EQ(dialog.GetRemoteCSeq(), 0);
        EXPECT_EQ(dialog.GetRemoteRtpPort(), 0);
        EXPECT_EQ(dialog.GetRemoteSipPort(), 0);
        EXPECT_EQ(dialog.GetLocalPort(), 0);
        EXPECT_FALSE(dialog.GetTelephoneEvent());
        EXPECT_EQ(dialog.GetTelephoneEventPayloadType(), 0);
        EXPECT_EQ(dialog.GetLastDtmfTimestamp(), 0u);
        EXPECT_EQ(dialog.GetSentPackets(), 0u);
        EXPECT_EQ(dialog.GetReceivedPackets(), 0u);
        EXPECT_EQ(dialog.GetFirstDtmfTime(), 0);
        EXPECT_EQ(dialog.GetLastRtpTime(), 0);
        EXPECT_EQ(dialog.GetLastSendTick(), 0u);
        EXPECT_FALSE(dialog.GetPlayerRestarted());
        EXPECT_FALSE(dialog.GetMonitored());
    };
    expectInitial();

    dialog.SetCallId("c1");
    dialog.SetLocalTag("l");
    dialog.SetRemoteTag("r");
    dialog.SetLocalCSeq(4);
    dialog.IncLocalCSeq();
    dialog.SetRemoteCSeq(9);
    dialog.SetLocalUri("<sip:a@h>");
    dialog.SetLocalContact("sip:a@h");
    dialog.SetRemoteUri("<sip:b@h>;tag=r");
    dialog.SetRemoteTarget("sip:b@10.0.0.2");
    dialog.NewBranch();
    // The CR LF pair separates two entries, which is why the route count below is 2.
    dialog.AddRoute("<sip:p1>\r\n<sip:p2>");
    dialog.AddRecordRoute("SIP/2.0/UDP 10.0.0.2;branch=x");
    dialog.SetSpareText("s");
    dialog.SetRemoteRtpIp("10.0.0.2");
    dialog.SetRemoteRtpPort(4000);
    dialog.SetCodec(8);
    dialog.SetTelephoneEvent(true);
    dialog.SetTelephoneEventPayloadType(101);
    dialog.SetPcma(true);
    dialog.SetRtpStat1(3);
    dialog.SetRtpStat2(0);
    dialog.SetLastDtmfTimestamp(160);
    // Set and increment work on the same counter: 2 and one more give the 3 checked below, just as
    // CSeq 4 becomes 5.
    dialog.SetSentPackets(2);
    dialog.IncSentPackets();
    dialog.IncReceivedPackets();
    dialog.SetFirstDtmfTime(11);
    dialog.SetLastRtpTime(12);
    dialog.SetLastSendTick(13);
    dialog.SetPlayerRestarted(true);
    dialog.SetRemoteSipIp("10.0.0.2");
    dialog.SetRemoteSipPort(5060);
    dialog.SetLocalIp("10.0.0.1");
    dialog.SetLocalPort(3092);
    dialog.SetMonitored(true);
    dialog.SetCustomerNO("7007");
    EXPECT_EQ(dialog.GetLocalCSeq(), 5);
    EXPECT_EQ(dialog.GetSentPackets(), 3u);
    EXPECT_EQ(dialog.GetRouteCount(), 2);

    dialog.Reset();
    expectInitial();
    // The lists stay usable after a reset.
    dialog.AddRoute("<sip:p3>");
    EXPECT_EQ(dialog.GetRoute(0), "<sip:p3>");
}

TEST(SipUaDialogState, RouteListsAreReplacedWhole) {
    struct Case {
        std::string_view text;
        std::vector<std::string> entries;
    };
    // A line end closes an entry and does not open another, so "A\r\nB\r\n" still has two. CR LF
    // counts as one line end, while a lone CR or LF is also one. An empty line between entries is
    // kept as an empty entry, so "\r\n" gives one entry and "" gives none.
    const Case cases[] = {
        {"A\r\nB", {"A", "B"}},
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\nB\rC", {"A", "B", "C"}},
        {"A\r\n\r\nB", {"A", "", "B"}},
        {"\r\n", {""}},
        {"", {}},
    };
    // One record serves every row, so entries left over from the row before would show in the
    // count; the last row must bring it from one entry down to none.
    SipUaDialogState dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        dialog.AddRoute(c.text);
        dialog.AddRecordRoute(c.text);
        ASSERT_EQ(dialog.GetRouteCount(), static_cast<std::int32_t>(c.entries.size()));
        std::string recordRoute;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(dialog.GetRoute(static_cast<std::int32_t>(i)), c.entries[i]);
            recordRoute += c.entries[i] + "\r\n";
        }
        // The index just past the end and -1 both give an empty text instead of an error. An empty
        // entry reads the same, so only the count tells the two apart.
        EXPECT_EQ(dialog.GetRoute(static_cast<std::int32_t>(c.entries.size())), "");
        EXPECT_EQ(dialog.GetRoute(-1), "");
        // The text is rebuilt from the entries with CR LF after each one, whatever separated them
        // on the way in: "A\nB\rC" comes back as "A\r\nB\r\nC\r\n".
        EXPECT_EQ(dialog.GetRecordRouteText(), recordRoute);
    }
}

TEST(SipUaDialogState, NewBranchIsAFreshDigestEveryTime) {
    // A frozen clock and unchanged tags and CSeq: the branches still differ.
    platform::ManualClock clock(1'700'000'000'000'000'000, 5'000'000'000);
    // The override lasts as long as this object, so it must stay in scope while branches are made.
    platform::ScopedClockOverride useClock(clock);
    SipUaDialogState dialog;
    dialog.SetLocalTag("tag");
    dialog.SetLocalCSeq(1);
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        dialog.NewBranch();
        const std::string branch = dialog.GetBranch();
        // Seven characters of the fixed prefix that SIP requires of a branch, then 16 lower-case
        // hex digits: 7 + 16 = 23.
        ASSERT_EQ(branch.size(), 23u);
        ASSERT_EQ(branch.substr(0, 7), "z9hG4bK");
        for (char c : branch.substr(7)) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << branch;
        seen.insert(branch);
    }
    // The set drops duplicates, so its size is 500 only if no branch came twice.
    EXPECT_EQ(seen.size(), 500u);
}

TEST(SipUaState, NamesArePaddedTo15) {
    // Four letters and eleven blanks make 15; DISCONNECTING has 13 letters and gets two.
    EXPECT_EQ(SipUaStateText(SipUaState::IDLE), "IDLE           ");
    EXPECT_EQ(SipUaStateText(SipUaState::REGISTING), "REGISTING      ");
    EXPECT_EQ(SipUaStateText(SipUaState::DISCONNECTING), "DISCONNECTING  ");
    // A number without a name gives 15 blanks, so columns built from these texts stay aligned.
    EXPECT_EQ(SipUaStateText(std::uint8_t{14}), "               ");
    EXPECT_EQ(SipUaStateText(std::uint8_t{255}), "               ");
    for (std::uint8_t s = 0; s < 20; ++s) EXPECT_EQ(SipUaStateText(s).size(), 15u);
}

// The console reads while a seat writes and media threads count: every read sees a whole
// old or new text, and no increment is lost.
TEST(SipUaDialogState, ConsoleReadsWhileOtherThreadsWrite) {
    SipUaDialogState dialog;
    const std::string first(200, 'a');   // beyond the small-string buffer: a torn read would show
    // The two texts differ in length as well as in letters, so a length from one with bytes from
    // the other matches neither.
    const std::string second(300, 'b');
    // Values the reader accepts are in place before any thread starts; otherwise its first read
    // could find an empty Call-ID and count as bad.
    dialog.SetCallId(first);
    dialog.SetRemoteRtpIp("10.0.0.2");
    dialog.AddRoute("<sip:c>");
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};

    std::thread seat([&] {
        for (int i = 0; i < 20000; ++i) {
            dialog.SetCallId((i & 1) != 0 ? second : first);
            dialog.SetRemoteRtpIp((i & 1) != 0 ? "10.0.0.200" : "10.0.0.2");
            dialog.AddRoute((i & 1) != 0 ? "<sip:a>\r\n<sip:b>" : "<sip:c>");
        }
        // Set only after the last write, so the console reads during the whole run. Its loop has
        // no other way to end, and the join below would wait forever without this.
        stop = true;
    });
    std::vector<std::thread> media;
    for (int t = 0; t < 3; ++t) {
        media.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                dialog.IncSentPackets();
                dialog.IncReceivedPackets();
            }
        });
    }
    std::thread console([&] {
        while (!stop) {
            const std::string callId = dialog.GetCallId();
            if (callId != first && callId != second) ++badReads;
            // Each field is compared on its own. The seat sets the Call-ID and the address in
            // separate calls, so a snapshot taken between them may rightly pair a new Call-ID with
            // the old address.
            const SipUaDialogSnapshot view = dialog.Snapshot();
            if (view.CallId != first && view.CallId != second) ++badReads;
            if (view.RemoteRtpIp != "10.0.0.2" && view.RemoteRtpIp != "10.0.0.200") ++badReads;
            // The seat switches between one and two entries. A count of 0 or 3 would mean the list
            // was seen while it was being replaced.
            const std::int32_t routes = dialog.GetRouteCount();
            if (routes != 1 && routes != 2) ++badReads;
            (void)dialog.CallIdEquals(first);
        }
    });
    // The threads hold references to locals of this test, so they are joined before it ends, and
    // the totals are read only once all increments are done: 3 threads times 20000 is 60000.
    seat.join();
    for (auto& t : media) t.join();
    console.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(dialog.GetSentPackets(), 60000u);
    EXPECT_EQ(dialog.GetReceivedPackets(), 60000u);
}

TEST(SipUaDialogState, SnapshotAndCallIdCompare) {
    SipUaDialogState dialog;
    dialog.SetCallId("abc@10.0.0.1");
    dialog.SetLocalTag("lt");
    dialog.SetRemoteTag("rt");
    dialog.SetRemoteRtpIp("10.0.0.9");
    dialog.SetRemoteRtpPort(13050);
    dialog.SetCodec(8);
    // One packet sent and two received, so a snapshot that swapped the counters would fail.
    dialog.IncSentPackets();
    dialog.IncReceivedPackets();
    dialog.IncReceivedPackets();
    dialog.SetLastRtpTime(1234);
    dialog.SetCustomerNO("7007");
    const SipUaDialogSnapshot view = dialog.Snapshot();
    EXPECT_EQ(view.CallId, "abc@10.0.0.1");
    EXPECT_EQ(view.LocalTag, "lt");
    EXPECT_EQ(view.RemoteTag, "rt");
    EXPECT_EQ(view.RemoteRtpIp, "10.0.0.9");
    EXPECT_EQ(view.RemoteRtpPort, 13050);
    EXPECT_EQ(view.Codec, 8);
    EXPECT_EQ(view.SentPackets, 1u);
    EXPECT_EQ(view.ReceivedPackets, 2u);
    EXPECT_EQ(view.LastRtpTime, 1234);
    EXPECT_EQ(view.CustomerNO, "7007");
    EXPECT_TRUE(dialog.CallIdEquals("abc@10.0.0.1"));
    EXPECT_FALSE(dialog.CallIdEquals("abc@10.0.0.2"));
}

// A search that reads the slot instead of the dialog sees every change of its Call-ID,
// whoever makes it, and only in the slot it was last given.
TEST(SipUaDialogState, TheCallIdDigestFollowsTheDialogIntoItsSlot) {
    // Called without a record, so a searcher can compute the digest of a wanted Call-ID and
    // compare it with the slots.
    const auto digest = SipUaDialogState::CallIdDigest;
    EXPECT_NE(digest("a@h"), digest("b@h"));
    SipUaDialogState dialog;
    // Both slots start at 77, a value that makes a written 0 visible.
    std::atomic<std::uint64_t> slot{77};
    std::atomic<std::uint64_t> other{77};
    dialog.PublishCallIdDigest(&slot);
    EXPECT_EQ(slot.load(), 0u) << "no Call-ID yet";
    dialog.SetCallId("a@h");
    EXPECT_EQ(slot.load(), digest("a@h"));
    // Reset publishes 0 but keeps the slot attached: the next Call-ID still reaches it.
    dialog.Reset();
    EXPECT_EQ(slot.load(), 0u);
    dialog.SetCallId("b@h");
    EXPECT_EQ(slot.load(), digest("b@h"));
    dialog.SetCallId("");
    EXPECT_EQ(slot.load(), 0u);

    dialog.SetCallId("c@h");
    dialog.PublishCallIdDigest(&other);
    EXPECT_EQ(other.load(), digest("c@h")) << "a new slot gets the Call-ID held now";
    dialog.SetCallId("d@h");
    EXPECT_EQ(other.load(), digest("d@h"));
    EXPECT_EQ(slot.load(), digest("c@h")) << "the old slot is left alone";
    // Null detaches the record. The Reset that follows would otherwise store 0 in the slot, which
    // instead keeps its last digest.
    dialog.PublishCallIdDigest(nullptr);
    dialog.Reset();
    EXPECT_EQ(other.load(), digest("d@h"));
}

}  // namespace
}  // namespace orvanta
