// The schedule sheets driven by their component names, rows read back with the sqlite3
// shell, and the conflict checks against tables filled by hand.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <functional>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/plan_sheet.h"
#include "orvanta/console/target_selector.h"
#include "orvanta/schedules/plan_sheets.h"
#include "orvanta/schedules/schedule_summary.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// Eighteen columns in the order that the first test expects them back and that the empty-name test
// inserts its values in, so a change here has to be carried into both. RunDateTime is left out
// because a save is not expected to fill it; the first test selects it separately.
constexpr const char* kPlanOneColumns =
    "PlanName,PlanDateTime,TargetType,TargetID,UseState,PromptMusic,PlanMusic,EndMusic,NoteText,Volume,"
    "DefaultVolume,DelayPlayTime,RepeatTime,PlaySource,MicrophoneSource,PlayMicrophoneTime,PlanMusic2,PlanMusic3";

// Tests act on the real form through widget object names and then read the tables with Sql, so a
// check sees what was stored, not what an editor still shows. Rows can also be put in with Sql
// behind an open sheet; the sheet then has to be reloaded before its grid shows them.
class PlanSheetsTest : public test::MainFormTest {
protected:
    // Group ids 1 and 11 share a digit on purpose: a comparison by substring would mix them up,
    // and so the sorting and conflict tests rely on both. "insert or replace" gives the same names
    // whether or not these ids are already there.
    void SetUp() override {
        MainFormTest::SetUp();
        Sql("insert or replace into GroupInfo (GroupID, Name) values ('1', 'Lobby'), ('2', 'Hall'), ('11', 'Roof')");
        Sql("insert or replace into DeviceLists (CustomerNO, UserName) values ('1001', 'Gate')");
    }
    // Both names must exist in the form, since findChild returns null for an unknown name and both
    // results are dereferenced. The page check is an EXPECT because a gtest ASSERT can't be used
    // in a function that returns a value.
    TPlanSheet& Open(const char* command, const char* sheet) {
        TMainForm& form = LoggedIn();
        form.findChild<QAction*>(command)->trigger();
        EXPECT_EQ(CurrentPage()->objectName(), sheet);
        return *form.findChild<TPlanSheet*>(sheet);
    }
    TPlanSheet& OpenPlanOne() { return Open("N19", "PlanOneSheet"); }
    QTableWidget* Grid() { return Child<QTableWidget>("spSkinStringGrid4"); }
    QString GridCell(int row, int column) {
        const QTableWidgetItem* item = Grid()->item(row, column);
        return item != nullptr ? item->text() : QString("<none>");
    }
    // A new fixed-date row for group 1 at the date and time, with one programme file.
    void FillNew(TPlanSheet& sheet, const QString& date, const QString& time) {
        // Starts a new row, which is edit mode 1. The tests end that mode with a save or with
        // spSkinButton26 before they call FillNew again.
        Press("spSkinButton23");
        Type("spSkinEdit10", "Morning");
        Type("spSkinDateEdit1", date);
        Type("spSkinTimeEdit1", time);
        // Ids and names are parallel comma lists, and the 0 is the target type that the grid shows
        // as "Group"; the monthly test passes 1 for a station.
        sheet.SetTargets("1,2", "Lobby,Hall", 0);
        Type("spSkinEdit13", "/music/bell.wav");
    }
    // Returns the new row's LogID as text. last_insert_rowid() belongs to the connection, so it
    // has to be asked in the same Sql call as the insert. The period runs from 2020 to 2099 so
    // that the row is current on whatever day the test runs, and the five days from Wednesday on
    // are fixed to 'false'.
    std::string InsertPlanDay(const std::string& time, const std::string& targets, const std::string& useState,
                              const std::string& monday, const std::string& tuesday) {
        return Sql("insert into PlanDay (PlanName,StartDate,EndDate,PlanTime,TargetType,TargetID,UseState,OnMonday,"
                   "OnTuesday,OnWednesday,OnThursday,OnFriday,OnSaturday,OnSunday) values ('w','2020/01/01',"
                   "'2099/12/31','" + time + "',0,'" + targets + "','" + useState + "','" + monday + "','" +
                   tuesday + "','false','false','false','false','false'); select last_insert_rowid()");
    }
};

// Takes one row through its whole life: new (mode 1), saved (mode 0), changed from outside,
// modified (mode 2), saved and deleted. After each write the stored columns are compared, because
// they are what the runner works from.
TEST_F(PlanSheetsTest, TheFixedDateSheetSavesModifiesAndDeletesRowsAsTheRunnerReadsThem) {
    TPlanSheet& sheet = OpenPlanOne();
    EXPECT_FALSE(Grid()->isEnabled()) << "an empty table";
    EXPECT_EQ(Child<QRadioButton>("spSkinRadioButton12")->text(), "Setting Vol.(34):");

    FillNew(sheet, "2030/05/06", "08:00:00");
    Type("spSkinEdit59", "/music/two.mp3");
    // The radio button and the slider go to two columns: choosing an own volume stores
    // DefaultVolume as false, and the slider gives Volume, so they read back as "40|false". The
    // two spin boxes follow as "5|2", the delay and the repeat count.
    Child<QRadioButton>("spSkinRadioButton12")->setChecked(true);
    Child<QSlider>("spSkinTrackBar2")->setValue(40);
    Child<QSpinBox>("spSkinSpinEdit3")->setValue(5);
    Child<QSpinBox>("spSkinSpinEdit5")->setValue(2);
    Press("spSkinButton24");
    EXPECT_EQ(boxes_.Last(), "Successfully created. ");
    EXPECT_EQ(sheet.EditMode(), 0);
    // The sqlite3 shell prints a null as nothing, just like empty text. The ifnull makes it
    // visible that a new row has no run mark at all, which matters because a restart on the
    // immediate sheet writes empty text instead.
    EXPECT_EQ(Sql(std::string("select ") + kPlanOneColumns + ",ifnull(RunDateTime,'NULL') from PlanOne"),
              "Morning|2030/05/06 08:00:00|0|1,2|true||/music/bell.wav|||40|false|5|2|0||30|/music/two.mp3||NULL");

    // The grid shows names; the run mark survives a modification.
    Sql("update PlanOne set RunDateTime='2030/05/06 08:00:00', TargetID='1,7'");
    // Reloads the table, as the row was changed behind the sheet's back.
    Press("spSkinButton25");
    EXPECT_EQ(GridCell(0, 3), "Lobby,7") << "an id without a group shows bare";
    EXPECT_EQ(GridCell(0, 2), "Group");
    EXPECT_EQ(GridCell(0, 18), "2030/05/06 08:00:00");
    EXPECT_EQ(Child<QLineEdit>("spSkinDateEdit1")->text(), "2030/05/06");

    Press("spSkinButton28");
    // The grid cell reads "Lobby,7" but the editor holds the raw ids. Saving therefore can't turn
    // a shown name into an id or lose the 7 that has no group.
    EXPECT_EQ(sheet.TargetIds(), "1,7");
    Press("spSkinButton25");  // disabled while editing
    // Mode 2 is still on, so the reload did nothing; had it run, the row being modified could have
    // been replaced under the editors.
    EXPECT_EQ(sheet.EditMode(), 2);
    Type("spSkinTimeEdit1", "09:30:00");
    // Changes the source from files to a microphone. The read-back shows PlaySource going from 0
    // to 1 while PlanMusic keeps the file path, so changing the source does not clear the files.
    Child<QRadioButton>("spSkinRadioButton16")->setChecked(true);
    // setEditText puts the text into the editable combo box without needing it among the entries,
    // so the test doesn't depend on the machine's sound devices.
    Child<QComboBox>("spSkinComboBox9")->setEditText("Null Input");
    Press("spSkinButton24");
    EXPECT_EQ(boxes_.Last(), "Successfully modified. ");
    EXPECT_EQ(Sql("select PlanDateTime, PlaySource, MicrophoneSource, PlanMusic, RunDateTime from PlanOne"),
              "2030/05/06 09:30:00|1|Null Input|/music/bell.wav|2030/05/06 08:00:00");
    EXPECT_EQ(Sql("select ContentText from SystemLogs order by rowid desc limit 1"), "Modify Fixed Date Schedule.");

    // The row just saved is still the current one, so the deletion needs no new selection.
    Press("spSkinButton27");
    EXPECT_EQ(boxes_.Last(), "Successfully deleted.");
    EXPECT_EQ(Sql("select count(*) from PlanOne"), "0");
}

// Every case starts from a complete row and spoils one value, so the message can come only from
// that value. A refusal must leave three things as they were: the edit mode, the typed text and
// the table, which is counted once after the loop.
TEST_F(PlanSheetsTest, ASaveStopsAtTheFirstMissingValueAndKeepsTheEditors) {
    TPlanSheet& sheet = OpenPlanOne();
    // The change runs after FillNew and before the save. The closures refer to the sheet and the
    // fixture, both of which outlive the list.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string message;
    };
    // Shared by three different faults: "2030/5/6" and "8:00" lack the fixed width, while
    // "2030/02/30" has the right width but is no calendar day. A check of the width alone would
    // let the last one through.
    const std::string incomplete = "Please enter a complete date (yyyy/mm/dd) and time (hh:nn:ss).";
    const std::vector<Case> cases = {
        {"no target", [&] { sheet.SetTargets("", "", 0); }, "Please choose a Broadcast. Object."},
        {"no file", [&] { Type("spSkinEdit13", ""); }, "Please enter a Identity Contents."},
        {"no microphone", [&] { Child<QRadioButton>("spSkinRadioButton16")->setChecked(true); },
         "Please pick up a Microphone source."},
        {"short date", [&] { Type("spSkinDateEdit1", "2030/5/6"); }, incomplete},
        {"no such day", [&] { Type("spSkinDateEdit1", "2030/02/30"); }, incomplete},
        {"short time", [&] { Type("spSkinTimeEdit1", "8:00"); }, incomplete},
    };
    for (const Case& c : cases) {
        FillNew(sheet, "2030/05/06", "08:00:00");
        c.change();
        Press("spSkinButton24");
        EXPECT_EQ(boxes_.Last(), c.message) << c.what;
        EXPECT_EQ(sheet.EditMode(), 1) << c.what;
        EXPECT_EQ(Child<QLineEdit>("spSkinEdit10")->text(), "Morning") << c.what;
        // Cancels the refused row. Without this the next case would start with the sheet still in
        // mode 1.
        Press("spSkinButton26");
    }
    EXPECT_EQ(Sql("select count(*) from PlanOne"), "0");

    // Only the third programme file is enough.
    FillNew(sheet, "2030/05/06", "08:00:00");
    // FillNew has filled the first file, so it is cleared to make the save rest on the third one
    // alone.
    Type("spSkinEdit13", "");
    Type("spSkinEdit60", "/music/three.wav");
    Press("spSkinButton24");
    EXPECT_EQ(boxes_.Last(), "Successfully created. ");
}

TEST_F(PlanSheetsTest, AModificationThatAnotherProgramsLockRefusesKeepsTheRowBeingEditedAndIsNotLogged) {
    TPlanSheet& sheet = OpenPlanOne();
    FillNew(sheet, "2030/05/06", "08:00:00");
    Press("spSkinButton24");
    Press("spSkinButton28");
    Type("spSkinTimeEdit1", "09:30:00");
    // Counted before the lock is taken, so the later comparison covers exactly the refused save.
    const std::string logged = Sql("select count(*) from SystemLogs");
    {
        // BEGIN IMMEDIATE takes SQLite's write lock in another process: reading still works but a
        // write is refused as busy. The block ends the lock before the checks and the second save,
        // which would otherwise fail as well.
        test::ShellLock lock(DbFile(), "BEGIN IMMEDIATE");
        // Without the lock the save would succeed and the rest would prove nothing, so the test
        // stops here.
        ASSERT_TRUE(lock.Held());
        Press("spSkinButton24");
    }
    // rfind with position 0 tests for a prefix. What follows the prefix is not compared, only
    // shown if the check fails.
    EXPECT_EQ(boxes_.Last().rfind("write data error: ", 0), 0u) << boxes_.Last();
    EXPECT_EQ(sheet.EditMode(), 2);
    EXPECT_EQ(Child<QLineEdit>("spSkinTimeEdit1")->text(), "09:30:00");
    EXPECT_TRUE(Child<QPushButton>("spSkinButton24")->isEnabled());
    EXPECT_EQ(Sql("select count(*) from SystemLogs"), logged) << "nothing was modified";
    // Pressed again without retyping anything. It succeeds only if the refused save kept both the
    // new time and the knowledge of which row is being modified.
    Press("spSkinButton24");
    EXPECT_EQ(boxes_.Last(), "Successfully modified. ");
    EXPECT_EQ(Sql("select PlanDateTime from PlanOne"), "2030/05/06 09:30:00");
}

// The new row is for groups 1 and 2 at 08:00:00. The weekly row shares group 2 and the today row
// group 1, so the tips name Hall for one and Lobby for the other, the weekly part first. A clash
// is only a tip: the row is saved all the same.
TEST_F(PlanSheetsTest, ANewRowShowsTheTargetsThatOtherSchedulesReachAtTheSameTime) {
    TPlanSheet& sheet = OpenPlanOne();
    // This row runs on Tuesdays, while 2030/05/06 is a Monday. It is reported anyway, so a
    // fixed-date row is compared with weekly rows by time and target and not by weekday.
    InsertPlanDay("08:00:00", "2", "true", "false", "true");
    Sql("insert into PlanToday (PlanName,PlanDateTime,TargetType,TargetID,UseState) values ('t','08:00:00',0,'1','true')");
    FillNew(sheet, "2030/05/06", "08:00:00");
    Press("spSkinButton24");
    EXPECT_EQ(boxes_.Last(),
              "Successfully created. Tips: Hall Scheduling Conflict In Weeky Schedule,Lobby Scheduling Conflict In "
              "Today Schedule");

    // The row itself is no clash when modified; an equal second row is.
    Press("spSkinButton28");
    Press("spSkinButton24");
    EXPECT_EQ(boxes_.Last(),
              "Successfully modified. Tips: Hall Scheduling Conflict In Weeky Schedule,Lobby Scheduling Conflict In "
              "Today Schedule");
    FillNew(sheet, "2030/05/06", "08:00:00");
    Press("spSkinButton24");
    // Searched for instead of compared in full, because the weekly and today tips stand in the
    // same message. The first row has the same date, time and both targets, so both names appear.
    EXPECT_NE(boxes_.Last().find("Lobby,Hall Scheduling Conflict In Fixed Date Schedule"), std::string::npos)
        << boxes_.Last();
}

// Group 5 exists but its name is empty. The grid, the target editor and the conflict tip must all
// fall back to the id, or the target would show as nothing and a tip would name no one.
TEST_F(PlanSheetsTest, ATargetWithAnEmptyNameShowsItsIdAndItsRowSavesAgain) {
    Sql("insert or replace into GroupInfo (GroupID, Name) values ('5', '')");
    Sql(std::string("insert into PlanOne (") + kPlanOneColumns +
        ") values ('Nameless','2030/05/06 08:00:00',0,'5','true','','/music/bell.wav','','',34,'true',0,0,0,'',30,'',''),"
        "('Both','2030/05/06 09:00:00',0,'1,5','true','','/music/bell.wav','','',34,'true',0,0,0,'',30,'','')");
    // Gives the save at the end something to clash with at 08:00:00, so that the fallback to the
    // id can be seen in the tip too.
    Sql("insert into PlanToday (PlanName,PlanDateTime,TargetType,TargetID,UseState) values ('t','08:00:00',0,'5','true')");
    TPlanSheet& sheet = OpenPlanOne();
    EXPECT_EQ(GridCell(0, 3), "5");
    EXPECT_EQ(GridCell(1, 3), "Lobby,5");
    // Read before anything is pressed: the first row is current once the sheet opens, and its
    // targets are already in the editors.
    EXPECT_EQ(Child<QLineEdit>("spSkinEdit77")->text(), "5");
    Press("spSkinButton28");
    Press("spSkinButton24");
    EXPECT_EQ(boxes_.Last(), "Successfully modified. Tips: 5 Scheduling Conflict In Today Schedule");
    EXPECT_EQ(sheet.EditMode(), 0);
}

// Which cell has to be filled for a row to count as chosen differs by sheet: the monthly one goes
// by the day of month, the weekly one by the period. A missing time doesn't matter to either, so
// such old rows can still be repaired.
TEST_F(PlanSheetsTest, TheMonthlyAndWeeklyRowsAreChosenByTheirDayOfMonthAndPeriodCells) {
    // Left by an older program: one monthly row without a time, one without a day.
    Sql("insert into PlanMonthy (PlanName,PlanDateTime,TargetType,TargetID,UseState,RunDay,StartDate,EndDate) values "
        "('no-time','',0,'1','true','07','2030/01/01','2030/12/31'),"
        "('no-day','12:00:00',0,'1','true','','2030/01/01','2030/12/31')");
    TPlanSheet& monthly = Open("N28", "PlanMonthySheet");
    QTableWidget* grid = Child<QTableWidget>("spSkinStringGrid8");
    grid->setCurrentCell(0, 0);
    Press("spSkinButton49");
    EXPECT_EQ(monthly.EditMode(), 2) << "a row with its day can be modified";
    // Ends the first modification, so that the mode checked for the second row is the result of
    // its own press.
    Press("spSkinButton47");
    grid->setCurrentCell(1, 0);
    Press("spSkinButton49");
    EXPECT_EQ(monthly.EditMode(), 0) << "a row without its day cannot";
    // With the day cell empty no row counts as chosen, so deleting does nothing, just as modifying
    // did.
    Press("spSkinButton48");
    EXPECT_EQ(Sql("select count(*) from PlanMonthy"), "2") << "nor be deleted";

    Sql("insert into PlanDay (PlanName,StartDate,EndDate,PlanTime,TargetType,TargetID,UseState) values "
        "('no-time','2030/01/01','2030/12/31','',0,'1','true')");
    TPlanSheet& weekly = Open("N18", "PlanDaySheet");
    Child<QTableWidget>("spSkinStringGrid5")->setCurrentCell(0, 0);
    Press("spSkinButton34");
    // The time is empty here but the period cell holds both dates, and that is enough.
    EXPECT_EQ(weekly.EditMode(), 2) << "the weekly row is chosen by its period";
}

TEST_F(PlanSheetsTest, TheWeeklySheetKeepsItsPeriodWeekdaysAndComparesWeekdaysForNewRowsOnly) {
    TPlanSheet& sheet = Open("N18", "PlanDaySheet");
    // Fills a complete weekly row that is left for Monday. The boxes of the other six days are
    // cleared and Monday's is not touched, so the "true" read back for OnMonday comes from the
    // state that a new row starts in.
    const auto fill = [&](const char* start, const char* end) {
        Press("spSkinButton29");
        Type("spSkinEdit16", "Bell");
        Type("spSkinDateEdit2", start);
        Type("spSkinDateEdit3", end);
        Type("spSkinTimeEdit2", "07:30:00");
        sheet.SetTargets("2", "Hall", 0);
        Type("spSkinEdit18", "/music/bell.wav");
        for (const char* box : {"spSkinCheckBox10", "spSkinCheckBox11", "spSkinCheckBox12", "spSkinCheckBox13",
                                "spSkinCheckBox6", "spSkinCheckBox7"}) {
            Child<QCheckBox>(box)->setChecked(false);  // Monday only
        }
    };
    // The start is one day after the end, the smallest period that must be refused.
    fill("2030/01/02", "2030/01/01");
    Press("spSkinButton30");
    EXPECT_EQ(boxes_.Last(), "The period's start date is over end date.Please try again.");
    EXPECT_EQ(sheet.EditMode(), 1);
    Press("spSkinButton32");

    // Equal dates are a valid period of one day. 2030/01/01 is a Tuesday and only Monday is
    // ticked, so this is a row that the sheet asks about before saving; the save below goes
    // through on a Yes.
    fill("2030/01/01", "2030/01/01");
    Press("spSkinButton30");
    EXPECT_EQ(boxes_.Last(), "Successfully created. ");
    EXPECT_EQ(Sql("select StartDate,EndDate,PlanTime,TargetID,OnMonday,OnTuesday,OnSaturday,OnSunday,UseState,"
                  "PlanMusic from PlanDay"),
              "2030/01/01|2030/01/01|07:30:00|2|true|false|false|false|true|/music/bell.wav");
    QTableWidget* grid = Child<QTableWidget>("spSkinStringGrid5");
    EXPECT_EQ(grid->item(0, 1)->text(), "2030/01/01~2030/01/01");
    // Weekday cells read "Yes" or "No", while the two flags checked further down read "NO" in
    // capitals. The exact text is compared, so the two spellings can't be merged without changing
    // this test.
    EXPECT_EQ(grid->item(0, 3)->text(), "Yes");
    EXPECT_EQ(grid->item(0, 4)->text(), "No");
    Sql("update PlanDay set DefaultVolume='false', UseState='false'");
    Press("spSkinButton31");
    EXPECT_EQ(grid->item(0, 22)->text(), "NO");
    EXPECT_EQ(grid->item(0, 24)->text(), "NO");
    EXPECT_FALSE(Child<QCheckBox>("spSkinCheckBox5")->isChecked());
    // The conflict check skips disabled rows, so the first row must be enabled again or the
    // modification below would find no clash.
    Sql("update PlanDay set UseState='true'");
    Press("spSkinButton31");

    // A second row on Tuesday does not clash with Monday's as a new row, but does once modified.
    fill("2030/01/01", "2030/12/31");
    // Moves the row from Monday to Tuesday, since fill always leaves Monday.
    Child<QCheckBox>("spSkinCheckBox3")->setChecked(false);
    Child<QCheckBox>("spSkinCheckBox10")->setChecked(true);
    Press("spSkinButton30");
    EXPECT_EQ(boxes_.Last(), "Successfully created. ");
    Press("spSkinButton34");
    Press("spSkinButton30");
    EXPECT_EQ(boxes_.Last(), "Successfully modified. Tips: Hall Scheduling Conflict In Weeky Schedule");
    // Two rows come back as two lines, in the order of their LogID. The modification has left the
    // weekday flags as they were.
    EXPECT_EQ(Sql("select OnMonday,OnTuesday from PlanDay order by LogID"), "true|false\nfalse|true");
    // The weekly sheet writes no log entry for a modification, unlike the fixed-date, monthly,
    // today and immediate sheets, whose entries are checked in their own tests.
    EXPECT_EQ(Sql("select count(*) from SystemLogs where ContentText like 'Modify%'"), "0");
}

// The stored day is two-digit text, so "7" is refused although 7 is a day of the month, and "07"
// is kept as "07". "32" and "00" lie just outside the range on either side.
TEST_F(PlanSheetsTest, TheMonthlySheetKeepsItsDayAndPeriodAndRefusesADayTheRunnerNeverMatches) {
    TPlanSheet& sheet = Open("N28", "PlanMonthySheet");
    const auto fill = [&](const QString& day) {
        Press("spSkinButton44");
        Type("spSkinEdit41", "Payday");
        Type("spSkinDateEdit4", "2030/01/01");
        Type("spSkinDateEdit5", "2030/12/31");
        Child<QComboBox>("spSkinComboBox20")->setEditText(day);
        Type("spSkinTimeEdit4", "12:00:00");
        sheet.SetTargets("1001", "Gate", 1);
        // click() also emits the clicked signal, as an operator's click does; setChecked() would
        // emit only toggled.
        Child<QRadioButton>("spSkinRadioButton32")->click();
        Type("spSkinEdit45", "/music/noon.wav");
    };
    for (const char* day : {"7", "32", "00"}) {
        fill(day);
        Press("spSkinButton45");
        EXPECT_EQ(boxes_.Last(), "Please choose a Day of Month from 01 to 31.") << day;
        Press("spSkinButton47");
    }
    // The day is valid this time, so the save gets as far as comparing the dates. The end is one
    // day before the start.
    fill("07");
    Type("spSkinDateEdit5", "2029/12/31");
    Press("spSkinButton45");
    EXPECT_EQ(boxes_.Last(), "The period's start date is over end date.Please retry again.");
    Press("spSkinButton47");

    fill("07");
    Press("spSkinButton45");
    EXPECT_EQ(boxes_.Last(), "Successfully created. ");
    // The target is a station, stored as type 1 with the station number as its id. The grid finds
    // the name "Gate" by that pair.
    EXPECT_EQ(Sql("select PlanDateTime,RunDay,StartDate,EndDate,TargetType,TargetID from PlanMonthy"),
              "12:00:00|07|2030/01/01|2030/12/31|1|1001");
    QTableWidget* grid = Child<QTableWidget>("spSkinStringGrid8");
    EXPECT_EQ(grid->item(0, 1)->text(), "2030/01/01~2030/12/31");
    EXPECT_EQ(grid->item(0, 5)->text(), "Gate");

    // Modified, the row is no clash with itself; a today row for the same station is.
    Sql("insert into PlanToday (PlanName,PlanDateTime,TargetType,TargetID,UseState) values ('t','12:00:00',1,'1001','true')");
    Press("spSkinButton49");
    EXPECT_EQ(Child<QComboBox>("spSkinComboBox20")->currentText(), "07");
    Press("spSkinButton45");
    // The today row was inserted without a PlanDate and is reported all the same, so the check
    // doesn't need the row to carry a date.
    EXPECT_EQ(boxes_.Last(), "Successfully modified. Tips: Gate Scheduling Conflict In Today Schedule");
    EXPECT_EQ(Sql("select ContentText from SystemLogs order by rowid desc limit 1"), "Modify Monthy Schedule.");
}

// The sheet has no date editor in play: PlanDateTime holds just the time, and the day of the save
// goes into PlanDate. A schedule from an earlier day is made current again simply by saving it.
TEST_F(PlanSheetsTest, TheTodaySheetStampsEverySaveWithTheDayOfTheSave) {
    TPlanSheet& sheet = Open("N26", "PlanTodaySheet");
    Press("spSkinButton5");
    Type("spSkinEdit31", "Drill");
    Type("spSkinTimeEdit3", "10:15:00");
    sheet.SetTargets("1", "Lobby", 0);
    // The file goes into the second programme field, read back as PlanMusic2, and is the only one
    // given.
    Type("spSkinEdit63", "/music/drill.wav");
    Press("spSkinButton18");
    EXPECT_EQ(boxes_.Last(), "Successfully created. ");
    const std::string today = platform::NowText("yyyy/mm/dd");
    EXPECT_EQ(Sql("select PlanDateTime,PlanDate,TargetID,PlanMusic2,ifnull(RunDateTime,'NULL') from PlanToday"),
              "10:15:00|" + today + "|1|/music/drill.wav|NULL");

    // A row of an earlier day is stamped anew by a modification, and is no clash with itself.
    Sql("update PlanToday set PlanDate='2000/01/01', RunDateTime='2000/01/01 10:15:00'");
    // Loads the changed row, so that the modification starts from the old run mark.
    Press("spSkinButton19");
    EXPECT_EQ(Child<QTableWidget>("spSkinStringGrid3")->item(0, 18)->text(), "2000/01/01 10:15:00");
    Press("spSkinButton22");
    Press("spSkinButton18");
    EXPECT_EQ(boxes_.Last(), "Successfully modified. ");
    // PlanDate has moved to the current day while RunDateTime still holds the old mark. A
    // modification changes when the row is due but doesn't forget when it last ran.
    EXPECT_EQ(Sql("select PlanDate,RunDateTime from PlanToday"), today + "|2000/01/01 10:15:00");
    EXPECT_EQ(Sql("select ContentText from SystemLogs order by rowid desc limit 1"), "Modify Today Schedule.");
}

TEST_F(PlanSheetsTest, TheImmediateSheetSavesWithoutChecksAndRestartMakesARowWaitAgain) {
    TPlanSheet& sheet = Open("N27", "PlanNowSheet");
    Press("spSkinButton50");  // an empty table: nothing to restart
    EXPECT_TRUE(boxes_.shown.empty());
    // Shares group 1 with the new row. It is there so that the missing tip in the message below
    // means something.
    Sql("insert into PlanToday (PlanName,PlanDateTime,TargetType,TargetID,UseState) values ('t','00:00:00',0,'1','true')");
    Press("spSkinButton35");
    Type("spSkinEdit36", "Now");
    sheet.SetTargets("1", "Lobby", 0);
    Child<QRadioButton>("spSkinRadioButton30")->setChecked(true);
    Child<QComboBox>("spSkinComboBox16")->setEditText("Null Input");
    Press("spSkinButton37");
    EXPECT_EQ(boxes_.Last(), "Successfully created.") << "no tips, not even the blank";
    EXPECT_EQ(Sql("select PlanName,TargetID,PlaySource,MicrophoneSource,PlanMusic,ifnull(RunDateTime,'NULL') from PlanNow"),
              "Now|1|1|Null Input||NULL");

    // Marks the row as already run, the state that the restart has to undo.
    Sql("update PlanNow set RunDateTime='2030/01/01 00:00:00'");
    Press("spSkinButton39");
    Press("spSkinButton43");  // modifying meanwhile does not stop a restart
    Press("spSkinButton50");
    EXPECT_EQ(boxes_.Last(), "Successfully modified.");
    // quote() tells empty text from null, which the shell would print alike. A restart writes
    // empty text, while a row that was just created holds null.
    EXPECT_EQ(Sql("select quote(RunDateTime) from PlanNow"), "''");
    EXPECT_EQ(sheet.EditMode(), 2);
    // The edit was still open after the restart, so the save ends it normally and is logged as a
    // modification.
    Press("spSkinButton37");
    EXPECT_EQ(Sql("select ContentText from SystemLogs order by rowid desc limit 1"), "Modify Immediately Schedule.");

    // No seat runs the row: "Stop Task" signals none and says nothing.
    const std::size_t shown = boxes_.shown.size();
    Press("spSkinButton72");
    EXPECT_EQ(boxes_.shown.size(), shown);
    EXPECT_EQ(form_->Control().Parts().Seats.DisconnectPlan(4, std::stoll(Sql("select LogID from PlanNow"))), 0);
}

// Follows a target list out to the selector page and back. The sheet keeps its edit open
// meanwhile, and takes over ids and names together when the choice is confirmed, or nothing when
// it is cancelled.
TEST_F(PlanSheetsTest, TheSelectorReturnsTheChosenTargetsSortedAndDropsIdsThatNoLongerExist) {
    TPlanSheet& sheet = OpenPlanOne();
    Press("spSkinButton23");
    sheet.SetTargets("2,1,99", "Hall,Lobby,Gone", 0);
    Press("RzButton13");
    // The rest works on the lists of this page, so the test stops if it didn't open.
    ASSERT_EQ(CurrentPage()->objectName(), "StationSelectorheet");
    EXPECT_EQ(Child<QGroupBox>("spSkinListBox3Caption")->title(), "Selected Groups:");
    auto* chosen = Child<QListWidget>("spSkinListBox3");
    auto* others = Child<QListWidget>("spSkinListBox4");
    ASSERT_EQ(chosen->count(), 2) << "99 is no group any more";
    const auto texts = [](QListWidget* list) {
        QStringList all;
        for (int i = 0; i < list->count(); ++i) all << list->item(i)->text();
        return all;
    };
    EXPECT_TRUE(texts(chosen).contains("Lobby") && texts(chosen).contains("Hall"));
    // Guards the next line: were "Roof" missing, indexOf would give -1, item(-1) would be null,
    // and selecting it would crash.
    ASSERT_TRUE(texts(others).contains("Roof"));
    others->item(static_cast<int>(texts(others).indexOf("Roof")))->setSelected(true);
    auto* selector = form_->findChild<TStationSelectorSheet*>("StationSelectorheet");
    selector->spSkinListBox4ListBoxDragDrop();  // dropped back on its own side: nothing moves
    EXPECT_EQ(chosen->count(), 2);
    // A drop on the chosen list moves what is selected in the other list and appends it at the
    // end. The order is settled only when the choice is confirmed.
    selector->spSkinListBox3ListBoxDragDrop();
    EXPECT_EQ(texts(chosen).back(), "Roof");
    EXPECT_FALSE(texts(others).contains("Roof"));

    Press("spSkinButton67");
    EXPECT_EQ(CurrentPage()->objectName(), "PlanOneSheet");
    EXPECT_EQ(sheet.EditMode(), 1) << "the edit survives the visit";
    // Sorted by the whole "id=name" text: "11=roof" before "1=lobby".
    EXPECT_EQ(sheet.TargetIds(), "11,1,2");
    EXPECT_EQ(Child<QLineEdit>("spSkinEdit77")->text(), "Roof,Lobby,Hall");

    // Stations: Cancel leaves the sheet as it was.
    Child<QRadioButton>("spSkinRadioButton2")->click();
    Press("RzButton14");
    EXPECT_EQ(Child<QGroupBox>("spSkinListBox3Caption")->title(), "Selected Stations:");
    // The sheet's targets are groups, so none of them appears when the page is opened for
    // stations.
    EXPECT_EQ(chosen->count(), 0);
    Press("spSkinButton68");
    EXPECT_EQ(CurrentPage()->objectName(), "PlanOneSheet");
    EXPECT_EQ(sheet.TargetIds(), "11,1,2");
}

// The overview is first opened on empty tables, then its rows are computed by ReadScheduleSummary
// for a given moment, so the result does not hang on the day of the test. The data sits on either
// side of 2026/06/15 09:00:00, often by one second.
TEST_F(PlanSheetsTest, TheOverviewListsWhatIsStillDueAndWhatSeatsRun) {
    Open("N46", "PlanSummarySheet");
    EXPECT_EQ(Child<QTableWidget>("spSkinStringGrid13")->rowCount(), 0) << "nothing due";
    // Group 5 exists without a name and group 9 does not exist. The overview shows the first as
    // "5" but drops the second, so '9,2' becomes just "Hall", whereas the sheet's grid shows an
    // unknown id bare.
    Sql("insert or replace into GroupInfo (GroupID, Name) values ('5', '')");
    // The period of week-due ends today and its time is one second ahead, so it is listed, even
    // though its start lies in 2030. week-over has the same last day but its time is not later
    // than now, and week-off is disabled.
    Sql("insert into PlanDay (PlanName,StartDate,EndDate,PlanTime,TargetType,TargetID,UseState,PlaySource,PlanMusic3,"
        "OnMonday,OnTuesday,OnWednesday,OnThursday,OnFriday,OnSaturday,OnSunday) values "
        "('week-due','2030/01/01','2026/06/15','09:00:01',0,'1,5',   'true',0,'/m/3.wav','true','false','true','false','false','false','false'),"
        "('week-over','2026/01/01','2026/06/15','09:00:00',0,'1','true',0,'','false','false','false','false','false','false','false'),"
        "('week-off','2026/01/01','2026/12/31','09:00:00',0,'1','false',0,'','false','false','false','false','false','false','false')");
    // month-later ends in July, so its day 01 doesn't matter. The other three end in June and are
    // judged by their day against the 15th: 16 is ahead and 14 is past. Day 15 at exactly 09:00:00
    // still counts.
    Sql("insert into PlanMonthy (PlanName,PlanDateTime,TargetType,TargetID,UseState,PlaySource,MicrophoneSource,RunDay,"
        "StartDate,EndDate) values ('month-later','01:00:00',1,'1001','true',1,'Line In','01','2026/01/01','2026/07/01'),"
        "('month-day-ahead','01:00:00',1,'1001','true',1,'Line In','16','2026/01/01','2026/06/30'),"
        "('month-day-past','01:00:00',1,'1001','true',1,'Line In','14','2026/01/01','2026/06/30'),"
        "('month-today-later','09:00:00',1,'1001','true',1,'Line In','15','2026/01/01','2026/06/30')");
    // one-due and one-past lie one second either side of the given moment. one-running is both
    // disabled and past, so it can be listed only because it is running.
    Sql("insert into PlanOne (PlanName,PlanDateTime,TargetType,TargetID,UseState,PlaySource,PlanMusic) values "
        "('one-due','2026/06/15 09:00:01',0,'9,2','true',0,'/m/a.wav'),('one-past','2026/06/15 08:59:59',0,'2','true',0,''),"
        "('one-running','2026/06/14 08:00:00',0,'2','false',0,'')");
    // At exactly the given moment today-due is still listed. today-other-day has a later time but
    // the date of the day before, so the date has to match as well.
    Sql("insert into PlanToday (PlanName,PlanDateTime,TargetType,TargetID,UseState,PlaySource,PlanDate) values "
        "('today-due','09:00:00',0,'2','true',0,'2026/06/15'),('today-other-day','10:00:00',0,'2','true',0,'2026/06/14')");
    // Expected to stay out of the list: it is not among the running rows.
    Sql("insert into PlanNow (PlanName,TargetType,TargetID,PlaySource) values ('now',0,'2',0)");
    const std::string running = Sql("select LogID from PlanOne where PlanName='one-running'");
    // The first of the four lists of running rows holds the LogID of the fixed-date row; the other
    // three are empty. Passing them in saves the test from having to start a real playback.
    const ScheduleSummary summary =
        ReadScheduleSummary(form_->Control().Parts().Records.Database, SummaryClockOf("2026/06/15 09:00:00"),
                            {std::vector<std::int64_t>{std::stoll(running)}, {}, {}, {}}, 0);
    EXPECT_EQ(summary.Message, "");
    std::vector<std::string> lines;
    for (const auto& row : summary.Rows) lines.push_back(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "|" + row[4]);
    // Rows come table by table: weekly, monthly, fixed date, today. The last column depends on the
    // source: the files after one label, the microphone after another, and nothing where no file
    // is set.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "week-due|On Mondays,Wednesdays|09:00:01|Lobby,5|Identity Contents:/m/3.wav",
                         "month-later|The 01th of each month.|01:00:00|Gate|Microphone:Line In",
                         "month-day-ahead|The 16th of each month.|01:00:00|Gate|Microphone:Line In",
                         "month-today-later|The 15th of each month.|09:00:00|Gate|Microphone:Line In",
                         "one-due|Fixed Date,2026/06/15|09:00:01|Hall|Identity Contents:/m/a.wav",
                         "one-running|Fixed Date,2026/06/14|08:00:00|Hall|",
                         "today-due|Today|09:00:00|Hall|"}));
}

// By the runner's own rules, from 2030/03/15 10:00:00 (a Friday).
TEST(NeverDueRows, ARowIsDueWhenOneOfItsDaysAndTimesIsStillToCome) {
    // A fixed local moment, so the expected answers don't depend on the day of the test. The
    // result of FromLocal is divided by 1000000000 to give the whole seconds that HasDueMoment
    // takes.
    const std::int64_t from = platform::FromLocal({.year = 2030, .month = 3, .day = 15, .hour = 10}) / 1000000000;
    // The columns every save writes besides the times.
    const auto row = [](std::vector<PlanColumnValue> values) {
        for (const char* column : {"PlanName", "TargetID", "PromptMusic", "PlanMusic", "EndMusic", "DefaultVolume",
                                   "MicrophoneSource", "PlanMusic2", "PlanMusic3"}) {
            values.push_back({column, SqlText("")});
        }
        for (const char* column : {"TargetType", "Volume", "DelayPlayTime", "RepeatTime", "PlaySource",
                                   "PlayMicrophoneTime"}) {
            values.push_back({column, SqlInt(0)});
        }
        return values;
    };
    // Rows are disabled here on purpose: the two monthly cases expected to be due show that
    // UseState plays no part in the answer.
    const auto monthly = [&](const char* start, const char* end, const char* day, const char* time) {
        return row({{"PlanDateTime", SqlText(time)}, {"RunDay", SqlText(day)}, {"StartDate", SqlText(start)},
                    {"EndDate", SqlText(end)}, {"UseState", SqlText("false")}});
    };
    // The days string has one character for each weekday from Monday on, and 'x' ticks it:
    // "x------" is Monday only. It must have seven characters, as the loop reads all seven places.
    const auto weekly = [&](const char* start, const char* end, const char* days, const char* time) {
        std::vector<PlanColumnValue> values{{"StartDate", SqlText(start)}, {"EndDate", SqlText(end)},
                                            {"PlanTime", SqlText(time)}, {"UseState", SqlText("true")}};
        static constexpr const char* kDays[7] = {"OnMonday", "OnTuesday", "OnWednesday", "OnThursday",
                                                 "OnFriday", "OnSaturday", "OnSunday"};
        for (int i = 0; i < 7; ++i) values.push_back({kDays[i], SqlText(days[i] == 'x' ? "true" : "false")});
        return row(values);
    };
    struct Case {
        const char* What;
        PlanTable Table;
        std::vector<PlanColumnValue> Values;
        bool Due;
    };
    // The pairs differ by what decides them. Day 01 is not in 03/15 to 03/15 but is in 03/15 to
    // 04/14, as April 1st. Day 31 from April 1st on first falls on May 31st. Monday after Friday
    // 03/15 is 03/18, so a period to 03/17 holds none and one to 03/18 does. A time equal to the
    // starting second still counts, and one second earlier does not.
    const std::vector<Case> cases = {
        {"a new monthly row: one day, the 1st", PlanTable::PlanMonthy, monthly("2030/03/15", "2030/03/15", "01", "10:30:00"), false},
        {"a month holding the day", PlanTable::PlanMonthy, monthly("2030/03/15", "2030/04/14", "01", "10:30:00"), true},
        {"today, later (disabled rows count)", PlanTable::PlanMonthy, monthly("2030/03/15", "2030/03/15", "15", "10:30:00"), true},
        {"today, earlier", PlanTable::PlanMonthy, monthly("2030/03/15", "2030/03/15", "15", "09:59:59"), false},
        {"no 31st in April", PlanTable::PlanMonthy, monthly("2030/04/01", "2030/04/30", "31", "10:30:00"), false},
        {"no 29th in February 2030", PlanTable::PlanMonthy, monthly("2030/02/01", "2030/03/14", "29", "10:30:00"), false},
        {"a 31st two months on", PlanTable::PlanMonthy, monthly("2030/04/01", "2099/12/31", "31", "10:30:00"), true},
        {"a period over", PlanTable::PlanMonthy, monthly("2029/01/01", "2030/03/14", "01", "10:30:00"), false},
        {"a new weekly row: one day, Monday only", PlanTable::PlanDay, weekly("2030/03/15", "2030/03/15", "x------", "11:00:00"), false},
        {"Friday to Sunday, Monday only", PlanTable::PlanDay, weekly("2030/03/15", "2030/03/17", "x------", "11:00:00"), false},
        {"Friday to Monday", PlanTable::PlanDay, weekly("2030/03/15", "2030/03/18", "x------", "11:00:00"), true},
        {"no weekday", PlanTable::PlanDay, weekly("2030/01/01", "2031/12/31", "-------", "11:00:00"), false},
        {"the fixed second itself", PlanTable::PlanOne, row({{"PlanDateTime", SqlText("2030/03/15 10:00:00")}}), true},
        {"a second before", PlanTable::PlanOne, row({{"PlanDateTime", SqlText("2030/03/15 09:59:59")}}), false},
        {"far ahead", PlanTable::PlanOne, row({{"PlanDateTime", SqlText("2099/01/01 00:00:00")}}), true},
        {"today's row, earlier", PlanTable::PlanToday,
         row({{"PlanDateTime", SqlText("09:00:00")}, {"PlanDate", SqlText("2030/03/15")}}), false},
        {"today's row, later", PlanTable::PlanToday,
         row({{"PlanDateTime", SqlText("23:59:59")}, {"PlanDate", SqlText("2030/03/15")}}), true},
        {"an immediate row", PlanTable::PlanNow, {}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(HasDueMoment(c.Table, c.Values, from), c.Due) << c.What;
}

// Each row that can't run is saved twice: No must write nothing and keep the edit open, and Yes
// must then save the same row. Rows that can run must be saved without a question.
TEST_F(PlanSheetsTest, ARowThatCanNeverRunIsSavedOnlyWhenTheOperatorSaysSo) {
    const std::string question =
        "This schedule will never run: its period holds no day and time still to come. Save it anyway?";
    struct Case {
        const char* What;
        const char* Menu;
        const char* Sheet;
        std::function<void(TPlanSheet&)> Fill;  // after New
        const char* Save;
        const char* Table;
        bool Asks;
    };
    const auto monthly = [this](const char* start, const char* end, const char* day) {
        // Captures by value, because the returned closure is called after this builder has
        // returned and references to its parameters would dangle. The captured pointers themselves
        // point to string literals, which last for the whole program.
        return [=, this](TPlanSheet& sheet) {
            Type("spSkinDateEdit4", start);
            Type("spSkinDateEdit5", end);
            Child<QComboBox>("spSkinComboBox20")->setEditText(day);
            Type("spSkinTimeEdit4", "12:00:00");
            sheet.SetTargets("1", "Lobby", 0);
            Type("spSkinEdit45", "/music/noon.wav");
        };
    };
    const auto weekly = [this](const char* start, const char* end) {
        return [=, this](TPlanSheet& sheet) {
            Type("spSkinDateEdit2", start);
            Type("spSkinDateEdit3", end);
            Type("spSkinTimeEdit2", "12:00:00");
            for (const char* box : {"spSkinCheckBox10", "spSkinCheckBox11", "spSkinCheckBox12", "spSkinCheckBox13",
                                    "spSkinCheckBox6", "spSkinCheckBox7"}) {
                Child<QCheckBox>(box)->setChecked(false);  // Monday only
            }
            sheet.SetTargets("1", "Lobby", 0);
            Type("spSkinEdit18", "/music/noon.wav");
        };
    };
    // 2030/01/01 is a Tuesday, so that day alone holds no Monday, while the week up to 2030/01/07
    // ends on one. In the same way 03/15 alone holds no 1st, and March holds its 15th.
    const std::vector<Case> cases = {
        {"monthly: one day without the 1st", "N28", "PlanMonthySheet", monthly("2030/03/15", "2030/03/15", "01"),
         "spSkinButton45", "PlanMonthy", true},
        {"monthly: a month holding the 15th", "N28", "PlanMonthySheet", monthly("2030/03/01", "2030/03/31", "15"),
         "spSkinButton45", "PlanMonthy", false},
        {"weekly: a Tuesday, Monday only", "N18", "PlanDaySheet", weekly("2030/01/01", "2030/01/01"), "spSkinButton30",
         "PlanDay", true},
        {"weekly: a week", "N18", "PlanDaySheet", weekly("2030/01/01", "2030/01/07"), "spSkinButton30", "PlanDay",
         false},
        {"fixed date: passed", "N19", "PlanOneSheet",
         [this](TPlanSheet& sheet) {
             Type("spSkinDateEdit1", "2020/01/01");
             Type("spSkinTimeEdit1", "08:00:00");
             sheet.SetTargets("1", "Lobby", 0);
             Type("spSkinEdit13", "/music/bell.wav");
         },
         "spSkinButton24", "PlanOne", true},
    };
    TMainForm& form = LoggedIn();
    for (const Case& c : cases) {
        form.findChild<QAction*>(c.Menu)->trigger();
        TPlanSheet& sheet = *form.findChild<TPlanSheet*>(c.Sheet);
        // Called directly because the New button has a different name on each sheet and the cases
        // don't list it.
        sheet.NewClick();
        c.Fill(sheet);
        const std::string count = std::string("select count(*) from ") + c.Table;
        // Cleared for each case, so that the comparisons below see only what this save asked and
        // showed.
        boxes_.questions.clear();
        boxes_.shown.clear();
        boxes_.answer = false;
        Press(c.Save);
        if (c.Asks) {
            EXPECT_EQ(boxes_.questions, std::vector<std::string>{question}) << c.What;
            EXPECT_EQ(sheet.EditMode(), 1) << c.What << ": No keeps the row being edited";
            EXPECT_TRUE(boxes_.shown.empty()) << c.What << ": " << boxes_.Last();
            EXPECT_EQ(Sql(count), "0") << c.What << ": nothing written";
            // Saves again without filling anything in, which works only because No left the
            // editors as they were.
            boxes_.answer = true;
            Press(c.Save);
        } else {
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(boxes_.questions.empty()) << c.What << ": " << boxes_.questions.front();
        }
        EXPECT_EQ(boxes_.Last(), "Successfully created. ") << c.What;
        EXPECT_EQ(Sql(count), "1") << c.What;
        // The next case needs an empty table for its counts. It also needs no leftover row for
        // Lobby at 12:00:00, which would add a conflict tip to the message.
        Sql(std::string("delete from ") + c.Table);
        boxes_.answer = true;
    }
    // In Chinese as well.
    form.Control().Parts().Options.SelectLanguage(1);
    form.findChild<QAction*>("N28")->trigger();
    TPlanSheet& sheet = *form.findChild<TPlanSheet*>("PlanMonthySheet");
    sheet.NewClick();
    // The builder's result is called at once, on a new row. With the answer No nothing is saved,
    // so only the question is checked.
    monthly("2030/03/15", "2030/03/15", "01")(sheet);
    boxes_.answer = false;
    Press("spSkinButton45");
    EXPECT_EQ(boxes_.questions.back(), "此排程的有效期間內已沒有尚未到來的執行日期與時間，永遠不會執行。仍要儲存嗎?");
}

// Calls CheckConflict directly, with no sheet in between. It returns the names of the shared
// targets, or an empty text when there are none, and the moment of comparison is passed in so that
// "already passed" is fixed.
TEST_F(PlanSheetsTest, TheChecksMatchWholeTargetIdsOfEnabledRowsOnly) {
    Form();
    ConfigDatabase& database = form_->Control().Parts().Records.Database;
    const TargetNames names = ReadTargetNames(database);
    const std::string now = "2026/01/01 00:00:00";
    // Every list contains the digit 1 but not the id 1, at the start, in the middle or at the end
    // of an entry. A plain text search would report each of them.
    for (const char* stored : {"11", "21,3", "5,12", "3,110"}) {
        Sql(std::string("delete from PlanMonthy; insert into PlanMonthy (PlanDateTime,TargetType,TargetID,UseState) "
                        "values ('08:00:00',0,'") + stored + "','true')");
        EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Monthly, .Time = "08:00:00", .Ids = "1"}, names, now),
                  "")
            << stored;
    }
    // The id 1 alone, first, in the middle and last, so that each position of the separators is
    // covered. The request is for "2,1" and the answer is just "Lobby", the part that both sides
    // share.
    for (const char* stored : {"1", "1,5", "3,1,5", "5,1"}) {
        Sql(std::string("delete from PlanMonthy; insert into PlanMonthy (PlanDateTime,TargetType,TargetID,UseState) "
                        "values ('08:00:00',0,'") + stored + "','true')");
        EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Monthly, .Time = "08:00:00", .Ids = "2,1"}, names,
                                now),
                  "Lobby")
            << stored;
    }
    // The last pass of the loop has left the row "5,1" in the table. It would match by id and
    // time, so it is the target type that keeps it out.
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Monthly, .Time = "08:00:00", .Ids = "1", .TargetType = 1},
                            names, now),
              "")
        << "another target type";
    // One second off is no clash, as the times must be equal.
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Monthly, .Time = "08:00:01", .Ids = "1"}, names, now), "");
    Sql("update PlanMonthy set UseState='false'");
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Monthly, .Time = "08:00:00", .Ids = "1"}, names, now), "");

    // Weekdays count for a new weekly row only; a modified one is compared whatever its days.
    const std::string monday = InsertPlanDay("07:00:00", "2", "true", "true", "false");
    // Index 0 is Monday, so index 1 is Tuesday.
    std::array<bool, 7> tuesday{};
    tuesday[1] = true;
    std::array<bool, 7> mondayOnly{};
    mondayOnly[0] = true;
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Weekly, .Time = "07:00:00", .Ids = "2", .Weekdays = tuesday},
                            names, now),
              "");
    EXPECT_EQ(CheckConflict(database,
                            {.Table = ConflictTable::Weekly, .Time = "07:00:00", .Ids = "2", .Weekdays = mondayOnly},
                            names, now),
              "Hall");
    // No weekdays are given, which is how a modified row is compared, and so Monday's row matches
    // whatever its days are.
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Weekly, .Time = "07:00:00", .Ids = "2"}, names, now),
              "Hall");
    // The LogID leaves out the row itself. Without it a modified row would clash with its own
    // stored copy.
    EXPECT_EQ(CheckConflict(database,
                            {.Table = ConflictTable::Weekly, .Time = "07:00:00", .Ids = "2", .LogId = std::stoll(monday)},
                            names, now),
              "")
        << "the row being modified";

    // Fixed-date rows: only those still to come; a bare time matches any date.
    Sql("insert into PlanOne (PlanDateTime,TargetType,TargetID,UseState) values ('2025/12/31 07:00:00',0,'2','true'),"
        "('2026/03/01 07:00:00',0,'11','true')");
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::FixedDate, .Time = "2025/12/31 07:00:00", .Ids = "2"},
                            names, now),
              "")
        << "already passed";
    // The bare time fits both rows, but the one for group 2 lies before the given moment and drops
    // out. What remains is group 11, so the answer is "Roof" without "Hall".
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::FixedDate, .Time = "07:00:00", .Ids = "2,11"}, names, now),
              "Roof");
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::FixedDate, .Time = "2026/03/01 07:00:00", .Ids = "11"},
                            names, now),
              "Roof");

    // A table that can't be read gives no clash, not a failure, so a save isn't stopped by it. The
    // table is gone for the rest of the test, so this has to come after every check that reads it.
    Sql("drop table PlanToday");
    EXPECT_EQ(CheckConflict(database, {.Table = ConflictTable::Today, .Time = "07:00:00", .Ids = "2"}, names, now), "");
    // The place in the list decides which schedule is named: the second is the monthly one, the
    // fourth today's. Empty places are skipped and the others joined with a comma, here in the
    // Chinese wording.
    EXPECT_EQ(ConflictTips({"", "A", "", "B"}, 1), "提示: A 在月排程有衝突,B 在每日排程有衝突");
}

}  // namespace
}  // namespace orvanta
