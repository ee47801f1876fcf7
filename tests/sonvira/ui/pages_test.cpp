// The pages under the offscreen platform: the playlist page against the HTTP text API,
// the control-panel buttons and the quick lists, the group settings, the status page
// following a speaker's reports, and the list dialogs.
#include "sonvira/ui/ui_fixture.h"

namespace sonvira::ui::test {
namespace {

// "tab-row name" of every playlist of a reply, in the order of their numbers.
std::vector<std::string> PlaylistNames(const std::string& reply) {
    // The map is keyed by the two numbers as integers, so names come out in numeric order:
    // playlist 1-10 follows 1-9, where a sort of the text would put it before 1-2. Should a reply
    // carry the same number twice, the later block replaces the earlier one.
    std::map<std::pair<int, int>, std::string> numbered;
    static const std::regex block("playlist(\\d+)-(\\d+)\\.\\(\r\nname=\"([^\"]*)\"");
    // The iterator walks the reply in place and keeps iterators into it, so the string has to
    // outlive the loop. A default-constructed iterator marks the end, which makes a reply without
    // playlists yield an empty vector.
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), block); it != std::sregex_iterator(); ++it) {
        numbered[{std::stoi((*it)[1].str()), std::stoi((*it)[2].str())}] = (*it)[1].str() + "-" + (*it)[2].str() + " " + (*it)[3].str();
    }
    std::vector<std::string> names;
    for (const auto& [number, name] : numbered) names.push_back(name);
    return names;
}


// The page and the text API share one order: a move on the page shows in the API's
// numbering, and a list the API makes appears on the page in its place.
TEST_F(UiTest, ThePlaylistPageAndTheTextApiShowTheSameOrder) {
    MainWindow& window = Open();
    PlaylistPage& page = *window.Playlists();
    for (const char* name : {"Morning", "Noon", "Evening"}) {
        const int list = page.NewList(0);
        // Ids below 16 are not accepted for a page playlist. The ASSERT leaves the test before a
        // bad id can be used as an index into the list table two lines later.
        ASSERT_GE(list, 16);
        // The lock is taken after NewList has returned and is released at the end of each pass, so
        // it covers only the direct write to the table.
        std::lock_guard lock(Tables().Mutex());
        List(list).Name = utf8_to_wide(name);
    }
    ASSERT_EQ(page.View(0)->Model()->rowCount(), 3);
    // Param gives the list id behind a row. Rows move when lists are sorted or dragged while ids
    // stay with their lists, so the comparison is by id and not by row number.
    EXPECT_EQ(page.CurrentList(), page.View(0)->Model()->Param(2)) << "a new list becomes the current row";
    // The API counts tabs and rows from 1 and the page counts both from 0: View(0), row 0 is
    // playlist 1-1 and row 2 is 1-3.
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Morning", "1-2 Noon", "1-3 Evening"}));

    page.View(0)->FocusRow(0);
    page.Command(4037);  // Move Down
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Noon", "1-2 Morning", "1-3 Evening"}));
    EXPECT_EQ(page.View(0)->Model()->index(0, 1).data().toString(), "Noon");
    EXPECT_EQ(page.View(0)->SelectedRows(), std::vector<int>{1}) << "the selection moves with the list";

    // Dragging the last row to the top goes through the same row model.
    RowModel* model = page.View(0)->Model();
    // mimeData returns an object that the caller owns, and dropMimeData only reads it, hence the
    // unique_ptr. Source row 2 dropped at row 0 means "insert before the first row".
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(2, 0)}));
    model->dropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {});
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Evening", "1-2 Noon", "1-3 Morning"}));
    EXPECT_EQ(model->index(0, 1).data().toString(), "Evening");
    // The drag data describes the row it was made from, so the second drag needs new data for row
    // 0 instead of the old data for row 2.
    dragged.reset(model->mimeData({model->index(0, 0)}));
    // The target row is an insert position counted before the dragged row is taken out. With three
    // rows, 3 means behind the last one: Evening, Noon, Morning becomes Noon, Morning, Evening.
    model->dropMimeData(dragged.get(), Qt::MoveAction, 3, 0, {});
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Noon", "1-2 Morning", "1-3 Evening"}));

    page.View(0)->FocusRow(0);
    page.Command(4036);  // Move Up from row 0: nothing moves
    // The first call for a column sorts upwards and a repeated call for the same column turns the
    // order round, so the two calls here must stay next to each other.
    page.SortColumn(1);  // by name, ascending
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Evening", "1-2 Morning", "1-3 Noon"}));
    page.SortColumn(1);  // descending
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Noon", "1-2 Morning", "1-3 Evening"}));

    // A list made through the API shows on the page in the API's place, and a name set
    // there shows in its row.
    ASSERT_NE(Http("/api/set?new.playlist").find("200 OK"), std::string::npos);
    // The new list lands in the second tab, which was empty until now. The test polls because the
    // page need not have caught up by the time the HTTP reply is read.
    ASSERT_TRUE(WaitFor([&] { return page.View(1)->Model()->rowCount() == 1; }));
    // Playlist 1-2 is View(0), row 1. After the descending sort that is Morning, so Morning is the
    // list that becomes Lunch.
    Http("/api/set?playlist1-2.name=Lunch");
    ASSERT_TRUE(WaitFor([&] { return page.View(0)->Model()->index(1, 1).data().toString() == "Lunch"; }));

    // Deleting on the page takes the row out of the API's numbering too.
    page.View(0)->FocusRow(0);
    // Row 0 is Noon. With it gone the numbering closes up: Lunch moves from 1-2 to 1-1 and Evening
    // from 1-3 to 1-2.
    page.Command(4033);
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")).front(), "1-1 Lunch");

    // The order is what the list file keeps: a new start shows it again.
    window_.reset();
    // The references window, page and model belong to the window just destroyed and must not be
    // used from here on; everything below goes through the new one.
    MainWindow& again = Open();
    ASSERT_EQ(again.Playlists()->View(0)->Model()->rowCount(), 2);
    EXPECT_EQ(again.Playlists()->View(0)->Model()->index(0, 1).data().toString(), "Lunch");
    EXPECT_EQ(again.Playlists()->View(0)->Model()->index(1, 1).data().toString(), "Evening");
}


// What the text API changes reaches the views of the shown page within a second,
// counted from its reply: a playlist's group marks and mode, a group's name and member
// count. The cells are made from the tables when drawn, so what matters is that the
// view is told to draw them again.
TEST_F(UiTest, ThePagesFollowWhatTheTextApiChanges) {
    MainWindow& window = Open();
    PlaylistPage& page = *window.Playlists();
    const int list = page.NewList(0);
    ASSERT_GE(list, 16);
    {
        // Slot 0 is filled by hand so that the last case has a speaker it can name by its id. The
        // lock is dropped before any request is sent.
        std::lock_guard lock(Tables().Mutex());
        SpeakerRecord& speaker = Tables().Speaker(0);
        speaker.Used = true;
        speaker.Zid.Assign("SPK001");
    }
    window.Tabs()->setCurrentIndex(3);
    Settle();
    RowModel& groups = *window.findChild<ListBox*>("LvPLstGroup")->Model();
    RowModel& lists = *page.View(0)->Model();
    // QIcon has no equality operator. Copies of one icon share their cache key, so comparing keys
    // tells whether a cell draws the very image that RowImage hands out.
    auto image = [&](int row) { return groups.index(row, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(); };
    // The cases build on each other and their order matters: the delete can only be seen as a
    // change because the add before it has set the mark. Group 3 in a request is row 2 of the
    // group list, since the API counts from 1.
    const struct {
        const char* Set;
        RowModel& Model;
        int Row;
        int Column;
        std::function<bool()> Shown;
    } cases[] = {
        {"playlist1-1.add.group=3", groups, 2, 0, [&] { return image(2) == RowImage(1).cacheKey(); }},
        {"playlist1-1.del.group=3", groups, 2, 0, [&] { return image(2) == RowImage(0).cacheKey(); }},
        {"playlist1-1.mode=SRN", lists, 0, 6, [&] { return lists.index(0, 6).data().toString() == "SRN"; }},
        {"group3.name=Hall", groups, 2, 1, [&] { return groups.index(2, 1).data().toString() == "Hall"; }},
        {"group3.add.sid=SPK001", groups, 2, 2, [&] { return groups.index(2, 2).data().toString() == "1"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Set);
        // The cell must not show the wanted value yet; otherwise the wait below could succeed
        // without the request having changed anything.
        ASSERT_FALSE(c.Shown());
        // The flag is declared before the listener, so it is destroyed after it. The connections
        // use the listener as their context and end with it in each pass, so no later signal can
        // write to a flag that is gone.
        bool told = false;
        QObject listener;
        QObject::connect(&c.Model, &QAbstractItemModel::dataChanged, &listener, [&](const QModelIndex& from, const QModelIndex& to) {
            // dataChanged reports a rectangle of cells, and it counts when the watched cell lies
            // inside it. For the mode case, row 0 and column 6, a signal for row 0, columns 0 to 8
            // would count and one for row 1 would not. Once set, the flag stays set through later
            // signals for other cells.
            told = told || (from.row() <= c.Row && c.Row <= to.row() && from.column() <= c.Column && c.Column <= to.column());
        });
        // A reset makes a view read all its cells again, so it is accepted as well as a signal for
        // the one cell.
        QObject::connect(&c.Model, &QAbstractItemModel::modelReset, &listener, [&] { told = true; });
        ASSERT_NE(Http(std::string("/api/set?") + c.Set).find("200 OK"), std::string::npos);
        const auto replied = std::chrono::steady_clock::now();
        // Both conditions are needed. Shown reads the model directly and can turn true while the
        // view still displays the old cell; the signal alone does not prove that the value is
        // right.
        EXPECT_TRUE(WaitFor([&] { return told && c.Shown(); }, 1000)) << "told " << told << ", shown " << c.Shown();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - replied).count();
        std::printf("[ figures  ] %s: the view told %lld ms after the reply\n", c.Set, static_cast<long long>(ms));
    }
}


// Button k stands for row k of the quick list page. The first press enables that list and blocks
// the other buttons, and a second press stops it and frees them. The test follows this through the
// button state, the row's image and the table's Enable flag, then covers live input, reordering
// and the limit of 16 lists.
TEST_F(UiTest, QuickListButtonsStartOneListAtATime) {
    MainWindow& window = Open();
    QuickListPage& quick = *window.Quick();
    ControlPanel& panel = *window.Panel();
    std::vector<int> lists;
    for (const char* name : {"Bell", "Drill", "Voice"}) {
        lists.push_back(quick.NewList());
        std::lock_guard lock(Tables().Mutex());
        List(lists.back()).Name = utf8_to_wide(name);
    }
    // The names were written straight into the tables, so the panel is told to read its captions
    // again before they are checked.
    panel.RefreshAll();
    EXPECT_EQ(panel.Button(1)->text(), "Drill");
    EXPECT_TRUE(panel.Button(1)->isEnabled());
    // Three lists exist, for buttons 0 to 2. The remaining thirteen have no list behind them and
    // must stay disabled.
    for (int k = 3; k < 16; ++k) {
        EXPECT_EQ(panel.Button(k)->text(), "(undefine)");
        EXPECT_FALSE(panel.Button(k)->isEnabled());
    }
    EXPECT_EQ(List(lists[0]).PlayMode, 6) << "a new quick list is a voice button";

    panel.Button(1)->click();
    EXPECT_TRUE(List(lists[1]).Enable);
    EXPECT_EQ(quick.View()->Model()->index(1, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(), RowImage(1).cacheKey());
    EXPECT_FALSE(panel.Button(0)->isEnabled());
    EXPECT_FALSE(panel.Button(2)->isEnabled());
    panel.Button(1)->click();
    EXPECT_FALSE(List(lists[1]).Enable);
    EXPECT_TRUE(panel.Button(0)->isEnabled());
    EXPECT_TRUE(panel.Button(2)->isEnabled());

    // The voice part of a voice-button list: a press ends the live input only.
    panel.Button(2)->click();
    {
        std::lock_guard lock(Tables().Mutex());
        List(lists[2]).Player.LiveInput = true;
    }
    // With LiveInput set, this press clears only that flag and leaves the list enabled. The next
    // press finds no live input and stops the list, so stopping takes two presses here and not
    // one.
    panel.Button(2)->click();
    EXPECT_TRUE(List(lists[2]).Enable);
    EXPECT_FALSE(List(lists[2]).Player.LiveInput);
    panel.Button(2)->click();
    EXPECT_FALSE(List(lists[2]).Enable);

    // Moving row 2 up exchanges the lists of buttons 1 and 2.
    quick.View()->FocusRow(1);
    // Only the order changes, not the ids: row 0 now holds the id that was created second, and the
    // button captions follow the rows.
    quick.Command(4036);
    EXPECT_EQ(panel.Button(0)->text(), "Drill");
    EXPECT_EQ(panel.Button(1)->text(), "Bell");
    EXPECT_EQ(quick.ListAt(0), lists[1]);

    // The 17th new quick list is refused.
    for (int i = 3; i < 16; ++i) ASSERT_GE(quick.NewList(), 0);
    // Three lists from the start and thirteen from the loop fill all 16 rows. The refused call
    // returns -1 and must leave the row count as it was.
    EXPECT_EQ(quick.NewList(), -1);
    EXPECT_EQ(quick.View()->Model()->rowCount(), 16);
}


// A quick list that ends by itself gives the panel back, as a second press would: the
// end of the voice-button sequence, the end of a List Once list, a list with nothing
// left to play. The engine's scheduler and song loader end them.
TEST_F(UiTest, AQuickListThatEndsByItselfEnablesTheOtherButtonsAgain) {
    MainWindow& window = Open();
    QuickListPage& quick = *window.Quick();
    ControlPanel& panel = *window.Panel();
    std::vector<int> lists;
    for (int i = 0; i < 3; ++i) lists.push_back(quick.NewList());
    ASSERT_GE(lists.back(), 0);
    const int list = lists[1];
    // Enable is read under the table lock because in this test the engine, and not only the
    // button, may clear it at any time.
    auto enabled = [&] {
        std::lock_guard lock(Tables().Mutex());
        return List(list).Enable;
    };
    // No song is added to these lists, so modes 0 and 2 have nothing to play and end without a
    // second press. Mode 6 stops at its live part and waits there, which is why it gets its own
    // branch below.
    const struct {
        const char* Name;
        int Mode;
    } cases[] = {{"voice button without cue songs", 6}, {"list once, at its end", 0}, {"list loop without a playable song", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            std::lock_guard lock(Tables().Mutex());
            List(list).PlayMode = c.Mode;
            List(list).CueSound = false;
        }
        panel.Button(1)->click();
        ASSERT_TRUE(enabled());
        EXPECT_FALSE(panel.Button(0)->isEnabled());
        EXPECT_FALSE(panel.Button(2)->isEnabled());
        if (c.Mode == 6) {
            // The lock is taken anew inside each poll. Held across the whole wait, it would keep
            // the engine from ever setting the flag.
            ASSERT_TRUE(WaitFor([&] {
                std::lock_guard lock(Tables().Mutex());
                return List(list).Player.LiveInput;
            }));
            Settle();
            EXPECT_FALSE(panel.Button(0)->isEnabled()) << "the live part still holds the panel";
            panel.Button(1)->click();  // ends the live part; the sequence then ends by itself
            EXPECT_TRUE(enabled());
        }
        // Here the other buttons come back without a press that stops the list. The longer limit
        // of 10 seconds leaves the engine time to bring the list to its end.
        ASSERT_TRUE(WaitFor([&] { return panel.Button(0)->isEnabled() && panel.Button(2)->isEnabled(); }, 10000));
        EXPECT_FALSE(enabled());
        EXPECT_TRUE(panel.Button(1)->isEnabled());
        EXPECT_EQ(quick.View()->Model()->index(1, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(), RowImage(0).cacheKey());
        // Giving the panel back must free only the buttons with a list; enabling all sixteen would
        // pass the checks above and fail here.
        for (int k = 3; k < 16; ++k) EXPECT_FALSE(panel.Button(k)->isEnabled()) << "button " << k + 1 << " has no list";
    }
}


// The dialog writes its changes as they are made, so Cancel closes it without taking them back.
// The test moves a speaker into a group and renames the group, presses Cancel, and then looks for
// both changes in the tables, in the page's member count and in the group file.
TEST_F(UiTest, GroupSettingsKeepNameAndMembersAlsoOnCancel) {
    MainWindow& window = Open();
    fill_sample_tables(window);
    GroupsPage& groups = *window.Groups();
    auto* list = groups.findChild<QTreeView*>("Grouplist");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "01");
    EXPECT_EQ(list->model()->index(5, 2).data().toString(), "") << "no members: an empty cell";
    EXPECT_EQ(groups.Select(4), 0);
    // Column 3 marks the selected group, so the marker has to appear in row 4 and be absent from
    // row 0.
    EXPECT_EQ(list->model()->index(4, 3).data().toString(), ">>>");
    EXPECT_EQ(list->model()->index(0, 3).data().toString(), "");

    // The page hands the finished dialog to this hook instead of running it itself. The test can
    // therefore work the controls directly, with no modal loop waiting for a user. The cast relies
    // on OpenSetting passing a GroupSettingDialog.
    groups.RunDialog = [](QDialog& dialog) {
        auto& setting = static_cast<GroupSettingDialog&>(dialog);
        EXPECT_EQ(dialog.findChild<QLabel*>("Label352")->text(), "Group (05) :");
        // Speaker 2 has no voice: it is in neither list.
        EXPECT_EQ(setting.Used()->Model()->rowCount() + setting.Free()->Model()->rowCount(), 4);
        setting.Free()->FocusRow(0);
        dialog.findChild<QPushButton*>("MoveLeft")->click();
        dialog.findChild<QLineEdit*>("GroupName")->setText("Stage");
        dialog.findChild<QPushButton*>("Cancel")->click();
        return dialog.result();
    };
    groups.OpenSetting(4);
    EXPECT_EQ(wide_to_utf8(Tables().Group(4).Name), "Stage");
    // Each group is one bit of the speaker's mask, numbered from 0: group index 4 is 1 << 4 = 16.
    // The other bits are masked out because the speaker may belong to more groups.
    EXPECT_EQ(Tables().Speaker(0).GroupMask & (1u << 4), 1u << 4);
    EXPECT_EQ(list->model()->index(4, 2).data().toString(), "1");
    // The file's section carries the index from 0, group_0004, while the dialog's label counts
    // from 1 and shows the same group as 05.
    const auto file = ReadIni(window.Server().Paths().GroupFile);
    EXPECT_EQ(file.at("group_0004").at("group_name"), "Stage");
}


// A speaker's status report over SIP shows in its row; a playing speaker's row shows the
// seconds without RTP that the engine counts.
TEST_F(UiTest, TheStatusPageFollowsASpeakersReports) {
    MainWindow& window = Open();
    StatusPage& status = *window.Status();
    const std::string body = "[PMUZ]zID=ABCDE;tExpires=60;zName=Hall;bFree=0;\r\n";
    const std::string message = "MESSAGE sip:server@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-ui1;rport\r\n"
                                "From: <sip:spk1@127.0.0.1:5070>;tag=m1\r\nTo: <sip:server@127.0.0.1>\r\nCall-ID: m1@ui\r\n"
                                "CSeq: 1 MESSAGE\r\nContact: <sip:spk1@127.0.0.1:5070>\r\nUser-Agent: Speaker/1\r\n"
                                "Content-Type: text/plain\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // One datagram is sent and the socket is closed at once. Any SIP answer goes unread, since the
    // test looks only at what the page makes of the report.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is asked from the running server, so the test does not depend on a fixed number.
    to.sin_port = htons(window.Server().SipPort());
    ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    QAbstractItemModel* model = status.List()->model();
    ASSERT_TRUE(WaitFor([&] { return model->rowCount() == 1; }));
    // The row and its texts are waited for separately, because the row may appear before the id
    // from the report is filled in.
    ASSERT_TRUE(WaitFor([&] { return model->index(0, 2).data().toString() == "ABCDE"; }));
    EXPECT_EQ(model->index(0, 1).data().toString(), "Hall");
    EXPECT_EQ(model->index(0, 6).data().toString(), "-") << "alive, not free, not playing";
    EXPECT_FALSE(model->index(0, 9).data().toString().isEmpty()) << "the registration's end";
    EXPECT_TRUE(WaitFor([&] { return window.StatusPart(1)->text() == "VD: 1/256"; }, 3000));

    // The speaker's index in the tables is taken from the row's Param, as a row number need not
    // equal that index.
    const int speaker = status.List()->Model()->Param(0);
    {
        // No real call is set up. The three fields a call would fill are written by hand, with the
        // address in network byte order and the port as a plain number.
        std::lock_guard lock(Tables().Mutex());
        SpeakerRecord& s = Tables().Speaker(speaker);
        s.Call.Playing = true;
        s.Call.MissedRtp = 9;
        s.RtpAddress = Ipv4Address{htonl(INADDR_LOOPBACK), 4002};
    }
    // Writing to the tables does not redraw anything by itself, so the view is told afterwards,
    // with the lock already released.
    window.View().RefreshPlaylistMarker();
    Settle();
    EXPECT_EQ(model->index(0, 6).data().toString(), "on");
    EXPECT_EQ(model->index(0, 7).data().toString(), "127.0.0.1:4002");
    EXPECT_EQ(model->index(0, 8).data().toString(), "9");
    EXPECT_EQ(model->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(230, 0, 0));

    // A click on the first column disables the speaker; Delete Selected drops its row and
    // the device file written at shutdown.
    status.List()->Clicked(0, 0);
    EXPECT_FALSE(Tables().Speaker(speaker).Enable);
    status.List()->FocusRow(0);
    status.Command(4016);
    EXPECT_EQ(model->rowCount(), 0);
}


TEST_F(UiTest, SpeakerVolumeIsCappedAndTheWebPageOpensTheSpeakersAddress) {
    MainWindow& window = Open(0, "[Browser]\nExeFile=\nWebPage=setup.htm\n");
    fill_sample_tables(window);
    StatusPage& status = *window.Status();
    {
        std::lock_guard lock(Tables().Mutex());
        Tables().Speaker(0).SpeakerVolume = 80;
    }
    QAbstractItemModel* model = status.List()->model();
    // Reading the cell comes first on purpose: the stored 80 is shown as 64, and the next check
    // expects the table to hold 64 too and not just a capped text.
    EXPECT_EQ(model->index(0, 3).data().toString(), "64");
    EXPECT_EQ(Tables().Speaker(0).SpeakerVolume, 64);
    EXPECT_EQ(model->index(1, 3).data().toString(), "yes");
    EXPECT_EQ(model->index(2, 3).data().toString(), "-");
    status.List()->FocusRow(1);
    status.Command(4014);
    // The page to open is put together from the address of the speaker in the focused row and the
    // WebPage setting given to Open above.
    EXPECT_EQ(desktop_.pages, std::vector<std::string>{"|http://127.0.0.11/setup.htm"});
}


TEST_F(UiTest, TheStatusListSortsByAColumnUpAndDown) {
    MainWindow& window = Open();
    fill_sample_tables(window);
    StatusPage& status = *window.Status();
    {
        std::lock_guard lock(Tables().Mutex());
        Tables().Speaker(0).Zid.Assign("M");
        Tables().Speaker(1).Zid.Assign("a");
        Tables().Speaker(2).Zid.Assign("Z");
    }
    auto column = [&](int c) {
        std::vector<std::string> out;
        for (int r = 0; r < 3; ++r) out.push_back(status.List()->model()->index(r, c).data().toString().toStdString());
        return out;
    };
    status.Sort(2);
    // Case is ignored: by character code "M" (77) would come before "a" (97). The five ids sort as
    // a, M, SPK004, SPK005, Z, and the helper reads the first three rows. Turned round, the same
    // three rows hold Z, SPK005, SPK004.
    EXPECT_EQ(column(2), (std::vector<std::string>{"a", "M", "SPK004"}));
    status.Sort(2);
    EXPECT_EQ(column(2), (std::vector<std::string>{"Z", "SPK005", "SPK004"}));
}


TEST_F(UiTest, PlaylistDialogsCheckDatesAndModes) {
    MainWindow& window = Open();
    PlaylistPage& page = *window.Playlists();
    page.SelectTab(2);
    const int list = page.NewList(2);
    EXPECT_EQ(List(list).TabPage, 2);
    // The default name counts from 1 while the id counts from 0, so list 16 would be called
    // "(new-17)".
    EXPECT_EQ(wide_to_utf8(List(list).Name), "(new-" + std::to_string(list + 1) + ")");
    EXPECT_EQ(List(list).PlayMode, 2);
    EXPECT_FALSE(List(list).Enable);
    {
        std::lock_guard lock(Tables().Mutex());
        // Mode 1 and Enable differ from the defaults, so the checks below can tell "nothing
        // stored" from a fresh list and can see Enable being cleared.
        List(list).PlayMode = 1;
        List(list).Enable = true;
    }
    {
        PlaylistSettingDialog dialog(&window, window.Context(), list, false);
        dialog.findChild<QCheckBox*>("DateStart514")->setChecked(true);
        dialog.findChild<QCheckBox*>("DateEnd516")->setChecked(true);
        dialog.findChild<QDateEdit*>("StartDate513")->setDate(QDate(2026, 5, 2));
        dialog.findChild<QDateEdit*>("EndDate515")->setDate(QDate(2026, 5, 1));
        dialog.findChild<QComboBox*>("Mode523")->setCurrentIndex(6);
        // The dates are checked before anything is written. Mode 6 is already chosen in the
        // dialog, yet the refused Ok leaves mode 1 in the table. Equal dates are accepted further
        // down, which makes a list for a single day possible.
        EXPECT_FALSE(dialog.Ok());
        EXPECT_EQ(boxes_.shown.back(), "Error: End date < Start date, error !!");
        EXPECT_EQ(List(list).PlayMode, 1) << "nothing stored";
        dialog.findChild<QDateEdit*>("EndDate515")->setDate(QDate(2026, 5, 2));
        EXPECT_TRUE(dialog.Ok());
    }
    EXPECT_EQ(List(list).PlayMode, 6);
    EXPECT_FALSE(List(list).Enable) << "a change to BTN clears enable";
    {
        PlaylistSettingDialog dialog(&window, window.Context(), list, true);
        EXPECT_FALSE(dialog.findChild<QComboBox*>("Mode523")->isEnabled()) << "a voice-button quick list keeps its mode";
    }
    // Date Setting skips lists in modes LOO and BTN.
    const int other = page.NewList(2);
    // By now the first list is in mode 6 and the other still in its default mode 2. Only the other
    // one takes the 2030 date; the first keeps the 2026 date from its own dialog.
    DateSettingDialog dates(&window, window.Context(), {list, other});
    dates.findChild<QCheckBox*>("DateStart514")->setChecked(true);
    dates.findChild<QCheckBox*>("DateEnd516")->setChecked(false);
    dates.findChild<QDateEdit*>("StartDate513")->setDate(QDate(2030, 1, 2));
    EXPECT_TRUE(dates.Ok());
    EXPECT_EQ(List(other).StartDate.Year, 2030);
    EXPECT_EQ(List(list).StartDate.Year, 2026);

    // "test this song" on a song whose file is not there opens only the song's folder.
    {
        std::lock_guard lock(Tables().Mutex());
        Tables().SongAppend(List(other), u"/srv/music/a.wav", true, 0);
    }
    page.View(2)->FocusRow(1);
    // The song was appended directly to the table, so the song view has to be refreshed before its
    // row 0 can take the focus.
    page.Songs().Refresh();
    page.Songs().Box()->FocusRow(0);
    page.Songs().Command(4041);
    EXPECT_EQ(desktop_.folders, std::vector<std::string>{"/srv/music"});
}


// The repeat count is one field: its arrows step within 1..999, it takes only digits,
// and an empty field stores 0.
TEST_F(UiTest, TheRepeatCountIsOneFieldWithArrows) {
    MainWindow& window = Open();
    const int list = window.Playlists()->NewList(0);
    {
        std::lock_guard lock(Tables().Mutex());
        List(list).PlayMode = 1;
        List(list).Repeat.Enable = true;
        // Starting at 998, the first step reaches 999 and the second has to be swallowed by the
        // upper limit.
        List(list).Repeat.Count = 998;
    }
    PlaylistSettingDialog dialog(&window, window.Context(), list, false);
    auto* box = dialog.findChild<QGroupBox*>("RepeatList524");
    ASSERT_NE(box, nullptr);
    // The search is limited to direct children because a spin box has a line edit of its own
    // inside, which a recursive search would find.
    EXPECT_TRUE(box->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly).empty()) << "no edit beside the field";
    auto* count = box->findChild<RepeatCountBox*>("Count526");
    ASSERT_NE(count, nullptr);
    // Date and time editors are spin boxes too in Qt, so the two wait pickers are counted together
    // with the repeat count.
    EXPECT_EQ(box->findChildren<QAbstractSpinBox*>().size(), 3u) << "the count and the two wait pickers";
    EXPECT_TRUE(count->isEnabled());
    EXPECT_EQ(count->text(), "998");
    count->stepUp();
    count->stepUp();
    EXPECT_EQ(count->text(), "999") << "the arrows stop at 999";
    count->SetCount(2);
    count->stepDown();
    count->stepDown();
    EXPECT_EQ(count->text(), "1") << "and at 1";
    auto key = [&](Qt::Key k, const QString& text) {
        // The event is delivered straight to the field and handled before sendEvent returns, so
        // neither keyboard focus nor a wait is needed.
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(count, &press);
    };
    // End puts the cursor behind the "1" left by the arrows. The 2 then makes "12", and the letter
    // is dropped.
    key(Qt::Key_End, {});
    key(Qt::Key_2, "2");
    key(Qt::Key_A, "a");
    EXPECT_EQ(count->text(), "12") << "digits only";
    ASSERT_TRUE(dialog.Ok());
    EXPECT_EQ(List(list).Repeat.Count, 12);
    key(Qt::Key_Backspace, {});
    key(Qt::Key_Backspace, {});
    EXPECT_EQ(count->text(), "");
    ASSERT_TRUE(dialog.Ok());
    EXPECT_EQ(List(list).Repeat.Count, 0) << "no number stores 0";
    // Stepping up also has to work from an empty field, where it gives 1, the lowest value the
    // arrows reach.
    count->stepUp();
    EXPECT_EQ(count->text(), "1");
}


// The groups page lists the selected group's members whenever it shows, also for
// speakers that came after the page was built, and follows a speaker's change while
// it is shown.
TEST_F(UiTest, TheGroupsPageListsTheMembersItCounts) {
    MainWindow& window = Open();
    fill_sample_tables(window);  // after the pages: as speakers that register later
    GroupsPage& groups = *window.Groups();
    auto* users = groups.findChild<QTreeView*>("GroupUsers");
    auto* list = groups.findChild<QTreeView*>("Grouplist");
    ASSERT_NE(users, nullptr);
    window.Tabs()->setCurrentWidget(&groups);
    Settle();
    EXPECT_EQ(groups.SelectedGroup(), 0);
    EXPECT_EQ(list->model()->index(0, 2).data().toString(), "3");
    ASSERT_EQ(users->model()->rowCount(), 3);
    EXPECT_EQ(users->model()->index(0, 0).data().toString(), "(301) Hall (SPK001)");
    {
        std::lock_guard lock(Tables().Mutex());
        // Bit 0 is the first group. It is added with |= so that the speaker keeps its other
        // groups.
        Tables().Speaker(4).GroupMask |= 1u;
    }
    // The change is announced by the speaker's index, after the lock is released. Both the member
    // list and the count beside the group's name must follow it.
    window.View().SpeakerRowChanged(4);
    ASSERT_TRUE(WaitFor([&] { return users->model()->rowCount() == 4; }));
    EXPECT_EQ(list->model()->index(0, 2).data().toString(), "4");
}


// A song double-clicked plays next; the playing song's note shows its time.
TEST_F(UiTest, TheSongViewShowsWhatTheLoaderPlays) {
    MainWindow& window = Open();
    fill_sample_tables(window);
    PlaylistPage& page = *window.Playlists();
    page.View(0)->FocusRow(1);
    const int list = page.CurrentList();
    ASSERT_GE(list, 16);
    QAbstractItemModel* songs = page.Songs().Box()->model();
    ASSERT_EQ(songs->rowCount(), 3);
    page.Songs().Box()->DoubleClicked(2, 1);
    EXPECT_EQ(songs->index(2, 2).data().toString(), "taking");
    // The double click sets NextSong, not CurrentSong, and the song ends up enabled so that it can
    // be taken.
    EXPECT_EQ(List(list).NextSong, 2);
    EXPECT_TRUE(List(list).Songs[2].Enable);
    {
        std::lock_guard lock(Tables().Mutex());
        List(list).Player.LoaderByte = true;
        List(list).CurrentSong = 1;
        // The position advances by 16000 for each second played: 16000 * 75 = 1,200,000 gives 75
        // seconds, shown as 1:15.
        List(list).Player.PlayPosition = 16000 * 75;
    }
    // The tick is called by hand, so the test does not have to wait for a timer.
    page.SongStatusTick();
    EXPECT_EQ(songs->index(1, 2).data().toString(), "1:15");
    EXPECT_EQ(songs->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), Bgr(0xC8E6D4));
    {
        std::lock_guard lock(Tables().Mutex());
        // CurrentSong and the position keep their values. Clearing LoaderByte alone must be enough
        // to remove the time from the row.
        List(list).Player.LoaderByte = false;
    }
    page.SongStatusTick();
    EXPECT_EQ(songs->index(1, 2).data().toString(), "");
}



// This test needs no window: it builds the tables directly and calls the function that decides
// about a click. It returns whether the click switched the list, and the list's Enable flag must
// agree with that result.
TEST(ListClick, TogglesOnlyForTheConfiguredClickAndLooOnlyWhenAllowed) {
    WindowView view;
    auto tables = MakeMusicTables(view, platform::DefaultClock());
    tables->ListTableInit();
    tables->ListNew(16, 0);
    // ClickPlaylist 0 lets no click toggle, 1 only a single click and 2 only a double click. A
    // list in mode 0 also needs ClickListOnce, as the last two cases show with the same click.
    const struct {
        int ClickPlaylist;
        bool ClickListOnce;
        int Mode;
        bool DoubleClick;
        bool Toggles;
    } cases[] = {
        {0, true, 2, false, false}, {0, true, 2, true, false},  {1, false, 2, false, true}, {1, false, 2, true, false},
        {2, false, 2, true, true},  {2, false, 2, false, false}, {1, false, 0, false, false}, {1, true, 0, false, true},
    };
    for (const auto& c : cases) {
        tables->Settings().ClickPlaylist = c.ClickPlaylist;
        tables->Settings().ClickListOnce = c.ClickListOnce;
        tables->List(16).PlayMode = c.Mode;
        // Each case starts with the list off. A toggle in an earlier case would otherwise leave it
        // on, and Enable could no longer be compared with the expected result.
        tables->List(16).Enable = false;
        EXPECT_EQ(list_click_toggle(*tables, 16, c.DoubleClick), c.Toggles)
            << c.ClickPlaylist << c.ClickListOnce << c.Mode << c.DoubleClick;
        EXPECT_EQ(tables->List(16).Enable, c.Toggles);
    }
}


TEST_F(UiTest, CueSoundAndCueGainOfTheQuickLists) {
    MainWindow& window = Open();
    QuickListPage& quick = *window.Quick();
    const int first = quick.NewList();
    {
        std::lock_guard lock(Tables().Mutex());
        Tables().SongAppend(List(first), u"/srv/cue/in.wav", true, 0);
        Tables().SongAppend(List(first), u"/srv/cue/out.wav", true, 0);
    }
    // The second list is created after the songs were added to the first, because a new quick list
    // takes its cue songs from the list in row 0 at that moment.
    const int second = quick.NewList();
    EXPECT_EQ(wide_to_utf8(List(second).Songs[0].Path), "/srv/cue/in.wav") << "list 0's cue songs";
    EXPECT_EQ(wide_to_utf8(List(second).Songs[1].Path), "/srv/cue/out.wav");
    quick.View()->FocusRow(1);
    ASSERT_EQ(quick.CurrentList(), second);
    auto* cue = quick.findChild<QCheckBox*>("CueSound454");
    cue->click();
    EXPECT_TRUE(List(second).CueSound);
    // Songs 0 and 1 are the cue songs, and the check box switches both together with the list's
    // own CueSound flag.
    EXPECT_TRUE(List(second).Songs[0].Enable && List(second).Songs[1].Enable);
    cue->click();
    EXPECT_FALSE(List(second).Songs[0].Enable || List(second).Songs[1].Enable);
    QAbstractItemModel* songs = quick.Songs().Box()->model();
    EXPECT_EQ(songs->index(0, 0).data().toString(), QString::fromUtf8("前奏音"));
    EXPECT_EQ(songs->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), Bgr(0x505050)) << "no cue sound: grey";
    // The slider is moved while row 1 is current, yet the value is stored in two lists: the
    // current one and the one in row 0, whose row is also the one that displays it.
    quick.findChild<QSlider*>("CueGain456")->setValue(70);
    EXPECT_EQ(List(second).Player.CueGain.Volume, 70);
    EXPECT_EQ(List(first).Player.CueGain.Volume, 70) << "and the list in row 0";
    EXPECT_EQ(quick.View()->model()->index(0, 3).data().toString(), "70");
    EXPECT_EQ(quick.View()->model()->index(1, 3).data().toString(), "") << "only list 0 shows a cue gain";
}



}  // namespace
}  // namespace sonvira::ui::test
