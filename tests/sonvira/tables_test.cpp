// The speaker, group and list tables: look-ups, allocation, sources, switch triggers,
// calls, song slots, the row order of the pages and the list-view texts.
#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira_fixture.h"

namespace sonvira::test {
namespace {

// Drives the tables directly: a test writes fields of speaker and list records through the
// fixture's references, calls an operation, then checks its result together with the fields it
// left behind. Speakers point at lists by membership, by shared group bits or by list Id, so
// several tests prepare both kinds of record before the call. Posted empties the queue of messages
// for the sending thread, so a later check sees just what came since the one before. The fixture's
// clock reads 2024/03/06 10:00:00.
TEST_F(TablesTest, LookUpsNeverMatchEmptyTextsAndAFullTableAllocatesNothing) {
    Speaker(2).Used = true;  // used, but with an empty zID, URI and user
    // Record 2 holds the same empty texts as these keys, so a plain comparison would return it; an
    // empty key has to be refused first.
    EXPECT_EQ(tables_->DeviceFindByZid(""), nullptr);
    EXPECT_EQ(tables_->DeviceFindByUri(""), nullptr);
    EXPECT_EQ(tables_->DeviceFindByUriUser(""), nullptr);
    Speaker(5).Used = true;
    Speaker(5).Zid = "ABCDE";
    Speaker(9).Used = true;
    Speaker(9).Zid = "ABCDE";
    EXPECT_EQ(tables_->DeviceFindByZid("ABCDE"), &Speaker(5)) << "the lowest index wins";
    EXPECT_EQ(tables_->DeviceFindByZid("abcde"), nullptr) << "case-sensitive";

    EXPECT_EQ(tables_->DeviceAlloc(), &Speaker(0));
    for (SpeakerRecord& s : tables_->Speakers()) s.Used = true;
    EXPECT_EQ(tables_->DeviceAlloc(), nullptr);
    EXPECT_EQ(tables_->DeviceFindOrAddByUri("new@10.0.0.1"), nullptr);
}

TEST_F(TablesTest, AnInviteFromAnUnknownUriTakesTheLowestFreeRecordEnabled) {
    Speaker(0).Used = true;
    SpeakerRecord* s = tables_->DeviceFindOrAddByUri("spk@10.0.0.7:5060");
    ASSERT_EQ(s, &Speaker(1));
    EXPECT_TRUE(s->Used);
    EXPECT_TRUE(s->Enable);
    // The 1 counts the new record. Finding the same URI again must not raise the count or take
    // another record, or repeated invites would use up the table.
    EXPECT_EQ(tables_->Header().EnabledCount, 1);
    EXPECT_EQ(tables_->DeviceFindOrAddByUri("spk@10.0.0.7:5060"), s);
    EXPECT_EQ(tables_->Header().EnabledCount, 1);
}

TEST_F(TablesTest, SourcesInListOrderAndTheLatestActivationIsTheMainSource) {
    SpeakerRecord& s = Speaker(4);
    s.Used = true;
    // Group bits are compared as a mask: the speaker and list 30 have 1 << 3 = 8, list 40 has 16,
    // and 8 & 16 is 0. List 20 is given no group here and qualifies through the membership entry.
    s.GroupMask = 1u << 3;
    s.ListMembership[20] = 1;
    List(20).Active = true;
    List(20).ActivationTime = 1000;
    List(30).Active = true;
    List(30).GroupMask = 1u << 3;
    List(30).ActivationTime = 1000;
    List(40).Active = true;  // another group
    List(40).GroupMask = 1u << 4;
    EXPECT_EQ(tables_->DeviceSelectSources(s), 30) << "equal times: the higher index";
    // Sources holds the qualifying lists by rising index, ended by kNoSource, whatever their
    // activation times. The main source is chosen separately.
    EXPECT_EQ(s.Sources[0], 20);
    EXPECT_EQ(s.Sources[1], 30);
    EXPECT_EQ(s.Sources[2], kNoSource);
    EXPECT_EQ(List(20).SpeakersReached, 1);

    List(20).ActivationTime = 2000;
    EXPECT_EQ(tables_->DeviceSelectSources(s), 20) << "the latest activation";
    List(20).Active = false;
    List(30).Active = false;
    // The return value and MainSource differ once no list qualifies. Code that must know whether a
    // list still feeds the speaker has to use the return value or Sources[0].
    EXPECT_EQ(tables_->DeviceSelectSources(s), kNoSource);
    EXPECT_EQ(s.MainSource, 20) << "no list qualifies: the main source stays";
    EXPECT_EQ(s.Sources[0], kNoSource);
}

// The stored switch state is short and the report says open, so DeviceRegister sees a change and
// enables the list in OpenList. With SwitchExclusive it also disables the list in ShortList;
// without it that list keeps its state.
TEST_F(TablesTest, ASwitchChangeStartsItsListAndWithExclusiveStopsTheOther) {
    for (const bool exclusive : {true, false}) {
        tables_->ListNew(20, 0);
        tables_->ListNew(21, 1);
        List(20).Enable = false;
        List(21).Enable = true;
        SpeakerRecord& s = Speaker(0);
        s.Used = true;
        s.Zid = "SW001";
        s.SwitchPresent = true;
        s.SwitchOpen = false;
        s.SwitchExclusive = exclusive;
        // Read after ListNew, which gives the list its Id; the speaker refers to lists by Id, not
        // by index.
        s.OpenList = List(20).Id;
        s.ShortList = List(21).Id;

        RequestRecord report;
        tables_->DeviceRequestReset(report, Address("10.0.0.5", 5060), "10.0.0.1:6060");
        report.Zid = "SW001";
        report.SwitchPresent = true;
        report.SwitchOpen = true;
        tables_->DeviceRegister(report, s);
        EXPECT_TRUE(s.SwitchOpen);
        EXPECT_TRUE(List(20).Enable);
        EXPECT_EQ(List(21).Enable, !exclusive) << exclusive;
    }
    EXPECT_EQ(view_.Events().back(), "( ) switch open,");

    // Changes held while the lists are not read give them, once applied, what the same
    // changes give at once: each sequence of reports (from "short") both ways.
    for (const bool exclusive : {true, false}) {
        // Keeping only the last report would not do. Without exclusive, open then short leaves
        // both lists enabled, as short turns on list 21 and stops nothing; handling just the short
        // report would leave list 20 off.
        for (const std::vector<bool>& reports : std::vector<std::vector<bool>>{{true}, {true, false}, {true, false, true}}) {
            std::array<bool, 2> enabled{};
            // The immediate pass must run first: it fills enabled, which the held pass compares
            // its own outcome with.
            for (const bool held : {false, true}) {
                List(20).Enable = false;
                List(21).Enable = true;
                SpeakerRecord& s = Speaker(0);
                s.SwitchOpen = false;
                s.SwitchExclusive = exclusive;
                if (held) tables_->HoldSwitchChanges();
                for (const bool open : reports) {
                    RequestRecord report;
                    tables_->DeviceRequestReset(report, Address("10.0.0.5", 5060), "10.0.0.1:6060");
                    report.SwitchPresent = true;
                    report.SwitchOpen = open;
                    tables_->DeviceRegister(report, s);
                }
                if (held) {
                    EXPECT_FALSE(List(20).Enable) << "nothing changes while held";
                    tables_->ApplyHeldSwitchChanges();
                    EXPECT_EQ(List(20).Enable, enabled[0]) << exclusive << " " << reports.size();
                    EXPECT_EQ(List(21).Enable, enabled[1]) << exclusive << " " << reports.size();
                }
                enabled = {List(20).Enable, List(21).Enable};
            }
        }
    }
}

// Just the odd attempts post. The first three starts are attempts 1, 2 and 3 and give two invites;
// the next two are 4 and 5 and give one message. SipReg picks between invite and play message.
TEST_F(TablesTest, CallsStartOnOddAttemptsAndAStopCancelsAnUnansweredInvite) {
    SpeakerRecord& s = Speaker(7);
    s.SipReg = true;
    for (int i = 0; i < 3; ++i) tables_->DeviceStartCall(s);
    std::vector<ThreadMessage> posted = Posted(sender_);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].Id, kSendInvite);
    EXPECT_EQ(posted[0].Param, 7u);
    s.SipReg = false;
    tables_->DeviceStartCall(s);
    tables_->DeviceStartCall(s);
    posted = Posted(sender_);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].Id, kSendPlayMessage);

    tables_->DeviceStopCall(s);
    EXPECT_TRUE(Posted(sender_).empty()) << "neither playing nor invited";
    // Playing is still false, so the invite count alone makes the stop post a BYE. StartAttempts
    // goes back to 0, so the next start is attempt 1 and posts at once.
    s.Call.InviteAttempts = 1;
    tables_->DeviceStopCall(s);
    posted = Posted(sender_);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].Id, kSendBye);
    EXPECT_EQ(s.Call.StartAttempts, 0);
}

// A Call-ID starts with the speaker's index as four hex digits, 002a for 0x2a. The prefix is not
// enough: the first refused text has it but lacks the last digit, and the second has the right
// tail behind another index.
TEST_F(TablesTest, ACallEndsOnlyForTheWholeCallIdOfItsSpeaker) {
    SpeakerRecord& s = Speaker(0x2a);
    s.CallId = "002a-0123456789abcdef01234567";
    s.Call.Playing = true;
    s.Call.ShownPlaying = true;
    s.Call.InviteAttempts = 2;
    EXPECT_EQ(tables_->DeviceCallEnded("002a-0123456789abcdef0123456"), nullptr);
    EXPECT_EQ(tables_->DeviceCallEnded("012a-0123456789abcdef01234567"), nullptr);
    EXPECT_EQ(tables_->DeviceCallEnded(""), nullptr) << "an empty Call-ID matches no speaker";
    EXPECT_EQ(tables_->DeviceCallEnded("002a-0123456789abcdef01234567"), &s);
    EXPECT_FALSE(s.Call.Playing);
    EXPECT_TRUE(s.Call.PlayingChanged);
    EXPECT_FALSE(s.Call.ShownPlaying);
    // With Playing and InviteAttempts cleared, a later DeviceStopCall posts no BYE. CallId is
    // kept, which is why the look-ups below still find the speaker.
    EXPECT_EQ(s.Call.InviteAttempts, 0);

    // The headers after the status line, the first of them too, in any spelling.
    EXPECT_EQ(tables_->DeviceFindByCallId("Call-ID: 002a-0123456789abcdef01234567\r\n"), &s);
    EXPECT_EQ(tables_->DeviceFindByCallId("Via: SIP/2.0/UDP h\r\ni:002a-0123456789abcdef01234567\r\n"), &s);
    EXPECT_EQ(tables_->DeviceFindByCallId("Call-ID: 002a-0123456789abcdef0123456\r\n"), nullptr);
    EXPECT_EQ(tables_->DeviceFindByCallId("Call-ID: \r\n"), nullptr);
}

// CurrentSong and NextSong are slot numbers, so moving songs has to move them too. Compacting
// keeps the order: slots 0, 3 and 7 become 0, 1 and 2, the current song goes from 7 to 2, and
// NextSong becomes 3 although that slot is now empty.
TEST_F(TablesTest, SongSlotsSwapCompactAndAppend) {
    ListRecord& list = List(16);
    tables_->ListNew(16, 0);
    for (const int slot : {0, 3, 7}) {
        list.Songs[static_cast<std::size_t>(slot)].Used = true;
        list.Songs[static_cast<std::size_t>(slot)].Path = u"/music/" + utf8_to_wide(std::to_string(slot)) + u".wav";
    }
    list.CurrentSong = 7;
    EXPECT_TRUE(tables_->SongsCompact(list));
    EXPECT_EQ(list.Songs[0].Path, u"/music/0.wav");
    EXPECT_EQ(list.Songs[1].Path, u"/music/3.wav");
    EXPECT_EQ(list.Songs[2].Path, u"/music/7.wav");
    EXPECT_FALSE(list.Songs[3].Used);
    EXPECT_EQ(list.CurrentSong, 2);
    EXPECT_EQ(list.NextSong, 3);

    list.CurrentSong = 0;
    EXPECT_TRUE(tables_->SongSwap(16, 0, 2));
    EXPECT_EQ(list.Songs[2].Path, u"/music/0.wav");
    EXPECT_EQ(list.CurrentSong, 2);
    EXPECT_EQ(list.NextSong, 3);
    list.PlayMode = static_cast<int>(PlayMode::SongRepeatNext);
    EXPECT_TRUE(tables_->SongSwap(16, 2, 1));
    EXPECT_EQ(list.CurrentSong, 1);
    EXPECT_EQ(list.NextSong, 1) << "Song Repeat stays on the song";
    EXPECT_FALSE(tables_->SongSwap(16, 1, 1));
    // Slots run from 0 to 127, so 128 is one too far, as 256 is for the list number.
    EXPECT_FALSE(tables_->SongSwap(16, 1, 128));
    EXPECT_FALSE(tables_->SongSwap(256, 0, 1));

    EXPECT_EQ(tables_->SongAppend(list, u"/music/x.wav", true, 0), 3);
    // Appending goes behind the last used slot and fills no gaps: slots 4 to 126 are free here,
    // yet with slot 127 in use the result is -1.
    list.Songs[127].Used = true;
    EXPECT_EQ(tables_->SongAppend(list, u"/music/y.wav", true, 0), -1);
    EXPECT_EQ(tables_->SongFolder(list.Songs[3]), u"/music");
}

// ListNew gives list 16 play mode 2 and list 3 mode 6. The name shows the index plus one, so list
// 16 is called 17.
TEST_F(TablesTest, NewListsAndTheVoiceButtonSequence) {
    tables_->ListNew(16, 0);
    EXPECT_EQ(List(16).PlayMode, 2);
    EXPECT_EQ(List(16).Name, u"(new-17)");
    EXPECT_FALSE(List(16).Id.IsNull());
    EXPECT_EQ(tables_->ListFindByUuid(List(16).Id), &List(16));
    EXPECT_EQ(tables_->ListFindByUuid(Uuid{}), nullptr);

    ListRecord& quick = List(3);
    tables_->ListNew(3, 0);
    EXPECT_EQ(quick.PlayMode, 6);
    quick.CueSound = true;
    List(0).Songs[0].Used = true;
    List(0).Songs[0].Path = u"/cue/in.wav";
    List(0).Songs[1].Used = true;
    List(0).Songs[1].Path = u"/cue/out.wav";
    tables_->ApplyGain(List(0).Player.CueGain, 80);
    tables_->ListCopyCue(quick, List(0));
    EXPECT_EQ(quick.Songs[1].Path, u"/cue/out.wav");
    EXPECT_TRUE(quick.Songs[0].Enable);
    EXPECT_EQ(quick.Player.CueGain.Volume, 80);

    quick.Enable = true;
    // True means that a song is to be played. The two false results differ in the list's fields:
    // the first sets LiveInput, the second clears Enable, so a caller has to look there.
    EXPECT_TRUE(tables_->ListVoiceButtonStep(quick));   // cue song 0
    EXPECT_EQ(quick.CurrentSong, 0);
    EXPECT_FALSE(tables_->ListVoiceButtonStep(quick));  // live input
    EXPECT_TRUE(quick.Player.LiveInput);
    EXPECT_TRUE(tables_->ListVoiceButtonStep(quick));   // cue song 1
    EXPECT_EQ(quick.CurrentSong, 1);
    EXPECT_FALSE(tables_->ListVoiceButtonStep(quick));  // done
    EXPECT_FALSE(quick.Enable);
    EXPECT_TRUE(tables_->ListVoiceButtonStep(List(16))) << "any other list asks for its next song";
}

TEST_F(TablesTest, ListViewTexts) {
    ListRecord& list = List(16);
    tables_->ListNew(16, 0);
    list.PlayMode = 0;
    EXPECT_EQ(tables_->ListStartDateText(list), u"-");
    EXPECT_EQ(tables_->ListStartTimeText(list), u"-");
    list.PlayMode = 1;
    EXPECT_EQ(tables_->ListStartDateText(list), u"2024/03/06");
    EXPECT_EQ(tables_->ListStartTimeText(list), u"10:00:00");
    EXPECT_EQ(tables_->ListRepeatText(list), u"");
    list.Repeat.Enable = true;
    list.Repeat.Count = 5;
    list.Repeat.Done = 2;
    EXPECT_EQ(tables_->ListRepeatText(list), u"2/5");
    list.PlayMode = 2;
    EXPECT_EQ(tables_->ListRepeatText(list), u"-");

    tables_->SongElapsedText(list, 59, 0);
    EXPECT_EQ(list.Songs[0].Note, u"0:59");
    // 3725 s is 3600 + 120 + 5, so one hour, two minutes and five seconds; minutes are padded once
    // there is an hour.
    tables_->SongElapsedText(list, 3725, 0);
    EXPECT_EQ(list.Songs[0].Note, u"1:02:05");
    // The countdown runs in fifths of a second: 13 / 5 = 2.6.
    tables_->SongCountdownText(list, 13, 1);
    EXPECT_EQ(list.Songs[1].Note, u"-2.6");
    tables_->SongNoteSet(u"x", 128, list);  // out of range: nothing

    list.CreationTime = FromLocalFileTime(LocalFileTimeNow(clock_));
    EXPECT_EQ(tables_->ListRunLabel(list), u"PL17-2024-0306-100000");
    EXPECT_EQ(tables_->ListRowColour(List(200)), kRowColourUnloaded);
    list.Enable = false;
    EXPECT_EQ(tables_->ListRowColour(list), kRowColourDisabled);
    list.Enable = true;
    EXPECT_EQ(tables_->ListRowColour(list), kRowColourEnabled);
    list.Player.LiveInput = true;
    EXPECT_EQ(tables_->ListRowColour(list), kRowColourLive);
    // A FirstDelay above 0 outranks LiveInput, which is still set.
    list.FirstDelay = 3;
    EXPECT_EQ(tables_->ListRowColour(list), kRowColourEnabled);
    EXPECT_EQ(play_mode_short_name(6), u"BTN");
    EXPECT_EQ(play_mode_short_name(7), u"");
    EXPECT_EQ(tables_->GroupMemberCountText(3), u"");
    Speaker(9).GroupMask = 1u << 3;
    EXPECT_EQ(tables_->GroupMemberCountText(35), u"1") << "the group number is taken modulo 32";
}

TEST_F(TablesTest, RepeatDueTimes) {
    ListRecord& list = List(16);
    tables_->ListNew(16, 0);
    const LocalFileTime now = LocalFileTimeNow(clock_);
    list.PassTime = now;
    list.ActivationTime = now - 100 * kFileTimeSecond;
    list.Repeat.Interval = 30;
    list.Repeat.WaitMode = 0;
    list.Repeat.Period = 5;  // below 10 s: like "Interval"
    tables_->RepeatDueTime(list);
    EXPECT_TRUE(list.Repeat.Waiting);
    EXPECT_EQ(list.Repeat.NextDue, now + 30 * kFileTimeSecond);

    // "Period" in List Loop (Restart): the boundaries from the start time 09:00:00.
    list.PlayMode = 1;
    list.Repeat.Period = 600;
    list.StartTime.Hour = 9;
    list.StartTime.Minute = 0;
    list.StartTime.Seconds = 0;
    // Boundaries lie 600 s apart from 09:00:00, so the sixth is 10:00:00. The pass falls within
    // the same second and still gets it; two seconds later the seventh, 10:10:00, is due.
    tables_->RepeatDueTime(list);
    EXPECT_EQ(FromLocalFileTime(list.Repeat.NextDue).hour, 10);
    EXPECT_EQ(FromLocalFileTime(list.Repeat.NextDue).minute, 0) << "10:00:00 is less than a second before the pass";
    list.PassTime = now + 2 * kFileTimeSecond;
    tables_->RepeatDueTime(list);
    EXPECT_EQ(FromLocalFileTime(list.Repeat.NextDue).minute, 10);

    list.PlayMode = 2;
    // Mode 2 counts from the activation, not from StartTime: 100 s before now plus 600 s is 500 s
    // after now.
    tables_->RepeatDueTime(list);
    EXPECT_EQ(list.Repeat.NextDue, list.ActivationTime + 600 * kFileTimeSecond);
}

TEST_F(TablesTest, PageRowsKeepEachListsTabAndRow) {
    for (const int n : {16, 17, 18}) tables_->ListNew(n, 0);
    List(18).TabPage = 2;
    const ListRows& rows = tables_->Rows();
    for (const int n : {16, 17, 18}) EXPECT_TRUE(tables_->RowAppend(n));
    EXPECT_FALSE(tables_->RowAppend(16)) << "shown once";
    EXPECT_FALSE(tables_->RowAppend(19)) << "not loaded";
    EXPECT_EQ(rows.PlaylistRows(0), (std::vector<int>{16, 17}));
    EXPECT_EQ(List(17).Slot, 1);
    // A move past the top stops at the first row: 1 - 5 becomes 0. Slot is the row within the tab,
    // so list 16 now gets 1.
    EXPECT_TRUE(tables_->RowMove(17, -5));
    EXPECT_EQ(rows.PlaylistRows(0), (std::vector<int>{17, 16}));
    EXPECT_EQ(List(16).Slot, 1);
    EXPECT_TRUE(tables_->RowMoveToTab(17, 2));
    // The order runs tab by tab: 16 from tab 0, then 18 and 17 from tab 2, where the moved list
    // comes last.
    EXPECT_EQ(rows.PlaylistOrder(), (std::vector<int>{16, 18, 17}));
    EXPECT_EQ(List(17).TabPage, 2);
    EXPECT_EQ(List(17).Slot, 1);
    EXPECT_EQ(rows.PlaylistAt(2, 1), 17);
    EXPECT_TRUE(tables_->RowRemove(18));
    EXPECT_EQ(List(17).Slot, 0);
    tables_->ListNew(2, 0);
    EXPECT_TRUE(tables_->RowAppend(2));
    EXPECT_EQ(rows.QuickAt(0), 2);
    EXPECT_EQ(rows.RowOf(2), 0);

    // A new order of a page takes exactly the lists the page shows.
    tables_->ListNew(19, 0);
    List(19).TabPage = 2;
    ASSERT_TRUE(tables_->RowAppend(19));
    EXPECT_FALSE(tables_->RowReorder(2, {19})) << "one missing";
    EXPECT_FALSE(tables_->RowReorder(2, {19, 17, 16})) << "one from another tab";
    EXPECT_FALSE(tables_->RowReorder(8, {})) << "no such tab";
    EXPECT_EQ(rows.PlaylistRows(2), (std::vector<int>{17, 19}));
    EXPECT_TRUE(tables_->RowReorder(2, {19, 17}));
    EXPECT_EQ(rows.PlaylistRows(2), (std::vector<int>{19, 17}));
    EXPECT_EQ(List(17).Slot, 1);
    EXPECT_EQ(List(19).Slot, 0);
    // Page -1 is the quick page, which holds just list 2.
    EXPECT_TRUE(tables_->RowReorder(-1, {2}));
}

TEST(LocalTimeTest, FileTimesRoundTripAndKnowTheirWeekday) {
    const platform::LocalDateTime t = LocalTime(2024, 2, 29, 23, 59, 58, 7);
    const LocalFileTime ft = ToLocalFileTime(t);
    const platform::LocalDateTime back = FromLocalFileTime(ft);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 2);
    EXPECT_EQ(back.day, 29);
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.millisecond, 7);
    EXPECT_EQ(back.weekday, 4) << "a Thursday";
    EXPECT_EQ(ToLocalFileTime(LocalTime(1601, 1, 1)), 0);
    // Days since 1601-01-01, the zero point of file times: 423 years of 365 days make 154395, the
    // leap days up to 2023 add 102, and February 29 is 59 days into its year, 154556 together.
    EXPECT_EQ(DayNumber(t), 154556);
}

}  // namespace
}  // namespace sonvira::test
