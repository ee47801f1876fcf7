// The configuration pages driven through their component names; what they store is read
// back with the sqlite3 shell and from "history.ini".
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QRadioButton>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/group_pages.h"
#include "orvanta/console/pbx_page.h"
#include "orvanta/console/tools_page.h"
#include "orvanta/seat/wave_tool.h"
#include "orvanta/console/station_page.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"

namespace orvanta {
namespace {

// Each test works a configuration page as an operator would: it shows a sheet, finds controls by
// their component names, types and clicks, then compares the last message box with what was
// stored. Rows a page should list go into the database through Sql before Created or LoggedIn
// builds the form. Results are read back from the database, from "history.ini" and from the
// records in memory, so a page that updates just one of them fails. Because sheets reuse names, On
// looks a control up inside its own sheet, while Child serves names looked up without a page. The
// boxes_ member links the steps: it records messages and questions and supplies the answers and
// file names the dialogs return.
class ConfigPagesTest : public test::MainFormTest {
protected:
    bool Enabled(const char* name) { return Child<QWidget>(name)->isEnabled(); }
    // A control of one page (pages reuse component names).
    template <typename T>
    T* On(const char* page, const char* name) {
        // The search starts at the page's own widget, so "spSkinEdit7" on one sheet can't be
        // mistaken for the same name on another.
        T* child = Child<QWidget>(page)->findChild<T*>(name);
        // This has to be an EXPECT: gtest's ASSERT macros return without a value, which doesn't
        // compile in a function that returns a pointer. A wrong name is therefore reported here,
        // with page and control, before the caller uses the null result.
        EXPECT_NE(child, nullptr) << page << "." << name;
        return child;
    }
};

// Follows one edit cycle from locked fields through refused values and a good save to a failed
// write. After each step the stored row and the value in memory are compared separately, because
// the page has to change both or neither.
TEST_F(ConfigPagesTest, TheParameterPageStoresAnAddressAndACheckedPort) {
    TMainForm& form = Created();
    form.ShowSheet("SysParameterSheet");
    auto* address = Child<QComboBox>("spSkinComboBox1");
    EXPECT_EQ(address->currentText(), "127.0.0.1");
    EXPECT_FALSE(Enabled("spSkinComboBox1"));
    EXPECT_FALSE(Enabled("spSkinButton2"));

    Press("spSkinButton1");
    EXPECT_TRUE(Enabled("spSkinNumericEdit1"));
    ASSERT_EQ(address->count(), 2);
    EXPECT_EQ(address->itemText(0), "192.0.2.7");
    EXPECT_EQ(address->currentText(), "127.0.0.1");

    address->setCurrentText("");
    Press("spSkinButton2");
    EXPECT_EQ(boxes_.Last(), "Please enter Local IP.");
    EXPECT_TRUE(Enabled("spSkinButton2")) << "the fields stay editable";

    // A port out of range is refused before anything is written or used.
    for (const char* port : {"0", "65536", "50x", "-5"}) {
        address->setCurrentText("192.0.2.7");
        Type("spSkinNumericEdit1", port);
        Press("spSkinButton2");
        EXPECT_EQ(boxes_.Last(), "Please enter a Local Port from 1 to 65535.") << port;
        EXPECT_EQ(Sql("select LocalIP || ':' || LocalPort from SysParameter"), "127.0.0.1:0") << port;
        EXPECT_EQ(form.Control().Parts().Records.MiscInfo.GetLocalIp(), "127.0.0.1") << port;
    }

    // Last() would still return the refusal of "-5" after a silent save, so silence can be shown
    // only by the number of boxes staying the same.
    const std::size_t shown = boxes_.shown.size();
    Type("spSkinNumericEdit1", "5080");
    Press("spSkinButton2");
    EXPECT_EQ(boxes_.shown.size(), shown) << "a save that succeeds says nothing";
    EXPECT_EQ(Sql("select LocalIP || ':' || LocalPort from SysParameter"), "192.0.2.7:5080");
    EXPECT_EQ(form.Control().Parts().Records.MiscInfo.GetLocalIp(), "192.0.2.7") << "the address is used at once";
    EXPECT_NE(form.Control().Parts().Records.MiscInfo.GetSipPort(), 5080) << "the port waits for the next start";
    EXPECT_FALSE(Enabled("spSkinNumericEdit1"));
    EXPECT_TRUE(Enabled("spSkinButton1"));

    // A failed write changes nothing in memory either.
    Sql("drop table SysParameter; create view SysParameter as select '127.0.0.1' as LocalIP, 1 as LocalPort");
    // The view has the table's name and columns, so the page can still read its values, but SQLite
    // refuses to write to a view without a trigger. That makes this save fail at the write itself,
    // after the checks on the fields have passed.
    Press("spSkinButton1");
    address->setCurrentText("127.0.0.1");
    Press("spSkinButton2");
    // rfind with position 0 matches only at the start of the text, so this tests the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(boxes_.Last().rfind("write data error: ", 0), 0u) << boxes_.Last();
    EXPECT_EQ(form.Control().Parts().Records.MiscInfo.GetLocalIp(), "192.0.2.7");
}

// The refusal here is temporary, unlike the view in the test above: once the lock is gone, the
// same press must succeed with no value typed again.
TEST_F(ConfigPagesTest, AParameterSaveThatAnotherProgramsLockRefusesKeepsTheTypedValuesToConfirmAgain) {
    TMainForm& form = Created();
    form.ShowSheet("SysParameterSheet");
    auto* address = Child<QComboBox>("spSkinComboBox1");
    Press("spSkinButton1");
    address->setCurrentText("192.0.2.7");
    Type("spSkinNumericEdit1", "5080");
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
        // The lock lasts as long as this block, so the checks inside run while it is held, and the
        // second save comes after its release.
        test::ShellLock lock(DbFile(), "BEGIN IMMEDIATE");
        // Without the lock the save would succeed and the checks below would fail for a misleading
        // reason, so the test stops here instead.
        ASSERT_TRUE(lock.Held());
        Press("spSkinButton2");
        EXPECT_EQ(boxes_.Last().rfind("write data error: ", 0), 0u) << boxes_.Last();
        EXPECT_EQ(address->currentText(), "192.0.2.7");
        EXPECT_EQ(Child<QLineEdit>("spSkinNumericEdit1")->text(), "5080");
        EXPECT_TRUE(Enabled("spSkinComboBox1") && Enabled("spSkinNumericEdit1") && Enabled("spSkinButton2") &&
                    Enabled("spSkinButton3"))
            << "still editable and to be confirmed";
        EXPECT_FALSE(Enabled("spSkinButton1")) << "not shown as saved";
        EXPECT_EQ(form.Control().Parts().Records.MiscInfo.GetLocalIp(), "127.0.0.1");
    }
    EXPECT_EQ(Sql("select LocalIP || ':' || LocalPort from SysParameter"), "127.0.0.1:0");
    const std::size_t shown = boxes_.shown.size();
    Press("spSkinButton2");
    EXPECT_EQ(boxes_.shown.size(), shown) << boxes_.Last();
    EXPECT_EQ(Sql("select LocalIP || ':' || LocalPort from SysParameter"), "192.0.2.7:5080");
    EXPECT_FALSE(Enabled("spSkinButton2"));
    EXPECT_TRUE(Enabled("spSkinButton1"));
}

// Runs the same sequence over four account pages: start an edit, type, save against a lock, then
// save again. The last part does the same with a group membership, which is stored by a drop and
// has no save button.
TEST_F(ConfigPagesTest, AccountSavesThatAnotherProgramsLockRefusesKeepTheEditorToSaveAgain) {
    // Station 301 is for the group lists at the end. With the station "Typed" that the loop adds,
    // they start with two available stations.
    Sql("insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName) values ('301', '', 'true', 'A')");
    TMainForm& form = LoggedIn();
    // One row per page. Stored counts rows holding the typed value, so it goes from 0 to 1 whether
    // the page inserts a new row or modifies an existing one.
    const struct {
        const char* Sheet;
        const char* Start;  // Add, or Modify
        const char* Field;
        const char* Save;
        const char* Stored;  // what the saved value reads back as
    } pages[] = {
        {"DeviceListSheet", "spSkinButton12", "spSkinEdit7", "spSkinButton13",
         "select count(*) from DeviceLists where UserName='Typed'"},
        {"ATASheet", "spSkinButton58", "spSkinEdit54", "spSkinButton59",
         "select count(*) from AtaList where UserName='Typed'"},
        {"SysUserInfoSheet", "spSkinButton6", "spSkinEdit2", "spSkinButton7",
         "select count(*) from SysUserInfo where UserID='Typed'"},
        {"PBXInfoSheet", "spSkinButton40", "spSkinEdit27", "spSkinButton36",
         "select count(*) from PBXInfo where ServerIP='Typed'"},
    };
    for (const auto& page : pages) {
        form.ShowSheet(page.Sheet);
        On<QPushButton>(page.Sheet, page.Start)->click();
        On<QLineEdit>(page.Sheet, page.Field)->setText("Typed");
        // The users page gets a password as well as the ID. strcmp is needed because Sheet is a
        // plain C string, where == would compare addresses and not text.
        if (std::strcmp(page.Sheet, "SysUserInfoSheet") == 0) On<QLineEdit>(page.Sheet, "spSkinEdit4")->setText("pw");
        {
            test::ShellLock lock(DbFile(), "BEGIN IMMEDIATE");
            ASSERT_TRUE(lock.Held());
            On<QPushButton>(page.Sheet, page.Save)->click();
        }
        EXPECT_EQ(boxes_.Last().rfind("write data error: ", 0), 0u) << page.Sheet << ": " << boxes_.Last();
        EXPECT_EQ(On<QLineEdit>(page.Sheet, page.Field)->text(), "Typed") << page.Sheet;
        EXPECT_TRUE(On<QLineEdit>(page.Sheet, page.Field)->isEnabled()) << page.Sheet;
        // The start button is disabled while an editor is open. If it were enabled here, the page
        // would have closed the editor as though the refused save had worked.
        EXPECT_FALSE(On<QPushButton>(page.Sheet, page.Start)->isEnabled()) << page.Sheet << ": shown as saved";
        EXPECT_EQ(Sql(page.Stored), "0") << page.Sheet;
        On<QPushButton>(page.Sheet, page.Save)->click();
        // The prefix covers both "Successfully created." and "Successfully modified.", since the
        // pages differ in which of the two they do.
        EXPECT_EQ(boxes_.Last().rfind("Successfully", 0), 0u) << page.Sheet << ": " << boxes_.Last();
        EXPECT_EQ(Sql(page.Stored), "1") << page.Sheet;
    }

    // A membership drag that cannot be stored moves nothing in the lists.
    form.ShowSheet("DeviceGroupSheet");
    auto* groups = form.findChild<TDeviceGroupSheet*>();
    // Qt sends no change signal when the index already is 0, so the page's handler is called
    // directly on the next line and the lists are loaded either way.
    On<QComboBox>("DeviceGroupSheet", "spSkinComboBox3")->setCurrentIndex(0);
    groups->spSkinComboBox3Change();
    ASSERT_EQ(groups->AvailableStations()->count(), 2);
    groups->AvailableStations()->item(0)->setSelected(true);
    {
        test::ShellLock lock(DbFile(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.Held());
        // The target list comes first and the source second: this drops the selected available
        // station into the group.
        groups->ListBoxDragDrop(groups->GroupStations(), groups->AvailableStations());
    }
    EXPECT_EQ(boxes_.Last().rfind("write data error: ", 0), 0u) << boxes_.Last();
    EXPECT_EQ(groups->GroupStations()->count(), 0);
    // The Ids vector runs parallel to the visible items. A refused drop has to leave both as they
    // were, or a later drop would store the wrong station number.
    EXPECT_EQ(groups->AvailableStations()->Ids.size(), 2u);
    // No item is selected again before this drop, so it also shows that the refused one left the
    // selection in place.
    groups->ListBoxDragDrop(groups->GroupStations(), groups->AvailableStations());
    EXPECT_EQ(Sql("select group_concat(CustomerNO) from DeviceGroup where GroupID='01'"), "301");
    EXPECT_EQ(groups->GroupStations()->Ids, std::vector<std::string>{"301"});
}

// The slider has no save button: changing its value is what stores it. The same number must then
// appear in the file, in the options in memory and in the caption.
TEST_F(ConfigPagesTest, TheVolumeControlWritesTheDevicesVolumeToTheFileAndToMemory) {
    TMainForm& form = Created();
    form.ShowSheet("SysParameterSheet");
    auto* devices = Child<QComboBox>("spSkinComboBox4");
    auto* volume = Child<QSlider>("RzTrackBar1");
    ASSERT_EQ(devices->currentText(), "Null Input");
    EXPECT_EQ(volume->value(), 10);
    EXPECT_EQ(Child<QLabel>("spSkinLabel50")->text(), "Volume(10):");

    volume->setValue(15);
    EXPECT_EQ(platform::IniFile(folder_ + "history.ini").ReadInteger("MicrophoneVolume", "Null Input", -1), 15);
    EXPECT_EQ(form.Control().Parts().Options.GetMicrophoneVolume("Null"), 15) << "a shortened name finds the entry";
    EXPECT_EQ(Child<QLabel>("spSkinLabel50")->text(), "Volume(15):");
    // The device index needs the exact name, case included: "null input" gives -1. That is
    // stricter than the volume lookup above, which accepts "Null" for "Null Input".
    EXPECT_EQ(form.Control().Parts().Options.FindCaptureDeviceIndex("Null Input"), 0);
    EXPECT_EQ(form.Control().Parts().Options.FindCaptureDeviceIndex("null input"), -1);

    // Showing the page again shows the stored volume without writing it.
    form.ShowSheet("LoginSheet");
    form.ShowSheet("SysParameterSheet");
    EXPECT_EQ(volume->value(), 15);
}

// Takes one station through refused adds, a successful add, a change and a delete. DeviceEditMode
// is 1 while adding and 2 while modifying, and a refusal must not leave that mode.
TEST_F(ConfigPagesTest, TheStationPageAddsAProtectedStationAndModifiesAndDeletesIt) {
    Sql("insert into AtaList (CustomerNO, CustomerPwd) values ('20007', '')");
    Sql("insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName, Volume) values ('20003', '', 'true', 'Hall', 40)");
    TMainForm& form = Created();
    form.ShowSheet("DeviceListSheet");
    auto edit = [this](const char* name) { return On<QLineEdit>("DeviceListSheet", name); };
    auto press = [this](const char* name) { On<QPushButton>("DeviceListSheet", name)->click(); };
    auto* grid = On<QTableWidget>("DeviceListSheet", "spSkinStringGrid2");
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(edit("spSkinEdit7")->text(), "Hall");
    EXPECT_EQ(On<QSlider>("DeviceListSheet", "spSkinTrackBar7")->value(), 40);

    press("spSkinButton12");
    // The highest number in use is 20007, held by the ATA account, so the next is 20008. Counting
    // the stations alone would give 20004.
    EXPECT_EQ(edit("spSkinEdit5")->text(), "20008") << "one sequence over stations and ATA accounts";
    // The generated password is kept because the refused entries below overwrite the field; it is
    // put back for the duplicate check.
    const QString password = edit("spSkinEdit6")->text();
    EXPECT_EQ(password.size(), 8);
    EXPECT_EQ(edit("spSkinEdit6")->echoMode(), QLineEdit::Password);
    On<QCheckBox>("DeviceListSheet", "ShowPasswordBox")->setChecked(true);
    EXPECT_EQ(edit("spSkinEdit6")->echoMode(), QLineEdit::Normal);

    // The account checks, then the number already held by an ATA account.
    const struct {
        const char* Id;
        const char* Password;
        const char* Message;
    } refused[] = {{"", "x", "Login ID is empty."},
                   {"12a", "", "Only numbers are allowed in the Login ID. "},
                   {"05", "x", "The Login ID should not same with the Group ID.Please give at least three numbers."},
                   {"205", "", "Password is empty."}};
    // The rows also fix the order of the checks. "12a" comes with an empty password but is
    // answered about the Login ID, so the number is checked first; "205" passes those checks and
    // gets as far as the password.
    for (const auto& item : refused) {
        edit("spSkinEdit5")->setText(item.Id);
        edit("spSkinEdit6")->setText(item.Password);
        press("spSkinButton13");
        EXPECT_EQ(boxes_.Last(), item.Message) << item.Id;
        EXPECT_EQ(form.findChild<TDeviceListSheet*>()->DeviceEditMode(), 1) << item.Id;
    }
    // 20007 exists only in AtaList, so the refusal shows that the duplicate check spans both
    // tables. The password is a good one, which leaves the number as the sole reason.
    edit("spSkinEdit5")->setText("20007");
    edit("spSkinEdit6")->setText(password);
    press("spSkinButton13");
    EXPECT_EQ(boxes_.Last(), "The Login ID is already in use.");
    EXPECT_EQ(Sql("select count(*) from DeviceLists where CustomerNO='20007'"), "0");
    EXPECT_EQ(form.findChild<TDeviceListSheet*>()->DeviceEditMode(), 1) << "the number can be changed";

    press("spSkinButton15");
    // The add starts afresh and no number is typed this time. The row found under 20008 below
    // shows that the page proposed it again and that the abandoned add used nothing up.
    press("spSkinButton12");
    const QString generated = edit("spSkinEdit6")->text();
    edit("spSkinEdit7")->setText("Gate");
    press("spSkinButton13");
    EXPECT_EQ(boxes_.Last(), "Successfully created.");
    // Only the name was typed. The state "true" and the volume 35 are what the page gives a new
    // station, not the 40 of the station selected before.
    EXPECT_EQ(Sql("select UseState || '|' || UserName || '|' || Volume from DeviceLists where CustomerNO='20008'"),
              "true|Gate|35");
    const std::string stored = Sql("select CustomerPwd from DeviceLists where CustomerNO='20008'");
    // Protection is checked in both directions: the column must hold the protected form, and
    // unprotecting it must give back exactly the text the editor generated.
    EXPECT_TRUE(IsProtectedSecret(stored)) << stored;
    EXPECT_EQ(UnprotectSecret(stored).Text, generated.toStdString());
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->currentRow(), 1) << "the new station is the current row";
    EXPECT_EQ(grid->item(1, 1)->text(), "********");
    EXPECT_EQ(edit("spSkinEdit6")->text(), generated) << "the editor shows the selected station's password";

    press("spSkinButton17");
    // The number identifies the station's row, so it is locked while modifying; only the other
    // fields can change.
    EXPECT_FALSE(edit("spSkinEdit5")->isEnabled());
    edit("spSkinEdit6")->clear();
    press("spSkinButton13");
    EXPECT_EQ(boxes_.Last(), "Password is empty.");
    edit("spSkinEdit6")->setText("n3wPass");
    On<QCheckBox>("DeviceListSheet", "spSkinCheckBox2")->setChecked(false);
    press("spSkinButton13");
    EXPECT_EQ(boxes_.Last(), "Successfully modified.");
    EXPECT_EQ(Sql("select UseState from DeviceLists where CustomerNO='20008'"), "false");
    EXPECT_EQ(UnprotectSecret(Sql("select CustomerPwd from DeviceLists where CustomerNO='20008'")).Text, "n3wPass");

    // Delete acts on the grid's current row. Row 0 is station 20003, so 20008 must be the one
    // left.
    grid->setCurrentCell(0, 0);
    press("spSkinButton16");
    EXPECT_EQ(boxes_.Last(), "Successfully deleted.");
    EXPECT_EQ(Sql("select group_concat(CustomerNO) from DeviceLists"), "20008");
}

// A station that registers while the page is in front shows its address, port and expiry
// within a second, without Refresh; the row the operator edits and the editor stay.
TEST_F(ConfigPagesTest, TheStationPageShowsARegistrationWithinASecondWhileARowIsEdited) {
    Sql("insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName) values "
        "('20001', '', 'true', 'Hall'), ('20002', '', 'true', 'Gym')");
    TMainForm& form = Created();
    form.ShowSheet("DeviceListSheet");
    auto* grid = On<QTableWidget>("DeviceListSheet", "spSkinStringGrid2");
    ASSERT_EQ(grid->rowCount(), 2);
    // The edited row is 1 while the registration arrives for row 0. A refresh that rebuilt the
    // grid carelessly would move the current row or reload the editor over "Gym hall".
    grid->setCurrentCell(1, 0);
    On<QPushButton>("DeviceListSheet", "spSkinButton17")->click();
    On<QLineEdit>("DeviceListSheet", "spSkinEdit7")->setText("Gym hall");

    // The registrar's write, from a thread of its own through the program's database.
    std::thread registrar([&form] {
        DatabaseAccess db(form.Control().Parts().Records.Database);
        // An ASSERT inside the lambda leaves only the lambda, not the test. If the database
        // weren't open, the wait below would then fail as well.
        ASSERT_TRUE(db.IsOpen());
        // The two addresses and the two ports differ, 5062 for the host and 5060 for the local
        // side, so columns swapped on the page would show up in the comparison below.
        EXPECT_TRUE(db->Execute("UPDATE DeviceLists SET UserInfo = ?, HostInfo = ?, HostPort = ?, STime = ?, ETime = ?, "
                                "LocalIP = ?, LocalPort = ? WHERE CustomerNO = ?",
                                {SqlText("sip:20001@192.0.2.51:5060"), SqlText("192.0.2.51"), SqlInt(5062),
                                 SqlText("2030/01/01 08:00:00"), SqlText("2030/01/01 08:01:00"),
                                 SqlText("10.0.0.51"), SqlInt(5060), SqlText("20001")}));
    });
    // Joining before the clock starts means the write is finished, so the measured time is purely
    // the page's delay in showing it.
    registrar.join();
    QElapsedTimer written;
    written.start();
    // qWaitFor keeps the event loop running, which a plain sleep would not: the page can update
    // its grid only while events are handled. It returns as soon as the cell matches, or false
    // after 1000 ms.
    const bool shown = QTest::qWaitFor([grid] { return grid->item(0, 5)->text() == "192.0.2.51"; }, 1000);
    std::printf("[ figures  ] the registration shown after %lld ms\n", static_cast<long long>(written.elapsed()));
    ASSERT_TRUE(shown) << "after " << written.elapsed() << " ms the address cell holds "
                       << grid->item(0, 5)->text().toStdString();
    QStringList cells;
    // Columns 5 to 9 show HostInfo, HostPort, ETime, LocalIP and LocalPort in that order. The
    // start time is written too but is not among these cells.
    for (int column : {5, 6, 7, 8, 9}) cells << grid->item(0, column)->text();
    EXPECT_EQ(cells, (QStringList{"192.0.2.51", "5062", "2030/01/01 08:01:00", "10.0.0.51", "5060"}));
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(form.findChild<TDeviceListSheet*>()->DeviceEditMode(), 2);
    EXPECT_EQ(On<QLineEdit>("DeviceListSheet", "spSkinEdit7")->text(), "Gym hall");
}

// Group names are stored as soon as a grid cell changes, and memberships as soon as stations are
// dropped. The second page must pick up what the first one stored.
TEST_F(ConfigPagesTest, GroupNamesAreEditedInTheGridAndMembersMovedBetweenTheLists) {
    Sql("insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName) values "
        "('301', '', 'true', 'A'), ('302', '', 'true', ''), ('303', '', 'true', 'C'), ('304', '', 'true', 'D')");
    // 999 has no row in DeviceLists and is inserted ahead of 304, so the group list has to show a
    // member without a station and keep the stored order.
    Sql("insert into DeviceGroup values ('02', '999'), ('02', '304')");
    TMainForm& form = Created();
    form.ShowSheet("GroupInfoSheet");
    auto* names = On<QTableWidget>("GroupInfoSheet", "spSkinStringGrid6");
    ASSERT_EQ(names->rowCount(), 16);
    EXPECT_EQ(names->item(15, 0)->text(), "16");
    // Row 2 is group '03', as rows count from 0 and groups from 1. The name holds both kinds of
    // quote, which would break an SQL statement built by joining text.
    names->item(2, 1)->setText("Gate's \"east\"");
    EXPECT_EQ(Sql("select Name from GroupInfo where GroupID='03'"), "Gate's \"east\"");

    form.ShowSheet("DeviceGroupSheet");
    auto* page = form.findChild<TDeviceGroupSheet*>();
    auto* choice = On<QComboBox>("DeviceGroupSheet", "spSkinComboBox3");
    EXPECT_EQ(choice->itemText(2), "Gate's \"east\"");
    choice->setCurrentIndex(1);
    page->spSkinComboBox3Change();
    // A member whose station is gone stays listed under its number.
    EXPECT_EQ(page->GroupStations()->Ids, (std::vector<std::string>{"999", "304"}));
    EXPECT_EQ(page->GroupStations()->item(0)->text(), "999");
    // The available list is the stations less the group's members: 301 to 304 without 304. 999
    // doesn't appear, as it is no station.
    ASSERT_EQ(page->AvailableStations()->Ids, (std::vector<std::string>{"301", "302", "303"}));
    EXPECT_EQ(page->AvailableStations()->item(1)->text(), "302") << "the number where the name is empty";

    page->AvailableStations()->item(0)->setSelected(true);
    page->AvailableStations()->item(2)->setSelected(true);
    page->ListBoxDragDrop(page->AvailableStations(), page->AvailableStations());
    EXPECT_EQ(Sql("select group_concat(CustomerNO) from DeviceGroup where GroupID='02'"), "999,304")
        << "a drop onto its own list changes nothing";
    // Items 0 and 2 are still selected from before the drop onto the same list. They are 301 and
    // 303, and they join the end of the group in list order, leaving 302 behind.
    page->ListBoxDragDrop(page->GroupStations(), page->AvailableStations());
    EXPECT_EQ(page->GroupStations()->Ids, (std::vector<std::string>{"999", "304", "301", "303"}));
    EXPECT_EQ(page->AvailableStations()->Ids, (std::vector<std::string>{"302"}));
    EXPECT_EQ(page->AvailableStations()->count(), 1);
    // The inner query sorts by rowid, so the result shows the order in which members were stored,
    // to compare with the order in the list.
    EXPECT_EQ(Sql("select group_concat(CustomerNO) from (select CustomerNO from DeviceGroup where GroupID='02' "
                  "order by rowid)"),
              "999,304,301,303");
}

// The page keeps two passwords differently: the account's can be turned back into text, while the
// IVR one is only checked for a match. Saving also has to update the record in memory and the
// timer that renews the registration.
TEST_F(ConfigPagesTest, ThePbxPageStoresTheAccountProtectedAndFollowsItWithTheRegisterTimer) {
    TMainForm& form = Created();
    form.ShowSheet("PBXInfoSheet");
    auto edit = [this](const char* name) { return On<QLineEdit>("PBXInfoSheet", name); };
    auto press = [this](const char* name) { On<QPushButton>("PBXInfoSheet", name)->click(); };
    EXPECT_FALSE(On<QWidget>("PBXInfoSheet", "spSkinGroupBox19")->isEnabled());
    press("spSkinButton40");
    EXPECT_TRUE(On<QWidget>("PBXInfoSheet", "spSkinGroupBox19")->isEnabled());

    edit("spSkinEdit27")->setText("127.0.0.1");
    On<QSpinBox>("PBXInfoSheet", "spSkinSpinEdit1")->setValue(5062);
    edit("spSkinEdit28")->setText("801");
    // Two leading blanks and a trailing tab are typed. Only the ends are trimmed; the blank inside
    // "pbx pw" belongs to the password and must survive.
    edit("spSkinEdit29")->setText("  pbx pw\t");
    EXPECT_EQ(edit("spSkinEdit29")->text(), "pbx pw") << "blanks at either end go at once";
    EXPECT_EQ(edit("spSkinEdit29")->echoMode(), QLineEdit::Password);
    On<QCheckBox>("PBXInfoSheet", "ShowPbxPasswordBox")->setChecked(true);
    EXPECT_EQ(edit("spSkinEdit29")->echoMode(), QLineEdit::Normal);
    On<QCheckBox>("PBXInfoSheet", "spSkinCheckBox9")->setChecked(true);
    On<QSpinBox>("PBXInfoSheet", "spSkinSpinEdit2")->setValue(60);

    On<QCheckBox>("PBXInfoSheet", "spSkinCheckBox8")->setChecked(true);
    // The switch spSkinCheckBox8 is on while spSkinEdit26 is empty, which is refused. Letters are
    // refused next, and after both the page must still be in mode 2 with the other entries intact.
    press("spSkinButton36");
    EXPECT_EQ(boxes_.Last(), "The Password is empty.Please enter a password.");
    edit("spSkinEdit26")->setText("12a");
    press("spSkinButton36");
    EXPECT_EQ(boxes_.Last(), "Only numbers are allowed in the Password. ");
    EXPECT_EQ(form.findChild<TPBXInfoSheet*>()->PbxEditMode(), 2);

    edit("spSkinEdit26")->setText("4321");
    On<QRadioButton>("PBXInfoSheet", "spSkinRadioButton6")->setChecked(true);
    On<QSlider>("PBXInfoSheet", "spSkinTrackBar6")->setValue(44);
    EXPECT_EQ(On<QRadioButton>("PBXInfoSheet", "spSkinRadioButton6")->text(), " Setting Vol.(44):");
    press("spSkinButton36");
    EXPECT_EQ(boxes_.Last(), "Successfully modified.");
    // One string covers the whole row, so a value stored in the wrong column shows at once. The
    // last two fields belong together: choosing the set volume stores 44 and turns DefaultVolume
    // to false.
    EXPECT_EQ(Sql("select ServerIP || ':' || ServerPort || '|' || UserName || '|' || UseState || '|' || IntervalTime "
                  "|| '|' || IvrInspect || '|' || Volume || '|' || DefaultVolume from PBXInfo"),
              "127.0.0.1:5062|801|true|60|true|44|false");
    const std::string stored = Sql("select UserPassword from PBXInfo");
    EXPECT_TRUE(IsProtectedSecret(stored)) << stored;
    EXPECT_EQ(UnprotectSecret(stored).Text, "pbx pw");
    EXPECT_TRUE(VerifyPassword("4321", Sql("select IvrPassword from PBXInfo")).Matches);
    EXPECT_EQ(form.Control().Parts().Records.PBX_INFO.Get().UserName, "801");
    auto* timer = form.findChild<QTimer*>("RegisterTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // The interval typed was 60 s; less 10 s that is 50 s, or 50000 ms.
    EXPECT_EQ(timer->interval(), 50000) << "10 s before the registration expires";
    EXPECT_TRUE(edit("spSkinEdit26")->text().isEmpty()) << "the IVR password is never shown";

    // An empty IVR field keeps the stored IVR password; clearing the switch stops the timer.
    press("spSkinButton40");
    On<QCheckBox>("PBXInfoSheet", "spSkinCheckBox9")->setChecked(false);
    press("spSkinButton36");
    // The stopped timer on the next line shows that this save took effect, so the matching
    // password was kept through a real save and not merely left by a refused one.
    EXPECT_TRUE(VerifyPassword("4321", Sql("select IvrPassword from PBXInfo")).Matches);
    EXPECT_FALSE(timer->isActive());
}

// Runs the real sox and reads the result's header. The file names are chosen to fail if the page
// ever passed them through a shell or let sox interpret them.
TEST_F(ConfigPagesTest, TheConversionToolMakesAnEightKilohertzMonoWaveAndReportsAFailedSox) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    // The name holds an apostrophe, double quotes and blanks. The sound is made as "in.wav" and
    // then renamed, because the test's own shell command quotes with apostrophes and couldn't take
    // this name.
    const std::string source = folder_ + "a song's \"take\" 1.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + folder_ + "in.wav' synth 0.3 sine 440").c_str()), 0);
    std::filesystem::rename(folder_ + "in.wav", source);
    TMainForm& form = Created();
    form.ShowSheet("ToolsSheet");
    On<QLineEdit>("ToolsSheet", "spSkinEdit22")->setText(QString::fromStdString(source));
    // The target comes from the save dialog, opened on the source's name made ".wav".
    boxes_.saveFile = QString::fromStdString(folder_ + "out put.wav");
    test::DoubleClick(On<QLineEdit>("ToolsSheet", "spSkinEdit23"));
    // The recorded question joins the title, filter, default suffix and proposed path with bars,
    // so one comparison covers what the dialog was opened with.
    EXPECT_EQ(boxes_.questions.back(), "Save file|Wave files (*.wav)|wav|" + folder_ + "a song's \"take\" 1.wav");
    EXPECT_EQ(On<QLineEdit>("ToolsSheet", "spSkinEdit23")->text().toStdString(), folder_ + "out put.wav");
    On<QSlider>("ToolsSheet", "spSkinTrackBar5")->setValue(-3);
    EXPECT_EQ(On<QLabel>("ToolsSheet", "spSkinShadowLabel6")->text(), "-3 DB");
    On<QPushButton>("ToolsSheet", "spSkinXFormButton1")->click();
    EXPECT_EQ(boxes_.Last(), "Finish.");
    std::ifstream wave(folder_ + "out put.wav", std::ios::binary);
    char header[44] = {};
    ASSERT_TRUE(wave.read(header, sizeof header));
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    // In the usual 44-byte header of a PCM wave file the channel count is at offset 22, the sample
    // rate at 24 and the bits per sample at 34. They are little-endian, so copying them straight
    // into integers suits a little-endian machine.
    std::memcpy(&channels, header + 22, 2);
    std::memcpy(&rate, header + 24, 4);
    std::memcpy(&bits, header + 34, 2);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 8000u);
    EXPECT_EQ(bits, 16);

    // A source that is not there: sox fails, and the page says so instead of "Finish.".
    On<QLineEdit>("ToolsSheet", "spSkinEdit22")->setText(QString::fromStdString(folder_ + "missing.wav"));
    On<QPushButton>("ToolsSheet", "spSkinXFormButton1")->click();
    EXPECT_EQ(boxes_.Last().rfind("sox failed, exit code ", 0), 0u) << boxes_.Last();

    // A typed source is a file name only: a pipe does not run and a wildcard matches nothing.
    for (const std::string& typed : {"|touch " + folder_ + "ran", folder_ + "*.wav"}) {
        // sox itself takes a name starting with a bar as a command to run and expands wildcards,
        // even when no shell is involved. The file "ran" would exist afterwards if the command had
        // run.
        On<QLineEdit>("ToolsSheet", "spSkinEdit22")->setText(QString::fromStdString(typed));
        On<QPushButton>("ToolsSheet", "spSkinXFormButton1")->click();
        EXPECT_EQ(boxes_.Last().rfind("sox failed, exit code ", 0), 0u) << typed << ": " << boxes_.Last();
    }
    EXPECT_FALSE(std::filesystem::exists(folder_ + "ran"));
}

// Covers the ways a conversion could destroy a file: source and target being the same, an unwanted
// replacement, and a sox that fails or only seems to succeed. Whole file contents are compared,
// since a message alone wouldn't show the damage.
TEST_F(ConfigPagesTest, TheConversionToolLeavesItsTargetAsItWasUnlessAWholeWaveReplacesIt) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    namespace fs = std::filesystem;
    fs::create_directory(folder_ + "songs");
    const std::string song = folder_ + "songs/song.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + song + "' synth 0.3 sine 440").c_str()), 0);
    // The link is a second name for the same file, so comparing paths as text would miss it, just
    // as it would miss the spelling with "..". Writing to any of the three would overwrite the
    // song.
    fs::create_hard_link(song, folder_ + "linked.wav");
    const std::string original = test::ReadFileBytes(song);
    TMainForm& form = Created();
    form.ShowSheet("ToolsSheet");
    auto* source = On<QLineEdit>("ToolsSheet", "spSkinEdit22");
    auto* target = On<QLineEdit>("ToolsSheet", "spSkinEdit23");
    auto convert = [this] { On<QPushButton>("ToolsSheet", "spSkinXFormButton1")->click(); };
    const std::string unchanged = "\nThe Save As file was not changed.";

    // The source as its own target, by its path, a hard link and another spelling.
    source->setText(QString::fromStdString(song));
    for (const std::string& same : {song, folder_ + "linked.wav", folder_ + "songs/../songs/song.wav"}) {
        // Emptying the list makes the later count exact: the same-file refusal must come before
        // the question about replacing, which would otherwise be asked, as the target exists.
        boxes_.questions.clear();
        target->setText(QString::fromStdString(same));
        convert();
        EXPECT_EQ(boxes_.Last(), "The Save As file is the source file. Please choose another file.") << same;
        EXPECT_EQ(boxes_.questions.size(), 0u) << same;
        const std::string now = test::ReadFileBytes(song);
        // The comparison sits inside EXPECT_TRUE so that a failure prints the two sizes and not
        // the raw bytes of both files.
        EXPECT_TRUE(now == original) << same << ": the song holds " << now.size() << " of " << original.size()
                                     << " bytes";
    }

    // A typed target that exists is asked about: No keeps it, Yes replaces it.
    const std::string out = folder_ + "out.wav";
    test::WriteWholeFile(out, "not a wave yet");
    target->setText(QString::fromStdString(out));
    boxes_.answer = false;
    convert();
    EXPECT_EQ(boxes_.questions.back(), out + " already exists.\nDo you want to replace it?");
    EXPECT_EQ(test::ReadFileBytes(out), "not a wave yet");
    boxes_.answer = true;
    convert();
    EXPECT_EQ(boxes_.Last(), "Finish.");
    EXPECT_TRUE(IsWholeWaveFile(out)) << test::ReadFileBytes(out).size() << " bytes";
    // The save dialog asked already about the file it returns.
    boxes_.saveFile = QString::fromStdString(out);
    test::DoubleClick(target);
    // The count is taken after the dialog, which records a question of its own. From here on, any
    // increase would mean that the page asked a second time about the same file.
    const std::size_t asked = boxes_.questions.size();
    convert();
    EXPECT_EQ(boxes_.questions.size(), asked) << boxes_.questions.back();
    EXPECT_EQ(boxes_.Last(), "Finish.");

    // A source that is no sound, and a sox that ends well after writing a cut file: the
    // target keeps every byte, the box says it failed, and nothing is left beside it.
    const std::string converted = test::ReadFileBytes(out);
    test::WriteWholeFile(folder_ + "notes.wav", "notes, not sound");
    source->setText(QString::fromStdString(folder_ + "notes.wav"));
    convert();
    EXPECT_EQ(boxes_.shown.back().Kind, MessageKind::Error);
    EXPECT_EQ(boxes_.Last().rfind("sox failed, exit code ", 0), 0u) << boxes_.Last();
    EXPECT_TRUE(boxes_.Last().ends_with(unchanged)) << boxes_.Last();
    // This script stands in for sox and writes to its sixth argument, the output file, so the
    // position of that argument in the page's call matters here. It copies only the first 100
    // bytes of the song and still exits with 0.
    test::WriteWholeFile(folder_ + "sox", "#!/bin/sh\nhead -c 100 '" + song + "' > \"$6\"\n");
    fs::permissions(folder_ + "sox", fs::perms::owner_all);
    source->setText(QString::fromStdString(song));
    convert();
    EXPECT_EQ(boxes_.Last(), "sox did not make a whole wave file." + unchanged);
    std::string now = test::ReadFileBytes(out);
    EXPECT_TRUE(now == converted) << "the target holds " << now.size() << " of " << converted.size() << " bytes";
    // On a full disk sox ends with 0 and a header that fits what it wrote: only its
    // error output tells.
    test::WriteWholeFile(folder_ + "sox", "#!/bin/sh\ncp '" + song + "' \"$6\"\n"
                                          "echo 'sox FAIL sox: error writing output file: No space left on device' >&2\n");
    // This time the copy is complete and the exit code is that of echo, 0. Neither the code nor
    // the wave's length gives a reason to refuse, which leaves the text on the error output.
    convert();
    EXPECT_EQ(boxes_.Last(), "sox did not make a whole wave file." + unchanged);
    now = test::ReadFileBytes(out);
    EXPECT_TRUE(now == converted) << "the target holds " << now.size() << " of " << converted.size() << " bytes";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_)) {
        // The trailing dot leaves out the target "out.wav" itself and matches working files named
        // after it, such as "out.wav." with a suffix.
        if (entry.path().filename().string().starts_with("out.wav.")) left.push_back(entry.path().filename());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " file(s) left, first " << (left.empty() ? "" : left.front());
}

}  // namespace
}  // namespace orvanta
