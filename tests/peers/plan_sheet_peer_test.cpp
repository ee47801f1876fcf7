// Schedules made on the schedule sheets against sipp stations: the main window (offscreen)
// runs the program's run time, the operator saves a row through the sheet's own controls,
// the runner calls the stations and plays the programme, and Stop Task on the row ends
// the broadcast long before the programme would.
//
// The dated kinds run on a clock of the runner's own: the system clock moved to the row's
// date and just before its time, so a case takes seconds whatever the real date, and the
// calls themselves keep real time.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <atomic>
#include <memory>

#include "console_peers.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/plan_sheet.h"
#include "orvanta/control/control_fixture.h"
#include "orvanta/seat/call_session.h"
#include "peer_fixture.h"
#include "platform/clock.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

// The system clock moved by an offset: its seconds pass in real time from wherever it
// was set.
class MovedClock final : public platform::Clock {
public:
    std::int64_t MonotonicNs() const override { return system_.MonotonicNs(); }
    std::int64_t WallNs() const override { return system_.WallNs() + offset_.load(); }
    void Set(const platform::LocalDateTime& local) { offset_ = platform::FromLocal(local) - system_.WallNs(); }

private:
    platform::SystemClock system_;
    std::atomic<std::int64_t> offset_{0};
};

// "yyyy/mm/dd" and a time of day as a local date and time.
platform::LocalDateTime LocalAt(const std::string& date, int hour, int minute, int second, int millisecond) {
    platform::LocalDateTime local;
    local.year = std::stoi(date.substr(0, 4));
    local.month = std::stoi(date.substr(5, 2));
    local.day = std::stoi(date.substr(8, 2));
    local.hour = hour;
    local.minute = minute;
    local.second = second;
    local.millisecond = millisecond;
    return local;
}

const std::vector<std::string> kNumbers = {"37301", "37302", "37303"};
constexpr const char* kTargets = "37301,37302,37303";

// The program with three registered sipp stations and a programme long enough that only
// Stop Task can end it within a test. The runner's clock starts on a day no row is for.
class PlanSheetPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForSipp();
        if (!missing.empty()) GTEST_SKIP() << missing;
        App();
        std::filesystem::create_directories(program_.Folder() + "Music");
        program_.AddStationGroup(kNumbers, "");
        programme_ = program_.Folder() + "Music/programme.wav";
        MakeTone(programme_, 30.0, 1000);

        planClock_.Set(LocalAt("2001/01/01", 0, 0, 0, 0));
        RunTimeOptions options = TestProcessOptions(program_.Folder(), clockSetter_);
        options.PlanClock = &planClock_;
        form_ = std::make_unique<TMainForm>(std::move(options), boxes_);
        ASSERT_EQ(form_->FormCreate({}), CreationEnd::Completed);
        QCoreApplication::sendPostedEvents(form_.get());
        ASSERT_TRUE(Control().RuntimeStarted());

        // sipp gives up when a port it was handed is taken before it binds it (the machine
        // is shared): then the stations start again on other ports.
        const auto registered = [&] {
            return program_.Sql("select count(*) from DeviceLists where HostInfo='127.0.0.1'") == "3";
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            stations_ = std::make_unique<SippStations>(temp_.path(), Control().Parts().Routing.GetSipUdpPort(), kNumbers,
                                                       "station_answer.xml", rtp_.Port(), 50);
            PumpUntil([&] { return registered() || !stations_->Running(); }, 30000);
            if (registered() || stations_->Running()) break;
        }
        ASSERT_TRUE(registered()) << stations_->Output();
    }

    void TearDown() override {
        if (form_ != nullptr && Control().RuntimeStarted()) Control().StopRunTime(*form_, false);
    }

    RunTimeControl& Control() { return form_->Control(); }

    // The page in front, its show handler run.
    QWidget* Show(const char* page) {
        form_->ShowSheet(page);
        QWidget* widget = form_->findChild<QWidget*>(page);
        EXPECT_NE(widget, nullptr) << page;
        return widget;
    }

    template <typename Widget = QWidget>
    static Widget* Child(QWidget* page, const char* name) {
        auto* widget = page == nullptr ? nullptr : page->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    StationRequests Received() const { return ReceivedRequests(stations_->Trace()); }

    bool Running() {
        for (int s = 0; s < 5; ++s) {
            if (!Control().Parts().Seats.Get(s)->IsIdle(10)) return true;
        }
        return false;
    }

    // Every station answered, each leg carries the programme, and it plays a second on.
    void ExpectOnTheAir() {
        ASSERT_TRUE(PumpUntil([&] { return Received().Count("ACK") >= 3; }, 20000))
            << "the runner did not start the row\n"
            << stations_->Output();
        ASSERT_TRUE(PumpUntil([&] { return rtp_.Legs().size() == 3; }, 5000));
        PumpUntil([] { return false; }, 1000);
        EXPECT_TRUE(Running());
        EXPECT_EQ(Received().Count("BYE"), 0u) << "the programme still plays";
    }

    // Stop Task on the sheet's first row, as the operator selects it.
    void StopFirstRow(QWidget* sheet, const char* grid, const char* stop) {
        Child<QTableWidget>(sheet, grid)->setCurrentCell(0, 0);
        static_cast<TPlanSheet*>(sheet)->SelectCell(0);
        Child<QPushButton>(sheet, stop)->click();
    }

    // A BYE to every station, the seat idle again, each leg a second and more of the
    // programme but far from all of it.
    void ExpectEndedByStop() {
        ASSERT_TRUE(PumpUntil([&] { return Received().Count("BYE") >= 3; }, 10000)) << stations_->Output();
        ASSERT_TRUE(PumpUntil([&] { return !Running(); }, 10000)) << "the seat ends idle";
        rtp_.WaitQuiet(500, 5000);

        const StationRequests requests = Received();
        for (const std::string& number : kNumbers) {
            ASSERT_TRUE(requests.Methods.count(number)) << number;
            EXPECT_EQ(requests.Methods.at(number), (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"}))
                << number;
        }
        for (const auto& [port, leg] : rtp_.Legs()) {
            EXPECT_EQ(leg.NotPcma20, 0u) << port;
            EXPECT_GE(static_cast<int>(leg.Packets), PacketsOf(1.0) - 5) << port;
            EXPECT_LT(static_cast<int>(leg.Packets), PacketsOf(15.0)) << "stopped long before the end, leg " << port;
        }
    }

    testsupport::TempDir temp_;
    OrvantaProgram program_{temp_.path()};
    std::string programme_;
    MovedClock planClock_;
    test::RefusingClockSetter clockSetter_;
    TestBoxes boxes_;
    std::unique_ptr<TMainForm> form_;
    RtpReceiver rtp_;
    std::unique_ptr<SippStations> stations_;
};

TEST_F(PlanSheetPeerTest, AnImmediateScheduleSavedOnTheSheetPlaysToItsStationsUntilStopTask) {
    QWidget* sheet = Show("PlanNowSheet");
    ASSERT_NE(sheet, nullptr);
    Child<QPushButton>(sheet, "spSkinButton35")->click();  // New
    Child<QLineEdit>(sheet, "spSkinEdit36")->setText("Peer");
    Child<QRadioButton>(sheet, "spSkinRadioButton26")->click();  // stations
    static_cast<TPlanSheet*>(sheet)->SetTargets(kTargets, kTargets, 1);
    Child<QRadioButton>(sheet, "spSkinRadioButton29")->click();  // files
    Child<QLineEdit>(sheet, "spSkinEdit40")->setText(QString::fromStdString(programme_));
    Child<QPushButton>(sheet, "spSkinButton37")->click();  // Save
    ASSERT_EQ(program_.Sql("select TargetType||'|'||TargetID||'|'||PlanMusic from PlanNow"),
              "1|" + std::string(kTargets) + "|" + programme_)
        << (boxes_.shown.empty() ? "" : boxes_.shown.back());

    ExpectOnTheAir();
    if (HasFatalFailure()) return;
    Child<QPushButton>(sheet, "spSkinButton39")->click();  // Refresh: the row shows its run
    StopFirstRow(sheet, "spSkinStringGrid7", "spSkinButton72");
    ExpectEndedByStop();
    EXPECT_TRUE(boxes_.shown.size() <= 1) << boxes_.shown.back();  // only the save's own answer
}

// A dated schedule kind: its sheet's controls and what the overview shows of its row.
struct DatedKind {
    const char* Name;
    const char* Sheet;
    const char* Table;
    const char* NewButton;
    const char* SaveButton;
    const char* StopButton;
    const char* NameEdit;
    const char* StationRadio;
    const char* FileRadio;
    const char* MusicEdit;
    const char* Grid;
    // The row's date and time editors for `time` on `kDay` (a Wednesday).
    void (*TypeWhen)(QWidget* sheet, const QString& time);
    // The saved columns of the date and time, as one text.
    const char* SavedWhenSql;
    const char* SavedWhen;
    // The overview's schedule type of the row.
    const char* SummaryType;
    // The row is for the day of its save, whatever the sheet shows.
    bool OnSaveDay = false;
};

void PrintTo(const DatedKind& kind, std::ostream* out) { *out << kind.Name; }

constexpr const char* kDay = "2020/06/17";
constexpr const char* kTime = "10:30:00";

void SetText(QWidget* sheet, const char* edit, const QString& text) {
    sheet->findChild<QLineEdit*>(edit)->setText(text);
}

// Every date of the weekly and monthly rows lies before the real day, so the overview lists
// them only while they run; a fixed date as well.
const DatedKind kDatedKinds[] = {
    {.Name = "FixedDate", .Sheet = "PlanOneSheet", .Table = "PlanOne", .NewButton = "spSkinButton23",
     .SaveButton = "spSkinButton24", .StopButton = "spSkinButton69", .NameEdit = "spSkinEdit10",
     .StationRadio = "spSkinRadioButton2", .FileRadio = "spSkinRadioButton15", .MusicEdit = "spSkinEdit13",
     .Grid = "spSkinStringGrid4",
     .TypeWhen =
         [](QWidget* sheet, const QString& time) {
             SetText(sheet, "spSkinDateEdit1", kDay);
             SetText(sheet, "spSkinTimeEdit1", time);
         },
     .SavedWhenSql = "PlanDateTime", .SavedWhen = "2020/06/17 10:30:00", .SummaryType = "Fixed Date,2020/06/17"},
    {.Name = "Weekly", .Sheet = "PlanDaySheet", .Table = "PlanDay", .NewButton = "spSkinButton29",
     .SaveButton = "spSkinButton30", .StopButton = "spSkinButton70", .NameEdit = "spSkinEdit16",
     .StationRadio = "spSkinRadioButton4", .FileRadio = "spSkinRadioButton17", .MusicEdit = "spSkinEdit18",
     .Grid = "spSkinStringGrid5",
     .TypeWhen =
         [](QWidget* sheet, const QString& time) {
             SetText(sheet, "spSkinDateEdit2", "2020/06/01");
             SetText(sheet, "spSkinDateEdit3", "2020/06/30");
             SetText(sheet, "spSkinTimeEdit2", time);
             // Wednesday alone, Monday first.
             for (const char* box : {"spSkinCheckBox3", "spSkinCheckBox10", "spSkinCheckBox11", "spSkinCheckBox12",
                                     "spSkinCheckBox13", "spSkinCheckBox6", "spSkinCheckBox7"}) {
                 sheet->findChild<QCheckBox*>(box)->setChecked(std::string(box) == "spSkinCheckBox11");
             }
         },
     .SavedWhenSql = "StartDate||'~'||EndDate||' '||PlanTime||' '||OnMonday||OnTuesday||OnWednesday",
     .SavedWhen = "2020/06/01~2020/06/30 10:30:00 falsefalsetrue", .SummaryType = "On Wednesdays"},
    {.Name = "Monthly", .Sheet = "PlanMonthySheet", .Table = "PlanMonthy", .NewButton = "spSkinButton44",
     .SaveButton = "spSkinButton45", .StopButton = "spSkinButton73", .NameEdit = "spSkinEdit41",
     .StationRadio = "spSkinRadioButton32", .FileRadio = "spSkinRadioButton35", .MusicEdit = "spSkinEdit45",
     .Grid = "spSkinStringGrid8",
     .TypeWhen =
         [](QWidget* sheet, const QString& time) {
             SetText(sheet, "spSkinDateEdit4", "2020/06/01");
             SetText(sheet, "spSkinDateEdit5", "2020/06/30");
             sheet->findChild<QComboBox*>("spSkinComboBox20")->setEditText("17");
             SetText(sheet, "spSkinTimeEdit4", time);
         },
     .SavedWhenSql = "StartDate||'~'||EndDate||' '||RunDay||' '||PlanDateTime",
     .SavedWhen = "2020/06/01~2020/06/30 17 10:30:00", .SummaryType = "The 17th of each month."},
    {.Name = "Today", .Sheet = "PlanTodaySheet", .Table = "PlanToday", .NewButton = "spSkinButton5",
     .SaveButton = "spSkinButton18", .StopButton = "spSkinButton71", .NameEdit = "spSkinEdit31",
     .StationRadio = "spSkinRadioButton20", .FileRadio = "spSkinRadioButton23", .MusicEdit = "spSkinEdit35",
     .Grid = "spSkinStringGrid3",
     .TypeWhen = [](QWidget* sheet, const QString& time) { SetText(sheet, "spSkinTimeEdit3", time); },
     .SavedWhenSql = "PlanDateTime", .SavedWhen = "10:30:00", .SummaryType = "Today", .OnSaveDay = true},
};

class DatedPlanSheetPeerTest : public PlanSheetPeerTest, public ::testing::WithParamInterface<DatedKind> {};

TEST_P(DatedPlanSheetPeerTest, ARowSavedOnTheSheetPlaysAtItsTimeIsListedWhileItRunsAndStopTaskEndsIt) {
    const DatedKind& kind = GetParam();
    const std::string name = std::string("Peer ") + kind.Name;
    const auto column = [&](const std::string& sql) {
        return program_.Sql("select " + sql + " from " + kind.Table);
    };

    QWidget* sheet = Show(kind.Sheet);
    ASSERT_NE(sheet, nullptr);
    Child<QPushButton>(sheet, kind.NewButton)->click();
    Child<QLineEdit>(sheet, kind.NameEdit)->setText(QString::fromStdString(name));
    Child<QRadioButton>(sheet, kind.StationRadio)->click();
    static_cast<TPlanSheet*>(sheet)->SetTargets(kTargets, kTargets, 1);
    Child<QRadioButton>(sheet, kind.FileRadio)->click();
    Child<QLineEdit>(sheet, kind.MusicEdit)->setText(QString::fromStdString(programme_));
    kind.TypeWhen(sheet, kTime);
    Child<QPushButton>(sheet, kind.SaveButton)->click();
    ASSERT_EQ(column("TargetType||'|'||TargetID||'|'||PlanMusic||'|'||UseState"),
              "1|" + std::string(kTargets) + "|" + programme_ + "|true")
        << (boxes_.shown.empty() ? "" : boxes_.shown.back());
    EXPECT_EQ(column(kind.SavedWhenSql), kind.SavedWhen);

    // The runner's clock goes to a second and a half before the row's time on its day.
    const std::string day = kind.OnSaveDay ? column("PlanDate") : kDay;
    ASSERT_EQ(day.size(), 10u) << day;
    planClock_.Set(LocalAt(day, 10, 29, 58, 500));
    PumpUntil([] { return false; }, 1000);
    EXPECT_EQ(Received().Count("INVITE"), 0u) << "nothing before the row's time";

    ExpectOnTheAir();
    if (HasFatalFailure()) return;
    EXPECT_EQ(column("RunDateTime"), day + " " + kTime);

    // The overview lists the running row: its date lies before the real day, or its run
    // is recorded, so it is not listed as still due.
    QWidget* summary = Show("PlanSummarySheet");
    auto* rows = Child<QTableWidget>(summary, "spSkinStringGrid13");
    ASSERT_NE(rows, nullptr);
    const auto listed = [&] {
        std::vector<std::string> cells;
        for (int r = 0; r < rows->rowCount(); ++r) {
            if (rows->item(r, 0) == nullptr || rows->item(r, 0)->text().toStdString() != name) continue;
            for (int c = 0; c < 5; ++c) {
                cells.push_back(rows->item(r, c) != nullptr ? rows->item(r, c)->text().toStdString() : "");
            }
        }
        return cells;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{name, kind.SummaryType, kTime,
                                                  "Station 37301,Station 37302,Station 37303",
                                                  "Identity Contents:" + programme_}));

    sheet = Show(kind.Sheet);
    StopFirstRow(sheet, kind.Grid, kind.StopButton);
    ExpectEndedByStop();
    Show("PlanSummarySheet");
    EXPECT_TRUE(listed().empty()) << "listed after its broadcast ended";
    EXPECT_TRUE(boxes_.shown.size() <= 1) << boxes_.shown.back();  // only the save's own answer
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatedPlanSheetPeerTest, ::testing::ValuesIn(kDatedKinds),
                         [](const ::testing::TestParamInfo<DatedKind>& item) { return std::string(item.param.Name); });

}  // namespace
}  // namespace orvanta::peers
