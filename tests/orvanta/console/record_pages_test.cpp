// The record sheets (system log, broadcast log and its CSV file), the "Save Log" switch,
// and the earthquake-warning and time-server pages, driven through their component
// names; what they store is read back with the sqlite3 shell, Python's csv module and
// the start-up's own reader of "history.ini".
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/settings_pages.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/history_settings.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using testsupport::ReadFileBytes;

// The rows of a CSV file as Python's csv module reads them, as JSON.
std::string PythonCsvRows(const std::string& path) {
    // Starts at a failing value, so the check below cannot pass on an exit status that was never
    // stored.
    int code = -1;
    // The path goes in as an argument of its own and is read as sys.argv[1], so it needs no
    // quoting inside the script. newline='' leaves line breaks inside quoted fields to the csv
    // reader, and ensure_ascii=False prints Chinese text as it is, so the tests can compare with
    // plain UTF-8 literals.
    std::string out = test::RunProgram(
        {"python3", "-c",
         "import csv, json, sys\n"
         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
         "    print(json.dumps(list(csv.reader(f)), ensure_ascii=False))\n",
         path},
        &code);
    // A function that returns a value cannot use the ASSERT macros, so a failed script is recorded
    // here and its output is still handed back to the caller.
    EXPECT_EQ(code, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Adds to the main-form fixture the means to run a menu action by name, to read a grid as plain
// strings and to collect the log files under the test's folder_. That folder name ends with its
// separator, which is why file names are appended to it directly.
class RecordPagesTest : public test::MainFormTest {
protected:
    // Triggering a disabled QAction does nothing, so the enabled state is asserted first;
    // otherwise the failure would show up later as a wrong page. The assertion leaves this helper
    // but not the calling test.
    void Trigger(const char* action) {
        auto* command = Child<QAction>(action);
        ASSERT_TRUE(command->isEnabled()) << action;
        command->trigger();
    }
    static std::string Cell(QTableWidget* grid, int row, int column) {
        const QTableWidgetItem* item = grid->item(row, column);
        return item != nullptr ? item->text().toStdString() : std::string("<none>");
    }
    // Each column needs a header item of its own, since horizontalHeaderItem returns null where
    // none was set and the result is used unchecked.
    static std::vector<std::string> Headers(QTableWidget* grid) {
        std::vector<std::string> headers;
        for (int c = 0; c < grid->columnCount(); ++c) headers.push_back(grid->horizontalHeaderItem(c)->text().toStdString());
        return headers;
    }
    // Every line the log files of one report hold (prefix "Err_", "Evn_", "IP_", "Wrn_").
    std::string LogFiles(const std::string& prefix) {
        // The files are joined in whatever order the directory walk gives, so callers may search
        // the text or test it for emptiness but not rely on its order. The walk throws when the
        // Logs folder is missing, so a test must create that folder before calling this.
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "Logs")) {
            // rfind with position 0 can match at the very start of the name and nowhere else,
            // which makes this a starts-with test: a name with "IP_" in its middle is not taken.
            if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0) {
                text += ReadFileBytes(entry.path().string());
            }
        }
        return text;
    }
};

TEST_F(RecordPagesTest, TheSystemLogSheetListsEveryRowAndDeletesExactlyTheSelectedRange) {
    TMainForm& form = LoggedIn();
    // Each note carries an apostrophe and double quotes, characters that would end a string early
    // if the text were pasted into the SQL statement.
    for (int n = 1; n <= 5; ++n) form.Control().Parts().Operator.WriteSystemLog("note " + std::to_string(n) + " it's \"quoted\"");
    Trigger("N43");
    EXPECT_EQ(CurrentPage()->objectName(), "SystemLogsSheet");
    auto* grid = Child<QTableWidget>("spSkinStringGrid11");
    EXPECT_EQ(Headers(grid), (std::vector<std::string>{"Login ID", "Date", "Time", "Content"}));
    EXPECT_EQ(grid->columnWidth(0), 80);
    // Two rows come from the start and the login, five from the notes above: 2 + 5 = 7.
    ASSERT_EQ(grid->rowCount(), 7);
    EXPECT_EQ(Cell(grid, 0, 0), "") << "the start-up row has no operator";
    EXPECT_EQ(Cell(grid, 0, 3), "Startup program.");
    EXPECT_EQ(Cell(grid, 1, 0), "admin");
    EXPECT_EQ(Cell(grid, 1, 3), "Login Successful.");
    EXPECT_EQ(Cell(grid, 6, 3), "note 5 it's \"quoted\"") << "bound values keep apostrophes and quotes";
    // The expected date comes from the stored row and not from the clock, so a run that passes
    // midnight still agrees.
    EXPECT_EQ(Cell(grid, 6, 1), Sql("select LogDate from SystemLogs order by LogID desc limit 1"));
    EXPECT_EQ(grid->currentRow(), 6) << "the last row is selected";

    // Nothing selected: nothing is asked and nothing deleted.
    grid->clearSelection();
    Press("spSkinButton76");
    EXPECT_TRUE(boxes_.questions.empty());

    // Grid rows 3 to 5 are "note 1" to "note 3"; No keeps them.
    grid->setRangeSelected(QTableWidgetSelectionRange(2, 0, 4, 3), true);
    // The selected range counts from 0: rows 0 and 1 are the start-up and the login, so rows 2 to
    // 4 hold the first three notes. The selection is not set again before the second press, so
    // refusing the question must leave it in place.
    boxes_.answer = false;
    Press("spSkinButton76");
    // Exactly one question also confirms that the earlier press without a selection added none.
    ASSERT_EQ(boxes_.questions.size(), 1u);
    EXPECT_EQ(boxes_.questions[0], "Please confirm you are deleting System Logs.");
    EXPECT_EQ(Sql("select count(*) from SystemLogs"), "7");

    // Every box of the deletion waits for its OK with the database free for the others.
    bool databaseFree = true;
    // The lock is tried from a second thread because the answer means nothing on the thread that
    // may already hold it: a recursive lock would be granted again. Joining before the handler
    // returns makes the result visible to the test without a race.
    boxes_.onShow = [&] {
        std::thread other([&] {
            DatabaseLock& lock = form.Control().Parts().Records.Database.Lock();
            const bool taken = lock.try_lock();
            if (taken) lock.unlock();
            // Combined with the earlier results, so one box shown under the lock is enough to fail
            // the check even if later boxes find it free.
            databaseFree = databaseFree && taken;
        });
        other.join();
    };
    boxes_.answer = true;
    Press("spSkinButton76");
    EXPECT_EQ(boxes_.Last(), "Successfully deleted.");
    EXPECT_TRUE(databaseFree);
    // The handler refers to local variables of this test, so it is removed once its answer has
    // been read.
    boxes_.onShow = nullptr;
    // Both neighbours of the range survive: the login row just before it and note 4 just after it.
    EXPECT_EQ(Sql("select ContentText from SystemLogs order by LogID"),
              "Startup program.\nLogin Successful.\nnote 4 it's \"quoted\"\nnote 5 it's \"quoted\"");
    ASSERT_EQ(grid->rowCount(), 4) << "reloaded";
    EXPECT_EQ(grid->currentRow(), 3);

    // A refused deletion says why and leaves the table and the grid as they were.
    Sql("create trigger keep before delete on SystemLogs begin select raise(abort, 'kept'); end");
    // The trigger aborts each delete with the text 'kept'. SQLite passes that text on as its error
    // message, which is how it reaches the box after "write data error: ".
    grid->selectAll();
    Press("spSkinButton76");
    EXPECT_EQ(boxes_.Last(), "write data error: kept");
    EXPECT_EQ(Sql("select count(*) from SystemLogs"), "4");
    EXPECT_EQ(grid->rowCount(), 4);
}

TEST_F(RecordPagesTest, TheBroadcastLogExportsWhatItsGridShowsAsSafeCsv) {
    Sql("insert into BroadcastLog (BroadcastDateTime, BroadcastType, BroadcastTarget, FailureTarget) values "
        "('2026/05/06 08:00:00', 'Groups Broadcast Directly', '01,02', ''), "
        "('2026/05/06 09:00:00', 'He said \"hi\", twice', 'line1' || char(10) || 'line2', '大禮堂,操場'), "
        "('2026/05/06 10:00:00', '=SUM(A1:A2)', '+1', '-2'), "
        "('2026/05/06 11:00:00', '@cmd', 'a-b', '=')");
    // The rows are stored before the form starts. Each of the last three holds something a CSV
    // writer can get wrong: quotes, commas and a line break inside fields, or text that a
    // spreadsheet would take for a formula.
    TMainForm& form = LoggedIn();
    Trigger("N45");
    auto* grid = Child<QTableWidget>("spSkinStringGrid12");
    EXPECT_EQ(Headers(grid),
              (std::vector<std::string>{"Execution time", "Broadcast Mode", "Broadcast Object", "Failure Station"}));
    ASSERT_EQ(grid->rowCount(), 4);
    EXPECT_EQ(Cell(grid, 1, 2), "line1\nline2");

    // Cancelled: nothing is written or said.
    const std::size_t shown = boxes_.shown.size();
    // No save name has been set on the boxes yet, which stands for a cancelled file dialog. The
    // question is recorded all the same, but the number of shown messages must not grow.
    Press("spSkinButton66");
    EXPECT_EQ(boxes_.questions.back(), "|CSV files (*.csv)|csv|");
    EXPECT_EQ(boxes_.shown.size(), shown);

    const std::string file = folder_ + "records.csv";
    boxes_.saveFile = QString::fromStdString(file);
    Press("spSkinButton66");
    EXPECT_EQ(boxes_.Last(), "Export completed.");
    // An apostrophe is put before text that begins with =, +, - or @, so "=SUM(A1:A2)" is read
    // back as "'=SUM(A1:A2)". The position matters: "a-b" has its minus inside and stays
    // unchanged.
    EXPECT_EQ(PythonCsvRows(file),
              R"csv([["Execution time", "Broadcast Mode", "Broadcast Object", "Failure Station"], )csv"
              R"csv(["2026/05/06 08:00:00", "Groups Broadcast Directly", "01,02", ""], )csv"
              R"csv(["2026/05/06 09:00:00", "He said \"hi\", twice", "line1\nline2", "大禮堂,操場"], )csv"
              R"csv(["2026/05/06 10:00:00", "'=SUM(A1:A2)", "'+1", "'-2"], )csv"
              R"csv(["2026/05/06 11:00:00", "'@cmd", "a-b", "'="]])csv");
    // A CSV reader hides how fields were quoted and lines ended, so those details are checked on
    // the raw bytes: every header field is quoted and the last record ends in CR LF.
    const std::string bytes = ReadFileBytes(file);
    EXPECT_EQ(bytes.rfind("\"Execution time\",\"Broadcast Mode\",", 0), 0u) << "no byte-order mark";
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // A quote inside a field is written twice, so "hi" with its quotes becomes ""hi"" in the file.
    EXPECT_NE(bytes.find("\"He said \"\"hi\"\", twice\""), std::string::npos);

    // The header follows the interface language.
    form.Control().Parts().Options.SelectLanguage(1);
    // The sheet is not shown again after the language change, so the export must take its header
    // texts from the language in force when the button is pressed. The same file name is used, so
    // the earlier content has to be replaced and not added to.
    Press("spSkinButton66");
    EXPECT_EQ(PythonCsvRows(file).rfind(R"csv([["廣播時間", "廣播模式", "廣播對象", "失敗廣播點"], )csv", 0), 0u);
    EXPECT_EQ(boxes_.Last(), "系統資料匯出完成");
    // Language 2 gives the English texts that the remaining messages are compared with.
    form.Control().Parts().Options.SelectLanguage(2);

    // A failed export is never reported as completed.
    boxes_.saveFile = QString::fromStdString(folder_ + "missing/records.csv");
    // The parent folder of the target does not exist. The export must fail at creating the file,
    // and must not make the folder on its own.
    Press("spSkinButton66");
    EXPECT_EQ(boxes_.Last(), "Failed to create file.");
    EXPECT_EQ(boxes_.shown.back().Kind, MessageKind::Error);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "missing"));
    // On Linux /dev/full can be opened, but writes to it fail as on a full disk, so the failure
    // comes after the file was opened. Systems without this device skip the step.
    if (std::filesystem::exists("/dev/full")) {
        boxes_.saveFile = "/dev/full";
        Press("spSkinButton66");
        EXPECT_EQ(boxes_.Last(), "Failed to write file.");
    }

    // Deleting every row (more than one statement holds) empties the table; then there is
    // nothing to export.
    for (int n = 0; n < 6; ++n) Sql("insert into BroadcastLog (BroadcastType) select BroadcastType from BroadcastLog");
    // Each of the six inserts above doubles the table, taking 4 rows to 4 * 64 = 256, and 21 more
    // give 277.
    Sql("insert into BroadcastLog (BroadcastType) select BroadcastType from BroadcastLog limit 21");
    Press("spSkinButton65");
    ASSERT_EQ(grid->rowCount(), 277);
    // This row is in the table but not in the grid. It tells a deletion of the listed rows from
    // one that clears the whole table.
    Sql("insert into BroadcastLog (BroadcastType) values ('after the load')");
    grid->selectAll();
    Press("spSkinButton75");
    EXPECT_EQ(boxes_.questions.back(), "Please confirm you are deleting Broadcast Records.");
    EXPECT_EQ(Sql("select BroadcastType from BroadcastLog"), "after the load") << "only the rows the grid showed";
    // The grid was reloaded after the deletion, so it now lists the late row and the next round
    // can delete that one too.
    ASSERT_EQ(grid->rowCount(), 1);
    grid->selectAll();
    Press("spSkinButton75");
    EXPECT_EQ(grid->rowCount(), 0);
    // The save name still points to a target that cannot be written, so an export that went ahead
    // with no rows would end in a failure message instead.
    Press("spSkinButton66");
    EXPECT_EQ(boxes_.Last(), "No Record to export.");
}

TEST_F(RecordPagesTest, TheSaveLogSwitchTurnsTheThreeReportFilesOnAndOffAtOnce) {
    // Created before the start because the reports write no files without this folder, and because
    // LogFiles cannot walk a missing one.
    std::filesystem::create_directories(folder_ + "Logs");
    TMainForm& form = LoggedIn();
    RunTimeControl& control = form.Control();
    // Sends one entry through each of the four reports. The word marks the round, so entries made
    // before and after a click can be told apart in files that keep growing.
    auto report = [&control](const std::string& word) {
        ReportError(control.Parts().Records.ErrorReport.get(), "Test::Report", 1, word + " error");
        control.Parts().Records.EventReport->ReportEventThreadSafe("2026/01/01 00:00:00", word + " event");
        control.Parts().Records.IpMsgReport->ReportIpMsgThreadSafe(word + " traffic");
        control.Parts().Records.WarningReport->ReportWarningThreadSafe("2026/01/01 00:00:00", "Test::Report", 1, word + " warning");
    };
    // Built before the form stores anything, yet the checks below expect each new value from it,
    // so every read has to go back to the file.
    const platform::IniFile history(folder_ + "history.ini");
    auto* box = Child<QCheckBox>("spSkinCheckBox33");

    // Clicked while another page is in front (as when the box is set from the stored
    // value): nothing changes.
    form.ShowSheet("SystemLogsSheet");
    box->click();
    // The default "missing" tells an absent key from a stored "0".
    EXPECT_EQ(history.ReadString("SYSTEM", "Log", "missing"), "missing");
    report("zero");
    EXPECT_EQ(LogFiles("Err_"), "");

    // Undoes the click made above while the other page is still in front, so nothing is stored and
    // the next click is certain to tick the box.
    box->setChecked(false);
    form.ShowSheet("SysParameterSheet");
    box->click();
    EXPECT_EQ(history.ReadString("SYSTEM", "Log", ""), "1");
    report("first");
    EXPECT_NE(LogFiles("Err_").find("first error"), std::string::npos);
    EXPECT_NE(LogFiles("Evn_").find("first event"), std::string::npos);
    EXPECT_NE(LogFiles("IP_").find("first traffic"), std::string::npos);
    EXPECT_EQ(LogFiles("Wrn_"), "") << "warnings never go to files";

    box->click();
    EXPECT_EQ(history.ReadString("SYSTEM", "Log", ""), "0");
    // Counted before the reports are sent. The total may then grow by one, for the system log
    // line, so the check also shows that the four reports add no rows of their own.
    const std::string rows = Sql("select count(*) from SystemLogs");
    report("second");
    control.Parts().Operator.WriteSystemLog("still written");
    for (const char* prefix : {"Err_", "Evn_", "IP_"}) {
        // The files still hold the "first" entries from before, so the absence of the new word is
        // checked and not emptiness.
        EXPECT_EQ(LogFiles(prefix).find("second"), std::string::npos) << prefix;
    }
    EXPECT_EQ(Sql("select count(*) from SystemLogs"), std::to_string(std::stoi(rows) + 1))
        << "the switch does not govern the system log";
}

TEST_F(RecordPagesTest, TheSaveLogSwitchSaysSoWhileTheLogsFolderIsMissing) {
    TMainForm& form = LoggedIn();
    auto* box = Child<QCheckBox>("spSkinCheckBox33");
    auto* note = Child<QLabel>("LogsFolderNote");
    form.ShowSheet("SysParameterSheet");
    // isHidden looks at the label's own flag, so it answers the same whether or not the window is
    // on screen.
    EXPECT_TRUE(note->isHidden()) << "unticked: no note";

    box->click();
    ASSERT_TRUE(box->isChecked());
    EXPECT_FALSE(note->isHidden());
    const QString folder = QString::fromStdString(folder_ + "Logs");
    EXPECT_EQ(note->text(), QString("No log file is written: the folder %1 does not exist. Create it to keep the logs.")
                                .arg(folder));
    // The language alone is not expected to renew the note. The page is left and entered again,
    // and showing it builds the text anew with the same folder name.
    form.Control().Parts().Options.SelectLanguage(1);
    form.ShowSheet("SystemLogsSheet");
    form.ShowSheet("SysParameterSheet");
    EXPECT_EQ(note->text(), QString::fromUtf8("紀錄檔不會寫入：資料夾 %1 不存在，請建立此資料夾以保存紀錄檔。").arg(folder));

    box->click();
    EXPECT_TRUE(note->isHidden()) << "unticked again";
    // Ticked while the folder is still missing, so the note is due again. Creating the folder
    // changes nothing by itself; the next showing of the page looks for it.
    box->click();
    std::filesystem::create_directories(folder_ + "Logs");
    form.ShowSheet("SystemLogsSheet");
    form.ShowSheet("SysParameterSheet");
    EXPECT_TRUE(note->isHidden()) << "the folder exists now";
}

TEST_F(RecordPagesTest, TheEarthquakePageStoresWhatTheStartUpReadsBack) {
    const std::string alarms = folder_ + "alarms";
    std::filesystem::create_directories(alarms);
    // The alarm file has to exist before the form starts, since the start is what marks it as
    // handled in history.ini.
    std::ofstream(alarms + "/old.xml") << "<alarm/>";
    test::WriteWholeFile(folder_ + "history.ini",
                   "[SNTP]\nActive=0\n[EARTHQUAKE]\nPath=" + alarms +
                       "\nAlarmFile=/music/quake.wav\nActive=1\nGroupID=2\nDay1=0\nOnTime=08:00:00\nOffTime=17:30:00\n");
    // The stored settings turn off Day1 and say nothing of the other days. The Saturday box is
    // expected ticked below, so a day missing from the file counts as on.
    TMainForm& form = LoggedIn();
    const platform::IniFile history(folder_ + "history.ini");
    EXPECT_EQ(history.ReadInteger("EARTHQUAKE_LIST", "old.xml", 0), 1) << "files present at the start are handled";
    Trigger("N57");
    auto* page = Child<TEqWarningSheet>("EqWarningSheet");
    auto* path = Child<QLineEdit>("spSkinEdit80");
    auto* alarm = Child<QLineEdit>("spSkinEdit79");
    EXPECT_EQ(alarm->text(), "/music/quake.wav");
    auto* enable = Child<QCheckBox>("spSkinCheckBox34");
    auto* groups = Child<QComboBox>("spSkinComboBox22");
    auto* onTime = Child<QLineEdit>("spSkinMaskEdit1");
    auto* offTime = Child<QLineEdit>("spSkinMaskEdit2");
    EXPECT_EQ(Child<QLabel>("spSkinLabel85")->text(), "Presence");
    EXPECT_EQ(path->text().toStdString(), alarms);
    EXPECT_TRUE(enable->isChecked());
    ASSERT_EQ(groups->count(), 16);
    EXPECT_EQ(groups->itemText(0), "01(Group 01)");
    // The stored number is a list position counted from 0, while the labels count from 01:
    // position 0 reads "01(Group 01)", so position 2 is group 03.
    EXPECT_EQ(groups->currentIndex(), 2) << "GroupID 2 is the third group";
    EXPECT_FALSE(Child<QCheckBox>("spSkinCheckBox36")->isChecked()) << "Sunday";
    EXPECT_TRUE(Child<QCheckBox>("spSkinCheckBox35")->isChecked()) << "Saturday";
    EXPECT_EQ(onTime->text(), "08:00:00");
    EXPECT_FALSE(path->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("spSkinButton78")->isEnabled());

    // This button opens the fields for editing; the other two end the edit, spSkinButton78 by
    // saving and spSkinButton79 by cancelling.
    Press("spSkinButton77");
    EXPECT_TRUE(groups->isEnabled());
    // This folder is not created anywhere in the test, which decides the "Absence" expected at the
    // very end.
    boxes_.folder = QString::fromStdString(folder_ + "other");
    page->spSkinEdit80DblClick();
    // The picker opens on the receiver's usual folder only where there is one.
    EXPECT_EQ(boxes_.folderStart,
              std::filesystem::is_directory("/CWB/EQ/ALARM") ? QString("/CWB/EQ/ALARM") : QDir::homePath());
    boxes_.file = "/music/new alarm.wav";
    page->spSkinEdit79DblClick();
    EXPECT_EQ(alarm->text(), "/music/new alarm.wav");
    EXPECT_EQ(boxes_.fileStart.toStdString(), folder_ + "Music") << "the alarm sound is looked for among the sounds";
    enable->setChecked(false);
    groups->setCurrentIndex(4);
    Child<QCheckBox>("spSkinCheckBox36")->setChecked(true);
    Child<QCheckBox>("spSkinCheckBox38")->setChecked(false);
    onTime->setText("06:15:00");
    offTime->setText("22:00:30");
    // Showing the page while it is edited keeps the edits.
    form.ShowSheet("NTPSheet");
    form.ShowSheet("EqWarningSheet");
    EXPECT_EQ(groups->currentIndex(), 4);
    Press("spSkinButton78");
    EXPECT_FALSE(groups->isEnabled());
    EXPECT_TRUE(boxes_.shown.empty()) << "Save says nothing";

    // The default 99 cannot be mistaken for a stored position. One choice takes two forms: the
    // file keeps position 4, the running record the group number "05".
    EXPECT_EQ(history.ReadInteger("EARTHQUAKE", "GroupID", 99), 4) << "the list position is stored";
    const EARTHQUAKE_WARNING used = form.Control().Parts().Records.EARTHQUAKE_WARNING.Get();
    EXPECT_EQ(used.Path, folder_ + "other");
    EXPECT_EQ(used.AlarmFile, "/music/new alarm.wav");
    EXPECT_FALSE(used.Active);
    EXPECT_EQ(used.GroupID, "05");
    EXPECT_TRUE(used.Presence) << "presence stays what the start-up found";
    // Compares the settings that are stored. Presence is left out because it tells what a start
    // found on disk, and the two records may differ in it.
    auto expectSame = [](const EARTHQUAKE_WARNING& a, const EARTHQUAKE_WARNING& b) {
        EXPECT_EQ(a.Path, b.Path);
        EXPECT_EQ(a.AlarmFile, b.AlarmFile);
        EXPECT_EQ(a.GroupID, b.GroupID);
        EXPECT_EQ(a.Active, b.Active);
        const bool daysA[7] = {a.Day1, a.Day2, a.Day3, a.Day4, a.Day5, a.Day6, a.Day7};
        const bool daysB[7] = {b.Day1, b.Day2, b.Day3, b.Day4, b.Day5, b.Day6, b.Day7};
        for (int d = 0; d < 7; ++d) EXPECT_EQ(daysA[d], daysB[d]) << "Day" << d + 1;
        EXPECT_EQ(a.OnTime, b.OnTime);
        EXPECT_EQ(a.OffTime, b.OffTime);
    };
    // Reads the file with the start-up's own loader, so the check covers the key names and formats
    // that the next start depends on, not just the text written.
    const EARTHQUAKE_WARNING stored = LoadHistorySettings(history, folder_, 0).Earthquake;
    expectSame(stored, used);
    // Day1 was ticked and Day3 unticked during the edit, and Day7 was left alone, so the three
    // cover both directions of change and an untouched day.
    EXPECT_TRUE(stored.Day1 && !stored.Day3 && stored.Day7);
    EXPECT_EQ(stored.OffTime, "22:00:30");

    // No group: -1 stored, no group used.
    Press("spSkinButton77");
    groups->setCurrentIndex(-1);
    Press("spSkinButton78");
    EXPECT_EQ(history.ReadInteger("EARTHQUAKE", "GroupID", 99), -1);
    EXPECT_EQ(form.Control().Parts().Records.EARTHQUAKE_WARNING.Get().GroupID, "");

    // Cancel puts the record back.
    Press("spSkinButton77");
    // Cancel must return to the last saved state, which comes from two saves: the time from the
    // first one and the empty group, -1, from the second.
    onTime->setText("01:02:03");
    groups->setCurrentIndex(7);
    Press("spSkinButton79");
    EXPECT_EQ(onTime->text(), "06:15:00");
    EXPECT_EQ(groups->currentIndex(), -1);

    // The next start reads the same settings into the runner's record.
    form_.reset();
    // The first form is gone, so the references and widget pointers taken from it are dangling.
    // From here on the new form is used and its label is looked up afresh.
    TMainForm& again = LoggedIn();
    expectSame(again.Control().Parts().Records.EARTHQUAKE_WARNING.Get(), LoadHistorySettings(history, folder_, 0).Earthquake);
    EXPECT_EQ(Child<QLabel>("spSkinLabel85")->text(), "Absence") << "the chosen folder does not exist";
}

TEST_F(RecordPagesTest, TheTimeServerPageStoresItsSettingsAndUsesThemAtOnce) {
    TMainForm& form = LoggedIn();
    Trigger("N58");
    auto* primary = Child<QLineEdit>("spSkinEdit82");
    auto* secondary = Child<QLineEdit>("spSkinEdit81");
    auto* sync = Child<QSpinBox>("spSkinNumericEdit2");
    // No history.ini was written for this test, so the page shows the built-in default.
    EXPECT_EQ(primary->text().toStdString(), kDefaultTimeServer);
    EXPECT_FALSE(Child<QCheckBox>("spSkinCheckBox42")->isChecked());
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(sync->minimum(), 1);
    EXPECT_EQ(sync->maximum(), 240);

    // The three buttons work as on the earthquake page: this one opens the fields, spSkinButton81
    // saves and spSkinButton82 cancels.
    Press("spSkinButton80");
    primary->setText("127.0.0.1");
    secondary->setText("127.0.0.2");
    sync->setValue(12);
    Press("spSkinButton81");
    EXPECT_FALSE(primary->isEnabled());
    const platform::IniFile history(folder_ + "history.ini");
    EXPECT_EQ(history.ReadString("SNTP", "Server1", ""), "127.0.0.1");
    EXPECT_EQ(history.ReadString("SNTP", "Server2", ""), "127.0.0.2");
    EXPECT_EQ(history.ReadInteger("SNTP", "Sync", 0), 12);
    EXPECT_EQ(history.ReadString("SNTP", "Active", ""), "0");
    // Read from the running record without a restart, so saving has to update it as well as the
    // file.
    const SNTP_SETTINGS used = form.Control().Parts().Records.SNTP_SETTINGS.Get();
    EXPECT_EQ(used.Server1, "127.0.0.1");
    EXPECT_EQ(used.Sync, 12);
    EXPECT_FALSE(used.Active);

    Press("spSkinButton80");
    primary->setText("192.0.2.1");
    Press("spSkinButton82");
    EXPECT_EQ(primary->text(), "127.0.0.1");
    EXPECT_EQ(history.ReadString("SNTP", "Server1", ""), "127.0.0.1");

    // A history.ini that cannot be replaced: the settings are used, and the operator learns
    // they will not outlive a restart.
    std::filesystem::remove(folder_ + "history.ini");
    // A folder now takes the place of the file, and the entry inside keeps it from being removed
    // as an empty one. Unlike a read-only file, this also blocks a test run with root rights.
    std::filesystem::create_directories(folder_ + "history.ini/held");
    Press("spSkinButton80");
    sync->setValue(24);
    Press("spSkinButton81");
    EXPECT_EQ(boxes_.Last(), "write data error: " + folder_ + "history.ini");
    // The failed write must not undo the change: the new interval of 24 is in use although the
    // file could not keep it.
    EXPECT_EQ(form.Control().Parts().Records.SNTP_SETTINGS.Get().Sync, 24);
}

}  // namespace
}  // namespace orvanta
