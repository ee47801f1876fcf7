// The live pages, the quick slots and the station monitor without stations: the choice
// of targets by clicks and buttons, the settings in "history.ini", the start's checks,
// the seats' reports, cut-all, the slots' menu and the monitor's icons. Driven through
// the windows by their component names; the ini file and the database are read back
// independently. Starts with stations are the peer tests' (monitor_peer_tests).
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <vector>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/dialogs.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/quick_slots.h"
#include "orvanta/console/station_monitor.h"
#include "orvanta/control/monitor_icons.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/store/station_views.h"

namespace orvanta {
namespace {

// A station needs an ETime that has not passed to count as online, so the tests use this date for
// stations that must stay online and 2000/01/01 for those that must not.
constexpr const char* kFuture = "2099/01/01 00:00:00";

// The helpers keep no state between calls. Widgets are looked up again by component name and the
// ini file is reopened at each read, so an expectation always sees the present state of the form
// and the disk.
class LivePagesTest : public test::MainFormTest {
protected:
    TMainForm& Started() {
        // Events can be taken back only while they are still queued. The removal therefore follows
        // the creation directly, before anything that might run an event loop and deliver the
        // start.
        TMainForm& form = Created();
        // These tests run no seats: the run-time start stays unposted.
        QCoreApplication::removePostedEvents(&form, WM_RUNTIME_START);
        Login("admin", "secret");
        return form;
    }
    // The texts are pasted between single quotes, so neither number nor name may contain one;
    // double quotes and backslashes go through unchanged. UseState is stored as the text "true" or
    // "false", not as a number. An empty name makes the lists fall back to the number.
    void AddStation(const std::string& number, const std::string& name, const std::string& eTime = kFuture,
                    const char* use = "true") {
        Sql("insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName, ETime) values ('" + number +
            "', '', '" + use + "', '" + name + "', '" + eTime + "')");
    }
    // The default "<missing>" tells a key that was never written, or was deleted, from a key
    // written with an empty value.
    std::string History(const char* section, const char* key) {
        return platform::IniFile(folder_ + "history.ini").ReadString(section, key, "<missing>");
    }
    QString Label(const char* name) { return Child<QLabel>(name)->text(); }
    int Image(const char* button) { return Child<QToolButton>(button)->property("image").toInt(); }
    // The ids are sorted because the order of selectedItems() is not something to rely on.
    // Expected lists are therefore written in ascending order, whatever the order of the clicks.
    QStringList Selected(const char* list) {
        QStringList ids;
        for (QListWidgetItem* item : Child<QListWidget>(list)->selectedItems()) ids << item->data(Qt::UserRole).toString();
        ids.sort();
        return ids;
    }
    // Calls the page's two handlers in the order of a real click: the row under the mouse first,
    // then the click that uses it. Row -1 stands for empty space. No mouse event reaches the list,
    // so the selection seen afterwards was set by the page itself.
    void Click(TLiveBroadcastPage& page, int row) {
        page.ListMouseDown(row);
        page.ListClick();
    }
    QColor SlotColour(const char* button) { return Child<QPushButton>(button)->property("Colour").value<QColor>(); }
};

TEST_F(LivePagesTest, TheGroupPageListsTheGroupsAndTheClicksChooseThem) {
    Sql("update GroupInfo set Name = '' where GroupID = '03'");
    AddStation("2001", "Hall");
    AddStation("2002", "");
    // Station 2001 is in both groups. Choosing 01 and 02 thus gives three memberships but only two
    // stations, which is how the count below shows that duplicates are dropped.
    Sql("insert into DeviceGroup values ('01', '2001'), ('02', '2002'), ('02', '2001')");
    TMainForm& form = Started();
    form.ShowSheet("DirectBroadcastSheet");
    TLiveBroadcastPage& page = form.GroupPage();
    auto* groups = Child<QListWidget>("spSkinListView1");
    ASSERT_EQ(groups->count(), 16);
    EXPECT_EQ(groups->item(0)->text(), "Group 01");
    EXPECT_EQ(groups->item(2)->text(), "03") << "a group without a name is listed under its id";

    // Multiple mode: each click adds, a second click takes out; the stations follow.
    Click(page, 1);
    Click(page, 0);
    // The ids keep the order of the clicks: row 1, group 02, came first, so the choice reads
    // "02,01" and the label names the groups in the same order.
    EXPECT_EQ(page.ChosenIds(), "02,01");
    EXPECT_EQ(Label("spSkinStdLabel52"), "Group 02,Group 01");
    EXPECT_EQ(Selected("spSkinListView1"), (QStringList{"01", "02"}));
    EXPECT_EQ(Child<QListWidget>("spSkinListView2")->count(), 2) << "each member station once";
    // Taking out group 02 must not take out 2001 as well, since group 01 still holds it. Only 2002
    // leaves the station list.
    Click(page, 1);
    EXPECT_EQ(page.ChosenIds(), "01");
    EXPECT_EQ(Label("spSkinStdLabel52"), "Group 01");
    EXPECT_EQ(Selected("spSkinListView1"), QStringList{"01"});
    ASSERT_EQ(Child<QListWidget>("spSkinListView2")->count(), 1);
    EXPECT_EQ(Child<QListWidget>("spSkinListView2")->item(0)->text(), "Hall");

    // Single mode empties the choice; each click replaces it, the same click keeps it.
    Child<QToolButton>("RzButton3")->click();
    EXPECT_EQ(page.ChosenIds(), "");
    // Rows 3, 4 and 4 are groups 04, 05 and 05. If single mode toggled as multiple mode does, the
    // last click would leave nothing; "05" shows that it replaces the choice instead.
    Click(page, 3);
    Click(page, 4);
    Click(page, 4);
    EXPECT_EQ(page.ChosenIds(), "05");
    EXPECT_EQ(Selected("spSkinListView1"), QStringList{"05"});
    Click(page, -1);
    EXPECT_EQ(page.ChosenIds(), "") << "a click on empty space chooses nothing";
    EXPECT_EQ(Child<QListWidget>("spSkinListView2")->count(), 0);

    Child<QPushButton>("Button4")->click();
    EXPECT_TRUE(Child<QToolButton>("RzButton4")->isChecked()) << "select all goes back to multiple mode";
    // All 16 groups are chosen, yet the station list holds only 2 entries, because only groups 01
    // and 02 have members.
    EXPECT_EQ(page.ChosenIds().split(',').size(), 16);
    EXPECT_EQ(Child<QListWidget>("spSkinListView2")->count(), 2);
    Child<QPushButton>("Button5")->click();
    EXPECT_EQ(page.ChosenIds(), "");
    EXPECT_EQ(Label("spSkinStdLabel52"), "");
    EXPECT_TRUE(Selected("spSkinListView1").isEmpty());
}

TEST_F(LivePagesTest, TheStationPageListsOnlineStationsAndSelectsTheChosen) {
    AddStation("2001", "Hall");
    AddStation("2002", "");
    // A station is listed only if it is both in use and not expired. 2003 fails by its time and
    // 2004 by its state, so two of the four stations remain.
    AddStation("2003", "Gone", "2000/01/01 00:00:00");
    AddStation("2004", "Off", kFuture, "false");
    TMainForm& form = Started();
    form.ShowSheet("DirectBroadcastDeviceSheet");
    TLiveBroadcastPage& page = form.StationPage();
    auto* stations = Child<QListWidget>("spSkinListView3");
    ASSERT_EQ(stations->count(), 2);
    EXPECT_EQ(stations->item(0)->text(), "Hall");
    EXPECT_EQ(stations->item(1)->text(), "2002") << "listed under its number";

    Click(page, 1);
    Click(page, 0);
    EXPECT_EQ(page.ChosenIds(), "2002,2001");
    EXPECT_EQ(Label("spSkinStdLabel49"), "2002,Hall");
    // A chosen station that goes offline keeps its id but loses its item.
    Sql("update DeviceLists set ETime = '2000/01/01 00:00:00' where CustomerNO = '2002'");
    // The timer's handler is called directly, so the refill does not depend on real time passing.
    // The selection is set again from the chosen ids that still have an item, while the ids
    // themselves are left alone.
    form.ShowDeviceTimerTimer();
    ASSERT_EQ(stations->count(), 1);
    EXPECT_EQ(Selected("spSkinListView3"), QStringList{"2001"});
    EXPECT_EQ(page.ChosenIds(), "2002,2001");
}

TEST_F(LivePagesTest, SettingsAreWrittenKeyByKeyAndReadBackWhenThePageShows) {
    TMainForm& form = Started();
    form.ShowSheet("DirectBroadcastSheet");
    auto* volume = Child<QSlider>("spSkinTrackBar1");
    volume->setValue(20);
    // The value is in the file as soon as the slider moves; there is no separate save step. The
    // section has to be spelled here exactly as the page writes it, as any other spelling would
    // read as "<missing>".
    EXPECT_EQ(History("DircetBroadcast", "Volume"), "20");
    EXPECT_EQ(Child<QRadioButton>("spSkinRadioButton10")->text(), "Setting Vol.(20):");
    EXPECT_EQ(volume->toolTip(), "20");
    Child<QRadioButton>("spSkinRadioButton10")->click();
    // Choosing the set volume is stored as DefaultVolume being off, and the same click frees the
    // volume bar.
    EXPECT_EQ(History("DircetBroadcast", "DefaultVolume"), "0");
    EXPECT_TRUE(volume->isEnabled());
    auto* prompt = Child<QLineEdit>("spSkinEdit9");
    prompt->insert("a");
    EXPECT_EQ(History("DircetBroadcast", "PromptMusic"), "a") << "every typed character";
    prompt->insert("b");
    EXPECT_EQ(History("DircetBroadcast", "PromptMusic"), "ab");
    Child<QCheckBox>("spSkinCheckBox44")->click();
    EXPECT_EQ(History("DircetBroadcast", "PromptBeepTone"), "0");
    EXPECT_EQ(History("DircetBroadcastDevice", "Volume"), "<missing>") << "each page its own section";

    // Only music files come from the picker.
    boxes_.file = "/music/notes.txt";
    // The picker hands back the text file in spite of its filter, so it is the page that must
    // check the extension and leave the field empty.
    form.StationPage().EndDblClick();
    EXPECT_EQ(Child<QLineEdit>("spSkinEdit12")->text(), "");
    EXPECT_EQ(boxes_.questions.back(), "wave files (*.wav);;MP3 files (*.mp3)");
    boxes_.file = "/music/End Tone.MP3";
    // The extension is in capitals and the path has a space: the check ignores case, and the path
    // is stored just as it was picked.
    form.StationPage().EndDblClick();
    EXPECT_EQ(History("DircetBroadcastDevice", "EndMusic"), "/music/End Tone.MP3");

    // Another window's values come back when the page shows.
    platform::IniFile history(folder_ + "history.ini");
    // These writes go past the form, through a second object on the same file. The station page's
    // widgets take the values up when its sheet is shown next, which is why ShowSheet comes after
    // all three.
    history.WriteString("DircetBroadcastDevice", "PromptMusic", "/music/prompt.wav");
    history.WriteInteger("DircetBroadcastDevice", "Volume", 7);
    history.WriteBool("DircetBroadcastDevice", "DefaultVolume", false);
    form.ShowSheet("DirectBroadcastDeviceSheet");
    EXPECT_EQ(Child<QLineEdit>("spSkinEdit21")->text(), "/music/prompt.wav");
    EXPECT_EQ(Child<QSlider>("spSkinTrackBar4")->value(), 7);
    EXPECT_TRUE(Child<QRadioButton>("spSkinRadioButton8")->isChecked());
    EXPECT_EQ(Child<QRadioButton>("spSkinRadioButton8")->text(), "Setting Vol.(7):");
    EXPECT_TRUE(Child<QSlider>("spSkinTrackBar4")->isEnabled());

    // "Default Vol." read back leaves no volume bar to move, on either page.
    history.WriteBool("DircetBroadcastDevice", "DefaultVolume", true);
    history.WriteBool("DircetBroadcast", "DefaultVolume", true);
    // Each page reads its own section when it is shown, so both sheets have to be opened before
    // the two bars are checked.
    form.ShowSheet("DirectBroadcastSheet");
    form.ShowSheet("DirectBroadcastDeviceSheet");
    for (const char* bar : {"spSkinTrackBar4", "spSkinTrackBar1"}) {
        EXPECT_FALSE(Child<QSlider>(bar)->isEnabled()) << bar;
    }
    EXPECT_TRUE(Child<QRadioButton>("spSkinRadioButton7")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>("spSkinRadioButton9")->isChecked());
}

TEST_F(LivePagesTest, WithoutSettingsTheLivePagesStartWithDefaultVolumeAndAFixedBar) {
    Started();
    // No sheet has been shown here, so the locked bars are the result of creating the form and
    // logging in, not of showing a page.
    for (const char* bar : {"spSkinTrackBar1", "spSkinTrackBar4"}) EXPECT_FALSE(Child<QSlider>(bar)->isEnabled()) << bar;
    Child<QRadioButton>("spSkinRadioButton8")->click();
    EXPECT_TRUE(Child<QSlider>("spSkinTrackBar4")->isEnabled());
}

TEST_F(LivePagesTest, AStartWithoutTargetsOrSeatsLeavesThePageIdleWithItsReason) {
    AddStation("2001", "Hall");
    Sql("insert into DeviceGroup values ('01', '2001')");
    TMainForm& form = Started();
    form.ShowSheet("DirectBroadcastSheet");
    // Nothing is chosen yet, so the start ends before it reaches the log; that is why the count of
    // log entries is still 0.
    Child<QToolButton>("spSkinSpeedButton2")->click();
    EXPECT_EQ(boxes_.Last(), "No Objects for broadcasting");
    EXPECT_EQ(Sql("select count(*) from SystemLogs where ContentText = 'Start Broadcasting.'"), "0");

    // A chosen group without an online station is nothing to broadcast to either.
    Click(form.GroupPage(), 2);
    Child<QToolButton>("spSkinSpeedButton2")->click();
    EXPECT_EQ(boxes_.Last(), "No Objects for broadcasting");
    boxes_.shown.clear();

    // No seat runs here: the start is logged, refused and the page is idle again.
    Click(form.GroupPage(), 2);
    Click(form.GroupPage(), 0);
    Child<QToolButton>("spSkinSpeedButton2")->click();
    EXPECT_EQ(boxes_.Last(), "There is not enough resource for broadcasting.");
    EXPECT_EQ(boxes_.shown.back().Kind, MessageKind::Error);
    // The log entry is written after the target check and before the seats are asked, so a start
    // refused for want of a seat still leaves exactly one entry.
    EXPECT_EQ(Sql("select count(*) from SystemLogs where ContentText = 'Start Broadcasting.'"), "1");
    EXPECT_EQ(Image("spSkinSpeedButton2"), 0);
    EXPECT_EQ(Label("spSkinLabel17"), "Push the icon to broadcast.");
    EXPECT_TRUE(Child<QWidget>("spSkinGroupBox21")->isEnabled());
    EXPECT_FALSE(form.Control().Parts().Live.GetGroupBroadcasting());
    EXPECT_EQ(form.GroupPage().ChosenIds(), "01") << "the choice stays";
}

TEST_F(LivePagesTest, TheSeatsReportsMoveThePageAndOnlineIsIgnoredWhileIdle) {
    TMainForm& form = Started();
    form.ShowSheet("DirectBroadcastDeviceSheet");
    // The reports are handed straight to the form's handler, as no seat is there to send them.
    // With no broadcast under way, "online" changes nothing, whereas a failure is still shown to
    // the user.
    form.OnUserMessage(WM_STATION_BROADCAST_ONLINE);
    EXPECT_EQ(Image("spSkinSpeedButton4"), 0) << "nothing runs: the report is ignored";
    EXPECT_EQ(Label("spSkinLabel18"), "");
    form.OnUserMessage(WM_STATION_BROADCAST_FAILED);
    EXPECT_EQ(boxes_.Last(), "Failed to connect");
    form.Control().Parts().Options.SelectLanguage(1);
    form.OnUserMessage(WM_STATION_BROADCAST_OVER);
    EXPECT_EQ(boxes_.Last(), "設備斷線,單點廣播結束");
    // The station sheet is in front while a group report arrives. The report is routed by its
    // message and not by the visible sheet, so it is the group page's label that changes, in the
    // language selected above.
    form.OnUserMessage(WM_GROUP_BROADCAST_FAILED);
    EXPECT_EQ(boxes_.Last(), "無法接通設備,群組廣播失敗");
    EXPECT_EQ(Label("spSkinLabel17"), "請按下麥克風圖示進行廣播");
}

TEST_F(LivePagesTest, CutAllResetsBothPagesAndKeepsOnlyTheChoicesAskedToBeKept) {
    AddStation("2001", "Hall");
    TMainForm& form = Started();
    form.ShowSheet("DirectBroadcastDeviceSheet");
    Click(form.StationPage(), 0);
    form.ShowSheet("DirectBroadcastSheet");
    Click(form.GroupPage(), 0);
    // This box belongs to the group page and decides whether its choice outlives a cut-all. The
    // station page's own box is left as created, so after one click the group choice is gone and
    // the station choice is kept.
    Child<QCheckBox>("spSkinCheckBox28")->setChecked(false);
    Child<QToolButton>("spSkinSpeedButton9")->click();
    EXPECT_EQ(form.GroupPage().ChosenIds(), "");
    EXPECT_EQ(Label("spSkinStdLabel52"), "");
    EXPECT_TRUE(Selected("spSkinListView1").isEmpty());
    EXPECT_EQ(form.StationPage().ChosenIds(), "2001") << "the station page keeps its choice";
    EXPECT_EQ(Label("spSkinStdLabel49"), "Hall");
    EXPECT_EQ(Label("spSkinLabel16"), "Push the icon to broadcast.");
    // -1 means that no quick slot is running.
    EXPECT_EQ(form.QuickSlots().RunningShortCut(), -1);
}

// The main window's own input dialog, answered with keys once its modal loop runs.
TEST_F(LivePagesTest, EscapeInTheRealRenameDialogRenamesNothingAfterAnEarlierName) {
    TMainForm& form = Started();
    TQuickSlots& quick = form.QuickSlots();
    const auto answerWith = [](std::function<void(QDialog&, QLineEdit&)> keys) {
        // The timer has to be set before the dialog opens, because the call that opens it returns
        // only when it closes; the zero timeout then fires inside the dialog's own loop. The keys
        // are captured by value since answerWith has returned by then.
        QTimer::singleShot(0, [keys] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "the dialog is shown modally";
            auto* edit = dialog->findChild<QLineEdit*>("spSkinEdit1");
            ASSERT_NE(edit, nullptr);
            keys(*dialog, *edit);
            // A dialog the keys left open would block the test.
            if (dialog->isVisible()) dialog->done(QDialog::Rejected);
        });
    };
    answerWith([](QDialog&, QLineEdit& edit) {
        // The field starts with the current name, so it is selected first and the typed text
        // replaces it instead of being added to it.
        QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&edit, "Lobby");
        QTest::keyClick(&edit, Qt::Key_Return);
    });
    // PopupOn fixes the slot that the menu commands act on, so it must come before N49Click.
    // ShortCut1 and ShortCut21 are two buttons of one slot: the rename goes in through the first
    // and is read from the second.
    quick.PopupOn(Child<QPushButton>("ShortCut1"));
    quick.N49Click();
    EXPECT_EQ(Child<QPushButton>("ShortCut21")->text(), "Lobby");
    EXPECT_EQ(History("ShortBroadcasting1", "NAME"), "Lobby");

    for (const auto& [cancel, how] : std::vector<std::pair<std::function<void(QDialog&, QLineEdit&)>, const char*>>{
             {[](QDialog&, QLineEdit& edit) { QTest::keyClick(&edit, Qt::Key_Escape); }, "Escape"},
             {[](QDialog& dialog, QLineEdit&) { dialog.close(); }, "the frame's close"},
             {[](QDialog& dialog, QLineEdit& edit) {
                  // A text is already typed when Cancel is pressed, so the test shows that it is
                  // dropped and not merely that an untouched field gives nothing.
                  QTest::keyClicks(&edit, "Gym");
                  dialog.findChild<QPushButton*>("spSkinButton2")->click();
              },
              "Cancel"}}) {
        answerWith(cancel);
        quick.PopupOn(Child<QPushButton>("ShortCut22"));
        quick.N49Click();
        EXPECT_EQ(Child<QPushButton>("ShortCut2")->text(), "ShortBroadcasting2") << how;
        EXPECT_EQ(History("ShortBroadcasting2", "NAME"), "<missing>") << how;
        // The earlier rename ended with "Lobby". If a cancelled dialog left that result standing,
        // slot 2 would be renamed to it.
        EXPECT_EQ(form.InputForm().ResultText, "") << how;
    }
}

TEST_F(LivePagesTest, QuickSlotsAreRenamedMemorisedAndClearedThroughTheirMenu) {
    AddStation("2001", "Hall");
    TMainForm& form = Started();
    TQuickSlots& quick = form.QuickSlots();
    auto* group3 = Child<QPushButton>("ShortCut3");
    auto* station3 = Child<QPushButton>("ShortCut23");
    EXPECT_EQ(station3->text(), "ShortBroadcasting3");
    EXPECT_EQ(SlotColour("ShortCut3"), TQuickSlots::kIdleColour);

    std::vector<QString> asked;
    QString answer = "Lobby";
    // Replacing this function keeps the modal dialog from opening. It captures by reference, so
    // changing answer later changes what the next rename receives.
    quick.AskName = [&](const QString& caption, const QString& prompt, const QString& text, const QString& confirm,
                        const QString& cancel) {
        asked = {caption, prompt, text, confirm, cancel};
        return answer;
    };
    quick.PopupOn(station3);
    quick.N49Click();
    EXPECT_EQ(asked, (std::vector<QString>{"Cahnege Name", "Please Enter a new name", "ShortBroadcasting3", "Save",
                                           "Cancel"}));
    EXPECT_EQ(group3->text(), "Lobby");
    EXPECT_EQ(History("ShortBroadcasting3", "NAME"), "Lobby");
    answer.clear();
    quick.N49Click();
    EXPECT_EQ(group3->text(), "Lobby") << "an empty name changes nothing";
    form.Control().Parts().Options.SelectLanguage(1);
    // Still acts on slot 3 from the last PopupOn. The default name is made in the language of the
    // moment and written as text, so it stays "快播3" after the language is changed again.
    quick.N50Click();
    EXPECT_EQ(station3->text(), "快播3");
    EXPECT_EQ(History("ShortBroadcasting3", "NAME"), "快播3");
    form.Control().Parts().Options.SelectLanguage(2);

    // Memorise: nothing chosen is refused; a chosen station asks first.
    quick.PopupOn(station3);
    quick.N52Click();
    EXPECT_EQ(boxes_.Last(), "No broadcasting data.Please choose a object.");
    EXPECT_EQ(History("ShortBroadcasting3", "TARGET"), "<missing>");
    form.ShowSheet("DirectBroadcastDeviceSheet");
    Click(form.StationPage(), 0);
    boxes_.answer = false;
    quick.N52Click();
    EXPECT_EQ(History("ShortBroadcasting3", "TARGET"), "<missing>") << "Cancel writes nothing";
    boxes_.answer = true;
    quick.N52Click();
    EXPECT_EQ(boxes_.questions.back(), "Data will be Saved,Are you sure?|Orvanta");
    // Type 0 marks the target as stations, since the choice was made on the station page.
    EXPECT_EQ(History("ShortBroadcasting3", "TARGETTYPE"), "0");
    EXPECT_EQ(History("ShortBroadcasting3", "TARGET"), "2001");
    // The list in memory counts from 0 and the ini sections from 1, so index 2 is
    // ShortBroadcasting3. File and list must change together.
    EXPECT_EQ(form.Control().Parts().QuickSlots.GetQuickSlots()[2].Target, "2001");

    quick.N55Click();
    EXPECT_EQ(boxes_.questions.back(), "Existing data will be cleared,Are you sure?|Orvanta");
    // Clearing deletes the two target keys instead of emptying them, and leaves the name alone. In
    // memory an empty slot has the target type -1.
    EXPECT_EQ(History("ShortBroadcasting3", "TARGETTYPE"), "<missing>");
    EXPECT_EQ(History("ShortBroadcasting3", "TARGET"), "<missing>");
    EXPECT_EQ(History("ShortBroadcasting3", "NAME"), "快播3");
    EXPECT_EQ(form.Control().Parts().QuickSlots.GetQuickSlots()[2].TargetType, -1);

    // An empty slot does nothing; a slot of offline stations opens its page and starts nothing.
    boxes_.shown.clear();
    form.ShowSheet("DirectBroadcastSheet");
    group3->click();
    EXPECT_TRUE(boxes_.shown.empty());
    // The slot number counts from 1 here, so 4 belongs to the button ShortCut4. Station 2999 is
    // not in the table and so can never be online.
    form.Control().Parts().QuickSlots.MemoriseQuickSlot(4, 0, "2999");
    Child<QPushButton>("ShortCut4")->click();
    EXPECT_EQ(CurrentPage()->objectName(), "DirectBroadcastDeviceSheet");
    EXPECT_TRUE(boxes_.shown.empty());
    // A slot without an online station must not overwrite the choice already made on the page it
    // opens.
    EXPECT_EQ(form.StationPage().ChosenIds(), "2001");
}

// A name wider than its buttons shows its start and "…", and whole as the tooltip; the
// rename dialog starts from the whole name. A name that fits is shown as it is.
TEST_F(LivePagesTest, ALongSlotNameIsCutAtItsEndWithAnEllipsisAndShownWholeAsTheTooltip) {
    TMainForm& form = Started();
    TQuickSlots& quick = form.QuickSlots();
    const QString name = "全校廣播 All-school paging";
    QString preset;
    quick.AskName = [&](const QString&, const QString&, const QString& text, const QString&, const QString&) {
        preset = text;
        return name;
    };
    quick.PopupOn(quick.Button(0));
    quick.N49Click();
    // Entries 0 and 12 are the two buttons of the first slot. The rename was started from entry 0
    // only, and both have to show the new name.
    for (int entry : {0, 12}) {
        TElidedButton* button = quick.Button(entry);
        const QString shown = button->DisplayedText();
        SCOPED_TRACE(shown.toStdString());
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
        // Rules out a lone ellipsis, which would pass the checks on its end and its width without
        // showing any of the name.
        EXPECT_GT(shown.size(), 1);
        EXPECT_TRUE(name.startsWith(shown.chopped(1))) << "the start of the name, never its end alone";
        EXPECT_LE(button->fontMetrics().horizontalAdvance(shown), button->width());
        EXPECT_EQ(button->toolTip(), name);
        EXPECT_EQ(button->text(), name);
    }
    // The first rename recorded the old name, so it takes a second one to see what the dialog
    // starts from. A preset taken from the shortened text would lose the rest of the name on
    // saving.
    quick.N49Click();
    EXPECT_EQ(preset, name) << "renaming starts from the whole name";

    quick.Button(1)->SetCaption("Hall");
    EXPECT_EQ(quick.Button(1)->DisplayedText(), "Hall");
    EXPECT_EQ(quick.Button(1)->toolTip(), "");
}

TEST_F(LivePagesTest, ANarrowWindowKeepsTheFramesWideAndRefillsTheLists) {
    AddStation("2001", "Hall");
    TMainForm& form = Started();
    form.ShowSheet("DirectBroadcastDeviceSheet");
    // A hidden window gets its resize events only once it is shown, so the form is shown first. At
    // 700 pixels it is narrower than the 868 its frames must keep.
    form.show();
    form.resize(700, 600);
    QCoreApplication::processEvents();
    for (const char* frame : {"spSkinGroupBox16", "spSkinGroupBox20", "spSkinGroupBox17"}) {
        EXPECT_GE(Child<QWidget>(frame)->width(), 868) << frame;
    }
    EXPECT_EQ(Child<QWidget>("spSkinPanel19")->width(), 133);
    form.ShowSheet("DirectBroadcastSheet");
    QCoreApplication::processEvents();
    for (const char* frame : {"spSkinGroupBox7", "spSkinGroupBox21", "spSkinGroupBox8", "spSkinGroupBox9"}) {
        EXPECT_GE(Child<QWidget>(frame)->width(), 868) << frame;
    }
    form.ShowSheet("DirectBroadcastDeviceSheet");
    // The name is changed behind the form and the timer's handler is not called, so it is the
    // resize that has to bring the new name into the list.
    Sql("update DeviceLists set UserName = 'Main Hall'");
    form.resize(1100, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(Child<QListWidget>("spSkinListView3")->item(0)->text(), "Main Hall");
    form.hide();
}

TEST_F(LivePagesTest, TheStationReadsTakeAnyIdAsItStands) {
    AddStation("a\"b", "Quote");
    AddStation("c\\d", "Backslash");
    AddStation("2001", "Plain");
    Sql("insert into DeviceGroup values ('0\"1', 'a\"b'), ('02', '2001')");
    ConfigDatabase database(folder_);
    // The ids must reach the database as plain values. Pasted into the statement, the third one
    // would make the condition true for every row and bring in "Plain"; as a value it matches
    // nothing. The result follows the table, so a"b comes before c\d although it was asked for
    // second.
    const auto chosen = ReadChosenStations(database, {"c\\d", "a\"b", "x') or ('1'='1"}, "2026/01/01 00:00:00");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (std::vector<ListEntry>{{"a\"b", "Quote"}, {"c\\d", "Backslash"}})) << "table order";
    const auto members = ReadGroupStations(database, {"0\"1"}, "2026/01/01 00:00:00");
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(*members, (std::vector<ListEntry>{{"a\"b", "Quote"}}));
    // Empty parts are kept, also after a last comma, so this text gives four ids. An empty text
    // gives none, not one empty id.
    EXPECT_EQ(SplitIds("1,,2,"), (std::vector<std::string>{"1", "", "2", ""}));
    EXPECT_TRUE(SplitIds("").empty());
}

TEST(StationMonitorIcons, TableOfStatesAndLevels) {
    const std::string now = "2026/12/17 10:00:00";
    struct Case {
        const char* Use;
        const char* ETime;
        const char* Sound;
        std::int32_t Icon;
    };
    // The rows sit on both sides of each limit. A station is still online in the very second of
    // its ETime and offline one second later. Sound 200 is still plain online, 201 to 1800 is
    // level 1, 1801 to 3000 level 2, and 3001 level 3.
    const Case cases[] = {
        {"false", "2099/01/01 00:00:00", "", kIconOffline},  {"true", "", "", kIconOffline},
        {"true", "2026/12/17 09:59:59", "", kIconOffline},    {"true", "2026/12/17 10:00:00", "", kIconOnline},
        {"true", "2099/01/01 00:00:00", "-2", kIconOnline},   {"true", "2099/01/01 00:00:00", "-1", kIconDeviceBox},
        {"true", "2099/01/01 00:00:00", "200", kIconOnline},  {"true", "2099/01/01 00:00:00", "201", kIconLevel1},
        {"true", "2099/01/01 00:00:00", "1800", kIconLevel1}, {"true", "2099/01/01 00:00:00", "1801", kIconLevel2},
        {"true", "2099/01/01 00:00:00", "3000", kIconLevel2}, {"true", "2099/01/01 00:00:00", "3001", kIconLevel3},
        {"true", "2099/01/01 00:00:00", "-7", 2},             {"true", "2099/01/01 00:00:00", "loud", 2},
    };
    for (const Case& c : cases) {
        // The last argument is the icon that comes back when the sound fits no case, as with "-7"
        // and "loud".
        EXPECT_EQ(StationMonitorIcon(c.Use, c.ETime, now, c.Sound, 2), c.Icon) << c.Use << " " << c.ETime << " " << c.Sound;
    }
}

TEST_F(LivePagesTest, TheMonitorBoardFollowsTheStationsAndTheirLevels) {
    AddStation("2001", "Hall");
    AddStation("2002", "");
    AddStation("2003", "Off", kFuture, "false");
    TMainForm& form = Started();
    form.ShowSheet("StationMonitorSheet");
    auto* board = Child<QListWidget>("spSkinListView4");
    const auto icons = [board] {
        std::vector<int> shown;
        for (int row = 0; row < board->count(); ++row) shown.push_back(board->item(row)->data(Qt::UserRole + 1).toInt());
        return shown;
    };
    // Unlike the broadcast pages, the board also lists the station that is not in use, with the
    // offline icon.
    ASSERT_EQ(board->count(), 3);
    EXPECT_EQ(board->item(1)->text(), "2002");
    EXPECT_EQ(icons(), (std::vector<int>{kIconOnline, kIconOnline, kIconOffline}));
    EXPECT_TRUE(Child<QWidget>("spSkinGroupBox36")->isEnabled());

    // 2500 lies between 1801 and 3000 and so gives level 2, and -1 gives the device box. The new
    // station 2004 has no sound and stays plain online.
    form.Control().Parts().Sounds.SetDeviceSound("2001", "2500");
    form.Control().Parts().Sounds.SetDeviceSound("2002", "-1");
    Sql("update DeviceLists set UserName = 'Yard' where CustomerNO = '2002'");
    Sql("delete from DeviceLists where CustomerNO = '2003'");
    AddStation("2004", "New");
    // A single refresh has to take in a renamed, a deleted and an added station together. The
    // count stays at 3, so only the texts and icons show that the rows were really brought up to
    // date.
    form.ShowDeviceTimerTimer();
    ASSERT_EQ(board->count(), 3);
    EXPECT_EQ(board->item(1)->text(), "Yard");
    EXPECT_EQ(board->item(2)->text(), "New") << "a new station comes last";
    EXPECT_EQ(icons(), (std::vector<int>{kIconLevel2, kIconDeviceBox, kIconOnline}));

    // Listening follows the selection (no seat has the station: nothing is posted).
    board->item(0)->setSelected(true);
    EXPECT_EQ(form.StationMonitor().MonitorCustomerNO(), "2001");
    EXPECT_EQ(form.Control().Parts().Live.GetMonitorStation(), "2001");
    // Selecting another row moves the listening to that station, and clearing the selection ends
    // it with an empty number.
    board->item(2)->setSelected(true);
    EXPECT_EQ(form.Control().Parts().Live.GetMonitorStation(), "2004");
    board->clearSelection();
    EXPECT_EQ(form.Control().Parts().Live.GetMonitorStation(), "");

    // Another operator sees the board but cannot listen.
    Sql("insert into SysUserInfo values('op1', 'Operator', '" + test::CheapHash("pw1") + "', 1, 'true', '')");
    form.N4Click();
    Login("op1", "pw1");
    form.ShowSheet("StationMonitorSheet");
    EXPECT_FALSE(Child<QWidget>("spSkinGroupBox36")->isEnabled());
}

}  // namespace
}  // namespace orvanta
