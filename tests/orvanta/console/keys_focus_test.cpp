// The console driven by keys and mouse events as the operator gives them, in a shown and
// active window: what the live pages and the schedule target selector highlight is what
// they name and what the seat or the schedule row gets; where the focus goes after Add,
// Save and a refusal, so that typing lands in a field and no key lands on Delete; and a
// field to be typed again opens with its old text selected.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <vector>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/plan_sheet.h"
#include "orvanta/console/quick_slots.h"
#include "orvanta/seat/call_session.h"

namespace orvanta {
namespace {

// Sends key and mouse events to the console's widgets and compares what they highlight with what
// reaches the seat, the sheet or the database. The fixture adds three stations, one to a group,
// and Active hands a test its logged-in window. Operate and ClickItem give the input; On, Focused
// and Highlighted read the state back. Buttons are looked up on the current page, so a sheet has
// to be shown before they are worked.
class KeysFocusTest : public test::MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        for (const char* station : {"2001|Hall", "2002|Yard", "2003|Gate"}) {
            const QStringList parts = QString(station).split('|');
            Sql("insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName, ETime) values ('" +
                parts[0].toStdString() + "', '', 'true', '" + parts[1].toStdString() + "', '2099/01/01 00:00:00')");
        }
        Sql("insert into DeviceGroup values ('01', '2001'), ('02', '2002'), ('03', '2003')");
    }
    // Logged in, shown and active (the offscreen platform gives the focus only to an
    // active window); no run-time start, so no seat runs unless the test puts one there.
    TMainForm& Active() {
        TMainForm& form = Created();
        // Creation has queued the start. It is removed before the waiting further down, which runs
        // the event loop and would deliver it.
        QCoreApplication::removePostedEvents(&form, WM_RUNTIME_START);
        Login("admin", "secret");
        form.resize(1280, 900);
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        return form;
    }
    // A control of one page (pages reuse component names).
    template <typename T>
    T* On(const char* page, const char* name) {
        // The search goes on inside the page, so a name used on two pages gives the control of the
        // page asked for. A miss is reported with both names, and null is returned.
        T* child = Child<QWidget>(page)->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << page << "." << name;
        return child;
    }
    std::string Focused() const {
        const QWidget* focus = QApplication::focusWidget();
        return focus != nullptr ? focus->objectName().toStdString() : "<none>";
    }
    // A button worked from the keyboard, as a mouse click would: it takes the focus first.
    void Operate(const char* button) {
        auto* widget = CurrentPage()->findChild<QAbstractButton*>(button);
        ASSERT_NE(widget, nullptr) << button;
        widget->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(widget, Qt::Key_Space);
    }
    void ClickItem(QListWidget* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }
    // The highlighted items' ids (or texts), sorted and joined with ",".
    static std::string Highlighted(const QListWidget* list, int role) {
        QStringList shown;
        // selectedItems promises no order, hence the sort. UserRole gives the ids, DisplayRole the
        // texts.
        for (const QListWidgetItem* item : list->selectedItems()) shown << item->data(role).toString();
        return Sorted(shown);
    }
    static std::string Sorted(QStringList texts) {
        texts.sort();
        return texts.join(',').toStdString();
    }
};

// Input is a list of steps on the target list: a click on an item, or a key.
struct Input {
    // A row of 0 or more makes the step a click, and the key is then ignored; -1 makes it a key
    // press.
    int ClickRow = -1;
    Qt::Key Key = Qt::Key_unknown;
    Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
};
Input Click(int row) { return {.ClickRow = row}; }
Input Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { return {.Key = key, .Modifiers = modifiers}; }

// Each case goes from choosing to broadcasting to the end of the broadcast, on one and the same
// seat. Highlight, label, ChosenIds and the request the seat receives have to name the same
// targets.
TEST_F(KeysFocusTest, WhateverTheInputTheHighlightTheLabelAndTheBroadcastsTargetsAgree) {
    TMainForm& form = Active();
    // Active dropped the run-time start, so a seat is put in by hand for the microphone button to
    // use. The seat list owns it; the reference holds as long as slot 0 is not replaced.
    form.Control().Parts().Seats.Set(0, std::make_unique<CallSession>(0, 1));
    CallSession& seat = *form.Control().Parts().Seats.Get(0);
    struct Case {
        const char* What;
        bool Group;
        const char* Mode;  // the mode button pressed first
        std::vector<Input> Steps;
        QString Ids;       // the choice, in the order chosen
        QString Names;
    };
    // In the first case the click chooses 01, Right moves the cursor to 02 without choosing it,
    // and Ctrl+Space adds 02. In the fourth the cursor goes on to 03, Space adds it, two steps
    // left lead back to 01 and Space takes that out, leaving 03. The ids 2002,2001 stand in order
    // of choice, although Hall comes first in the list. Under RzButton1 a Ctrl+Space replaces the
    // choice, yet Ctrl+A takes all three stations, in list order and not from the clicked 2003.
    const std::vector<Case> cases = {
        {"click, arrow, Ctrl+Space", true, "RzButton4", {Click(0), Key(Qt::Key_Right), Key(Qt::Key_Space, Qt::ControlModifier)},
         "01,02", "Group 01,Group 02"},
        {"single: the arrow only moves", true, "RzButton3", {Click(0), Key(Qt::Key_Right)}, "01", "Group 01"},
        {"single: Space replaces", true, "RzButton3", {Click(0), Key(Qt::Key_Right), Key(Qt::Key_Space)}, "02", "Group 02"},
        {"Space takes a chosen one out", true, "RzButton4",
         {Click(0), Key(Qt::Key_Right), Key(Qt::Key_Right), Key(Qt::Key_Space), Key(Qt::Key_Left), Key(Qt::Key_Left),
          Key(Qt::Key_Space)},
         "03", "Group 03"},
        {"stations: click, arrow, Space", false, "RzButton2", {Click(1), Key(Qt::Key_Left), Key(Qt::Key_Space)},
         "2002,2001", "Yard,Hall"},
        {"stations: Ctrl+A chooses all", false, "RzButton1", {Click(2), Key(Qt::Key_A, Qt::ControlModifier)},
         "2001,2002,2003", "Hall,Yard,Gate"},
        {"stations single: Ctrl+Space after an arrow", false, "RzButton1",
         {Click(2), Key(Qt::Key_Left), Key(Qt::Key_Space, Qt::ControlModifier)}, "2002", "Yard"},
    };
    for (const Case& c : cases) {
        form.ShowSheet(c.Group ? "DirectBroadcastSheet" : "DirectBroadcastDeviceSheet");
        TLiveBroadcastPage& page = c.Group ? form.GroupPage() : form.StationPage();
        auto* list = Child<QListWidget>(c.Group ? "spSkinListView1" : "spSkinListView3");
        QCoreApplication::processEvents();
        Child<QToolButton>(c.Mode)->click();
        for (const Input& step : c.Steps) {
            if (step.ClickRow >= 0) {
                ClickItem(list, step.ClickRow);
            } else {
                QTest::keyClick(list, step.Key, step.Modifiers);
            }
        }
        // Highlighted returns sorted ids, so the expected ones are sorted as well: 2002,2001
        // becomes 2001,2002. The choice and the request are compared unsorted, because their order
        // counts.
        const std::string expected = Sorted(c.Ids.split(','));
        EXPECT_EQ(Highlighted(list, Qt::UserRole), expected) << c.What;
        EXPECT_EQ(page.ChosenIds().toStdString(), c.Ids.toStdString()) << c.What;
        EXPECT_EQ(Child<QLabel>(c.Group ? "spSkinStdLabel52" : "spSkinStdLabel49")->text().toStdString(),
                  c.Names.toStdString())
            << c.What;

        // The microphone: the seat is marked with, and handed, exactly those targets.
        Child<QToolButton>(c.Group ? "spSkinSpeedButton2" : "spSkinSpeedButton4")->click();
        EXPECT_EQ(seat.GetDirectTargetIDs(), c.Ids.toStdString()) << c.What;
        const std::unique_ptr<CallSessionEventData> request = seat.TakeEvent();
        ASSERT_NE(request, nullptr) << c.What << ": " << boxes_.Last();
        EXPECT_EQ(request->GetEventType(), BroadcastRequestEvent) << c.What;
        EXPECT_EQ(request->GetKey(), c.Ids.toStdString()) << c.What;
        // While it runs, no key changes the choice.
        QTest::keyClick(list, Qt::Key_Space);
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(page.ChosenIds().toStdString(), c.Ids.toStdString()) << c.What << " (broadcasting)";
        EXPECT_EQ(Highlighted(list, Qt::UserRole), expected) << c.What << " (broadcasting)";

        // The seat reports the broadcast over; the seat is idle again and the choice goes.
        form.OnUserMessage(c.Group ? WM_GROUP_BROADCAST_OVER : WM_STATION_BROADCAST_OVER);
        // The states are set by hand because nothing in this test runs the seat. The next case
        // uses the same seat and needs it free, with flow and target type back at 0.
        seat.SetCallerState(SipUaState::IDLE);
        seat.SetFlow(0);
        seat.SetBroadcastTargetType(0);
        Child<QPushButton>(c.Group ? "Button5" : "Button3")->click();
    }
}

// Enter in the right-hand list has to move exactly the highlighted items to the left one, and
// spSkinButton67 has to hand exactly those to the sheet as ids and names.
TEST_F(KeysFocusTest, TheSelectorMovesWhatTheKeysHighlightAndTheSheetGetsExactlyThat) {
    TMainForm& form = Active();
    form.ShowSheet("PlanOneSheet");
    ASSERT_EQ(CurrentPage()->objectName().toStdString(), "PlanOneSheet");
    auto* sheet = form.findChild<TPlanSheet*>("PlanOneSheet");
    Operate("spSkinButton23");
    struct Case {
        const char* What;
        std::vector<Input> Steps;  // on the right list; Enter sends its highlighted items left
        QString Ids;
        QString Names;
    };
    // The right list starts with Group 01 in row 0. Click(1) takes Group 02 and Shift+Down extends
    // the highlight to 03. Click(4) takes Group 05, two Ctrl+Down pass 06 without touching the
    // highlight, and Ctrl+Space adds Group 07. In the last case Down carries the highlight from 01
    // to 02, so 01 stays behind. Return and the keypad's Enter are different keys in Qt, and both
    // occur here.
    const std::vector<Case> cases = {
        {"click, Shift+Down, Enter", {Click(1), Key(Qt::Key_Down, Qt::ShiftModifier), Key(Qt::Key_Return)}, "02,03",
         "Group 02,Group 03"},
        {"Ctrl moves the cursor, Ctrl+Space adds", {Click(4), Key(Qt::Key_Down, Qt::ControlModifier),
          Key(Qt::Key_Down, Qt::ControlModifier), Key(Qt::Key_Space, Qt::ControlModifier), Key(Qt::Key_Enter)},
         "05,07", "Group 05,Group 07"},
        {"arrows alone move the highlight", {Click(0), Key(Qt::Key_Down), Key(Qt::Key_Return)}, "02", "Group 02"},
    };
    for (const Case& c : cases) {
        sheet->SetTargets("", "", 0);
        Operate("RzButton13");
        ASSERT_EQ(CurrentPage()->objectName().toStdString(), "StationSelectorheet") << c.What;
        QCoreApplication::processEvents();
        auto* chosen = Child<QListWidget>("spSkinListBox3");
        auto* others = Child<QListWidget>("spSkinListBox4");
        std::string highlighted;
        for (const Input& step : c.Steps) {
            // The highlight is noted just before the key goes out, because the key moves those
            // items away and leaves the list with nothing selected.
            if (step.Key == Qt::Key_Return || step.Key == Qt::Key_Enter) {
                highlighted = Highlighted(others, Qt::DisplayRole);
            }
            if (step.ClickRow >= 0) {
                ClickItem(others, step.ClickRow);
            } else {
                QTest::keyClick(others, step.Key, step.Modifiers);
            }
        }
        QStringList texts;
        for (int i = 0; i < chosen->count(); ++i) texts << chosen->item(i)->text();
        const std::string moved = Sorted(texts);
        // Compared first with what was highlighted and then with the fixed names: the first check
        // alone would also pass if both were empty.
        EXPECT_EQ(moved, highlighted) << c.What;
        EXPECT_EQ(moved, c.Names.toStdString()) << c.What;
        EXPECT_TRUE(others->selectedItems().isEmpty()) << c.What << ": nothing left highlighted";
        Operate("spSkinButton67");
        EXPECT_EQ(sheet->TargetIds().toStdString(), c.Ids.toStdString()) << c.What;
        EXPECT_EQ(Child<QLineEdit>("spSkinEdit77")->text().toStdString(), c.Names.toStdString()) << c.What;
    }
}

// On the account pages and two schedule sheets: the field after Add, the field a refusal
// names (its text selected), and the grid after Save, where a Space deletes nothing.
TEST_F(KeysFocusTest, AddFocusesTheFirstFieldARefusalItsFieldAndSaveTheGrid) {
    TMainForm& form = Active();
    // One page's course: Add, typing, a refused save, a correction, a good save, then a Space on
    // the grid.
    struct Case {
        const char* Sheet;
        const char* Add;
        const char* Save;
        const char* FirstField;
        std::function<void()> Spoil;  // makes the save refuse
        const char* Message;
        const char* RefusedField;
        const char* Selected;         // the refused field's text, selected
        std::function<void()> Mend;
        const char* Grid;
        std::string Rows;             // "select count(*)" of the page's table
    };
    // The lambdas in the table capture this pointer by reference, so it must name the page before
    // Spoil or Mend is called; the loop sets it first in each pass.
    const char* page = nullptr;
    // setText replaces the whole text and leaves the focus alone, so the focus checks measure what
    // Add and Save did.
    const auto type = [&](const char* edit, const char* text) { On<QLineEdit>(page, edit)->setText(text); };
    // Two rows spoil nothing: on P2PSheet the typed Bell is itself no IPv4 address, and on
    // SysUserInfoSheet the password has not been filled in. On P2PSheet the first field and the
    // refused one are therefore the same. The login id 05 is refused for having two digits where
    // three are asked for; 2004 and 3001 pass.
    const std::vector<Case> cases = {
        {"DeviceListSheet", "spSkinButton12", "spSkinButton13", "spSkinEdit7", [&] { type("spSkinEdit5", "05"); },
         "The Login ID should not same with the Group ID.Please give at least three numbers.", "spSkinEdit5", "05",
         [&] { type("spSkinEdit5", "2004"); }, "spSkinStringGrid2", "select count(*) from DeviceLists"},
        {"ATASheet", "spSkinButton58", "spSkinButton59", "spSkinEdit54", [&] { type("spSkinEdit50", "05"); },
         "The Login ID should not same with the Group ID.Please give at least three numbers.", "spSkinEdit50", "05",
         [&] { type("spSkinEdit50", "3001"); }, "spSkinStringGrid10", "select count(*) from AtaList"},
        {"P2PSheet", "spSkinButton52", "spSkinButton53", "spSkinEdit48", [] {}, "Peer IP must be an IPv4 address.",
         "spSkinEdit48", "Bell", [&] { type("spSkinEdit48", "10.0.0.9"); }, "spSkinStringGrid9",
         "select count(*) from DMZ"},
        {"SysUserInfoSheet", "spSkinButton6", "spSkinButton7", "spSkinEdit2", [] {}, "Please Enter Password.",
         "spSkinEdit4", "", [&] { type("spSkinEdit4", "pw"); }, "spSkinStringGrid1",
         "select count(*) from SysUserInfo"},
        {"PlanOneSheet", "spSkinButton23", "spSkinButton24", "spSkinEdit10",
         [&] {
             // Targets and sound file are filled in so that the date is the one thing wrong:
             // February 2030 has 28 days, so the 30th does not exist.
             form.findChild<TPlanSheet*>("PlanOneSheet")->SetTargets("01", "Group 01", 0);
             type("spSkinDateEdit1", "2030/02/30");
             type("spSkinEdit13", "/music/bell.wav");
         },
         "Please enter a complete date (yyyy/mm/dd) and time (hh:nn:ss).", "spSkinDateEdit1", "2030/02/30",
         [&] { type("spSkinDateEdit1", "2030/03/01"); }, "spSkinStringGrid4", "select count(*) from PlanOne"},
        {"PlanMonthySheet", "spSkinButton44", "spSkinButton45", "spSkinEdit41",
         [&] {
             // Start and end are valid dates here; the day 32 alone is out of range. setEditText
             // enters it as typed text, past the choices of the list.
             form.findChild<TPlanSheet*>("PlanMonthySheet")->SetTargets("01", "Group 01", 0);
             type("spSkinDateEdit4", "2030/01/01");
             type("spSkinDateEdit5", "2030/12/31");
             On<QComboBox>(page, "spSkinComboBox20")->setEditText("32");
             type("spSkinEdit45", "/music/bell.wav");
         },
         "Please choose a Day of Month from 01 to 31.", "spSkinComboBox20", "32",
         [&] { On<QComboBox>(page, "spSkinComboBox20")->setEditText("15"); }, "spSkinStringGrid8",
         "select count(*) from PlanMonthy"},
    };
    for (const Case& c : cases) {
        page = c.Sheet;
        form.ShowSheet(c.Sheet);
        Operate(c.Add);
        EXPECT_EQ(Focused(), c.FirstField) << c.Sheet << ": after Add";
        // The keys go to whatever holds the focus, not to the field by name, so a wrong focus
        // would show as text missing from the field.
        QTest::keyClicks(QApplication::focusWidget(), "Bell");
        EXPECT_EQ(On<QLineEdit>(c.Sheet, c.FirstField)->text().toStdString(), "Bell") << c.Sheet << ": typing lands in the field";

        c.Spoil();
        Operate(c.Save);
        EXPECT_EQ(boxes_.Last(), c.Message) << c.Sheet;
        EXPECT_EQ(Focused(), c.RefusedField) << c.Sheet << ": after the refusal";
        QWidget* refused = On<QWidget>(c.Sheet, c.RefusedField);
        // A combo box keeps its text in an inner line edit, and that one holds the selection. The
        // cast gives null for a plain field, which is then used directly.
        auto* edit = qobject_cast<QComboBox*>(refused) != nullptr ? qobject_cast<QComboBox*>(refused)->lineEdit()
                                                                    : qobject_cast<QLineEdit*>(refused);
        ASSERT_NE(edit, nullptr) << c.RefusedField;
        EXPECT_EQ(edit->selectedText().toStdString(), c.Selected) << c.Sheet;

        c.Mend();
        const std::string before = Sql(c.Rows);
        Operate(c.Save);
        EXPECT_EQ(boxes_.Last().rfind("Successfully created.", 0), 0u) << c.Sheet << ": " << boxes_.Last();
        EXPECT_EQ(Focused(), c.Grid) << c.Sheet << ": after Save";
        const std::string after = Sql(c.Rows);
        EXPECT_EQ(std::stoi(after), std::stoi(before) + 1) << c.Sheet;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(Sql(c.Rows), after) << c.Sheet << ": a Space after Save deletes nothing";
    }

    // A refusal found by the write itself: disabling the account logged in.
    page = "SysUserInfoSheet";
    form.ShowSheet(page);
    auto* users = On<QTableWidget>(page, "spSkinStringGrid1");
    for (int row = 0; row < users->rowCount(); ++row) {
        // An empty cell gives a null item, hence the check. admin is the account Active logged in,
        // which is what makes the save refuse.
        if (users->item(row, 0) != nullptr && users->item(row, 0)->text() == "admin") users->setCurrentCell(row, 0);
    }
    Operate("spSkinButton11");
    On<QCheckBox>(page, "spSkinCheckBox1")->setChecked(false);
    Operate("spSkinButton7");
    EXPECT_EQ(boxes_.Last(), "The account that is logged in can not be deleted, disabled or demoted.");
    EXPECT_EQ(Focused(), "spSkinCheckBox1");
}

// In both places typing must replace the old text. Without the selection the second attempt would
// read wrongsecret and the login would fail.
TEST_F(KeysFocusTest, AFieldToBeTypedAgainOpensWithItsOldTextSelected) {
    TMainForm& form = Active();
    form.N4Click();
    auto* password = Child<QLineEdit>("spSkinPasswordEdit1");
    password->setFocus();
    QTest::keyClicks(password, "wrong");
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(boxes_.Last(), "Login Failed.Please check your User ID and Password.");
    EXPECT_EQ(Focused(), "spSkinPasswordEdit1");
    EXPECT_EQ(password->selectedText().toStdString(), "wrong");
    QTest::keyClicks(password, "secret");
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(form.Control().Parts().Operator.GetUserLevel(), 0) << "the retyped password replaced the wrong one";

    // The quick slot's rename box: the old name selected, so a typed name replaces it.
    std::string selected;
    // N49Click blocks in the modal box, so the typing is scheduled before it and runs inside the
    // box's event loop. selected outlives that call and is read once the box has closed.
    QTimer::singleShot(0, [&selected] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        auto* edit = dialog->findChild<QLineEdit*>("spSkinEdit1");
        ASSERT_NE(edit, nullptr);
        selected = edit->hasFocus() ? edit->selectedText().toStdString() : "<no focus>";
        QTest::keyClicks(edit, "Gym");
        QTest::keyClick(edit, Qt::Key_Return);
        // If Enter did not close the box, this does; otherwise N49Click would not return and the
        // test would hang.
        if (dialog->isVisible()) dialog->done(QDialog::Rejected);
    });
    // PopupOn comes first because N49Click takes no argument and works on the slot the popup was
    // opened on. The old name is ShortBroadcasting2, and the new one is read from the button
    // ShortCut22.
    form.QuickSlots().PopupOn(Child<QPushButton>("ShortCut2"));
    form.QuickSlots().N49Click();
    EXPECT_EQ(selected, "ShortBroadcasting2");
    EXPECT_EQ(Child<QPushButton>("ShortCut22")->text().toStdString(), "Gym");
}

}  // namespace
}  // namespace orvanta
