// The console's windows under the offscreen platform: the start-up countdown, the main
// window's message dispatch, login page and close query, and the program entry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <functional>

#include "orvanta/console/company_information.h"
#include "orvanta/console/console_fixture.h"
#include "orvanta/console/program_entry.h"
#include "orvanta/console/seat_monitor.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/store/credentials.h"
#include "platform/single_instance.h"

namespace orvanta {
namespace {

using test::App;
using test::MainFormTest;

// Drives the windows by hand and reads the outcome from child widgets found by object name. Slots
// such as Timer1Timer are called directly. The start that FormCreate leaves in the event queue
// runs when a test calls sendPostedEvents, so the state before and after it can be compared.
// Message boxes are recorded in boxes_, whose answer field decides the questions. The
// ProgramEntryTest cases instead run RunProgram from start to end and check its exit code,
// standard error and log rows.
TEST(CompanyInformation, CountsDownOncePerTickAndPostsAfterZero) {
    App();
    TCompanyInformation window(nullptr);
    int posted = 0;
    window.PostRuntimeStart = [&] { ++posted; };
    window.Count = 5;
    window.Version = "1.1.0.1";
    window.FormShow();
    auto* panel = window.findChild<QLabel*>("Panel2");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text().toStdString(), "Version:1.1.0.1   On:5");
    // From 5, five ticks show 4, 3, 2, 1 and 0. Reaching zero posts nothing yet; the start needs
    // one more tick.
    for (int shown = 4; shown >= 0; --shown) {
        window.Timer1Timer();
        EXPECT_EQ(panel->text().toStdString(), "Version:1.1.0.1   On:" + std::to_string(shown));
    }
    EXPECT_EQ(posted, 0);
    window.Timer1Timer();  // the sixth tick
    EXPECT_EQ(posted, 1);
    // Acceptance and the stopped timer come with the post, so no later timeout can post a second
    // start.
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_FALSE(window.findChild<QTimer*>("Timer1")->isActive());
}

// The three windows share one counter, so the expected values are running totals: 1 after the
// negative count, 2 after Button1, and still 2 after Button2.
TEST(CompanyInformation, ANegativeCountPostsAtTheFirstTickEnterAtOnceExitNever) {
    App();
    TCompanyInformation negative(nullptr);
    int posted = 0;
    negative.PostRuntimeStart = [&] { ++posted; };
    // The count is below zero before the first tick, so that tick posts at once. The label shows
    // it unclamped as On:-2, with nothing after Version: because Version was left unset.
    negative.Count = -2;
    negative.FormShow();
    EXPECT_EQ(negative.findChild<QLabel*>("Panel2")->text().toStdString(), "Version:   On:-2");
    negative.Timer1Timer();
    EXPECT_EQ(posted, 1);

    TCompanyInformation enter(nullptr);
    enter.PostRuntimeStart = [&] { ++posted; };
    enter.Count = 30;
    enter.FormShow();
    enter.findChild<QPushButton*>("Button1")->click();
    EXPECT_EQ(posted, 2);
    EXPECT_FALSE(enter.ExitPressed());

    TCompanyInformation exitWindow(nullptr);
    bool terminated = false;
    exitWindow.PostRuntimeStart = [&] { ++posted; };
    exitWindow.Terminate = [&] { terminated = true; };
    exitWindow.Count = 30;
    exitWindow.FormShow();
    exitWindow.findChild<QPushButton*>("Button2")->click();
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(exitWindow.ExitPressed());
}

TEST_F(MainFormTest, TheRunTimeStartArrivesAsWindowMessage1026) {
    TMainForm& form = Form();
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    EXPECT_TRUE(boxes_.shown.empty());
    const SeatGridModel& grid = form.SeatMonitor().Model();
    EXPECT_EQ(grid.columnCount(), 302);
    EXPECT_EQ(grid.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "CallerStat");
    EXPECT_EQ(grid.headerData(301, Qt::Horizontal, Qt::DisplayRole).toString(), "CalledState299");
    EXPECT_TRUE(Child<QTimer>("AudioTimer")->isActive());
    EXPECT_FALSE(Child<QTimer>("Timer1")->isActive());

    // WM_USER+9 is not one of the window's messages.
    QEvent other(static_cast<QEvent::Type>(WM_USER + 9));
    // sendEvent calls the window directly and leaves the queue alone. The start queued by
    // FormCreate is still waiting, so a started run time here could come only from the foreign
    // message.
    QCoreApplication::sendEvent(&form, &other);
    EXPECT_FALSE(form.Control().RuntimeStarted());

    // Delivers the queued start. Timer1, idle after creation, runs from here on, while
    // RegisterTimer has its interval of 110000 ms but is left stopped.
    QCoreApplication::sendPostedEvents(&form);
    EXPECT_TRUE(form.Control().RuntimeStarted());
    EXPECT_EQ(Child<QComboBox>("ComboBox2")->itemText(0), "No.1 (1~5)");
    EXPECT_TRUE(Child<QTimer>("Timer1")->isActive());
    EXPECT_TRUE(Child<QTimer>("PresentTimer")->isActive());
    EXPECT_FALSE(Child<QTimer>("RegisterTimer")->isActive());
    EXPECT_EQ(Child<QTimer>("RegisterTimer")->interval(), 110000);

    // The information line reaches the status line through the window thread (the
    // status timer is driven by hand from here, so it does not overwrite the line first).
    Child<QTimer>("Timer1")->stop();
    form.ShowInformation("Seat Overload!");
    QCoreApplication::sendPostedEvents(&form);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Child<QLabel>("RzStatusPane6")->text().endsWith(" Seat Overload!"));
    form.Timer1Timer();
    EXPECT_EQ(Child<QLabel>("RzStatusPane1")->text(), "Idle:5");
    EXPECT_EQ(Child<QLabel>("RzStatusPane6")->text(), "Off");
}

// FormCreate blocks in the modal countdown, so the click is queued beforehand with a zero timer
// and runs inside the countdown's own event loop.
TEST_F(MainFormTest, TheCountdownWindowPostsTheStartOrEndsTheProgram) {
    // Enter in the countdown: the run-time start follows once the creation returned.
    QTimer::singleShot(0, [] {
        QWidget* countdown = QApplication::activeModalWidget();
        ASSERT_NE(countdown, nullptr);
        countdown->findChild<QPushButton*>("Button1")->click();
    });
    TMainForm& form = Form();
    ASSERT_EQ(form.FormCreate({"60000"}), CreationEnd::Completed);
    // Completed means that the window is built, not that the run time is up: the start is still in
    // the queue.
    EXPECT_FALSE(form.Control().RuntimeStarted());
    QCoreApplication::sendPostedEvents(&form);
    EXPECT_TRUE(form.Control().RuntimeStarted());

    QTimer::singleShot(0, [] {
        QWidget* countdown = QApplication::activeModalWidget();
        ASSERT_NE(countdown, nullptr);
        countdown->findChild<QPushButton*>("Button2")->click();
    });
    TMainForm& exitForm = Form();
    EXPECT_EQ(exitForm.FormCreate({"60000", "60000"}), CreationEnd::CountdownExit);
    EXPECT_TRUE(exitForm.TerminateRequested());
    // Emptying the queue shows that the exit left no start behind; without this step the last
    // check would pass even with one waiting.
    QCoreApplication::sendPostedEvents(&exitForm);
    EXPECT_FALSE(exitForm.Control().RuntimeStarted());
}

// The bad delay ends the creation at ChecksFailed with exactly one box, which quotes the text as
// given. The queue is then emptied to show that no start was posted.
TEST_F(MainFormTest, ADelayThatIsNoNumberIsShownAndTheWindowStaysWithoutRunTime) {
    TMainForm& form = Form();
    EXPECT_EQ(form.FormCreate({"abc"}), CreationEnd::ChecksFailed);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].Text, "'abc' is not a valid integer value");
    QCoreApplication::sendPostedEvents(&form);
    EXPECT_FALSE(form.Control().RuntimeStarted());
}

TEST_F(MainFormTest, TheLoginPageLogsInAndTheCloseQueryAsksOnlyAnAdministrator) {
    Sql("insert into SysUserInfo values('op1', 'Operator', '" + test::CheapHash("pw1") + "', 1, 'true', '')");
    TMainForm& form = Form();
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    QCoreApplication::sendPostedEvents(&form);
    form.show();
    EXPECT_EQ(CurrentPage()->objectName(), "LoginSheet");

    // Closing with nobody logged in: the request to log in, the login page, still open.
    Child<QStackedWidget>("spSkinPageControl1")->setCurrentIndex(1);
    // The page was switched away from the login first, so finding LoginSheet afterwards is the
    // close query's doing.
    EXPECT_FALSE(form.close());
    EXPECT_EQ(boxes_.shown.back().Text, "Please Login before you shutdown the program.");
    EXPECT_EQ(CurrentPage()->objectName(), "LoginSheet");

    Login("admin", "wrong");
    EXPECT_EQ(boxes_.shown.back().Text, "Login Failed.Please check your User ID and Password.");
    EXPECT_EQ(boxes_.shown.back().Kind, MessageKind::Information);
    Login("op1", "pw1");
    EXPECT_EQ(CurrentPage()->objectName(), "EmptySheet");
    EXPECT_FALSE(form.close());
    EXPECT_EQ(boxes_.shown.back().Text, "Only Administrators can shutdown the program.");

    form.N4Click();  // logout
    EXPECT_EQ(CurrentPage()->objectName(), "LoginSheet");
    Login("admin", "secret");
    // false stands for the answer No: the window stays open and terminated_ stays empty. The same
    // close with true ends the program once and stops Timer1.
    boxes_.answer = false;
    EXPECT_FALSE(form.close());
    EXPECT_EQ(boxes_.questions.back(), "Unload Orvanta,Are you sure?|Orvanta");
    EXPECT_TRUE(terminated_.empty());

    boxes_.answer = true;
    EXPECT_TRUE(form.close());
    EXPECT_EQ(terminated_, std::vector<std::string>{"orvanta"});
    EXPECT_FALSE(Child<QTimer>("Timer1")->isActive());
}

TEST_F(MainFormTest, TheAutomaticLoginUsesTheLoginPage) {
    test::WriteWholeFile(folder_ + "history.ini", "[LOGIN]\nUSERID=admin\nAutoLogin=1\nCertificate=" +
                                                      ProtectSecret("secret") + "\n[SNTP]\nActive=0\n");
    TMainForm& form = Form();
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    form.show();
    QCoreApplication::sendPostedEvents(&form);
    // The Login helper is not called here, so level 0, the administrator's, comes from the
    // credentials stored in history.ini before the form was created.
    EXPECT_EQ(form.Control().Parts().Operator.GetUserLevel(), 0);
    EXPECT_EQ(CurrentPage()->objectName(), "EmptySheet");
    EXPECT_TRUE(boxes_.shown.empty());
}

// Runs the whole program entry with a runtime folder of its own, so a console already running on
// the machine cannot hold the lock these tests need.
class ProgramEntryTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // The single-instance lock file is the test's own.
        previousRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        const std::string runtime = root_ + "/run";
        std::filesystem::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("XDG_RUNTIME_DIR", previousRuntime_.constData(), 1);
        MainFormTest::TearDown();
    }
    QByteArray previousRuntime_;
};

TEST_F(ProgramEntryTest, ASecondCopyOnlySaysThatTheFirstStillRunsAndEndsAsAFailure) {
    // Held by this process until the test ends, so RunProgram meets a taken lock. Its path is
    // expected in the message on standard error.
    const platform::SingleInstanceLock first("ORVANTA");
    ASSERT_TRUE(first.Acquired());
    test::ErrorCapture standardError;
    EXPECT_EQ(RunProgram({}, boxes_, Options()), kExitCannotRun);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].Text, "Application still running!!");
    // A normal start writes a startup row to SystemLogs, so an empty table shows that the run
    // stopped before that.
    EXPECT_EQ(Sql("select count(*) from SystemLogs"), "0") << "no window was created";
    EXPECT_NE(standardError.Text().find("Orvanta cannot run: Application still running!! Another copy holds " +
                                        first.Path()),
              std::string::npos)
        << standardError.Text();
}

TEST_F(ProgramEntryTest, AStartThatCannotRunShowsNoWindowAndEndsAsAFailureOnceItsBoxIsAnswered) {
    const test::LoopbackSipSocket holder([](const std::string&, int, const std::string&) {});
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
        std::string Reason;
    };
    // Order matters: soundCard_ is set back after each pass, but the changed LocalPort stays in
    // the database, so the port case comes last.
    const std::vector<Case> cases = {
        {"no sound input", [this] { soundCard_ = false; }, "No sound input"},
        {"the SIP port taken",
         [&] { Sql("update SysParameter set LocalPort = " + std::to_string(holder.Port())); },
         "The SIP port " + std::to_string(holder.Port()) + " (address 127.0.0.1) could not be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        boxes_.shown.clear();
        c.Arrange();
        test::ErrorCapture standardError;
        bool windowShown = false;
        // Called while a box is up, the moment at which a console behind it would be visible. The
        // results are or-ed, so one sighting is kept even if later widgets show none.
        boxes_.onShow = [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                windowShown = windowShown || (widget->objectName() == "MainForm" && widget->isVisible());
            }
        };
        EXPECT_EQ(RunProgram({}, boxes_, Options()), kExitCannotRun);
        // The callback refers to windowShown, which ends with this pass, so it is removed first.
        boxes_.onShow = nullptr;
        ASSERT_EQ(boxes_.shown.size(), 1u);
        EXPECT_EQ(boxes_.shown[0].Kind, MessageKind::Error);
        EXPECT_FALSE(windowShown) << "the console was shown behind the box";
        EXPECT_NE(standardError.Text().find("Orvanta cannot run: " + c.Reason), std::string::npos)
            << standardError.Text();
        soundCard_ = true;
    }
}

// A service on a virtual display: nobody would ever close the box, so the start that
// cannot run ends at once with its reason and the box's text on standard error.
TEST_F(ProgramEntryTest, AnUnattendedStartThatCannotRunWaitsForNoBox) {
    soundCard_ = false;
    test::ErrorCapture standardError;
    // The last argument, left out in the other tests, marks the start as unattended. The exit code
    // stays the same, but no box is recorded.
    EXPECT_EQ(RunProgram({}, boxes_, Options(), true), kExitCannotRun);
    EXPECT_TRUE(boxes_.shown.empty()) << boxes_.Last();
    EXPECT_NE(standardError.Text().find("Orvanta cannot run: No sound input"), std::string::npos) << standardError.Text();
    EXPECT_NE(standardError.Text().find("Orvanta: " + std::string(texts::kSoundCardMissing.English)), std::string::npos)
        << standardError.Text();
}

TEST_F(ProgramEntryTest, AStopSignalEndsTheProgramWithoutTheOperatorsQuestions) {
    // RunProgram blocks until the program ends, so the signal is scheduled beforehand and raised
    // from inside the event loop. By then the program must have its SIGTERM handling in place,
    // since the default action would kill the test process.
    QTimer::singleShot(300, [] { ::raise(SIGTERM); });
    EXPECT_EQ(RunProgram({}, boxes_, Options()), 0);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(boxes_.questions.empty());
    EXPECT_TRUE(terminated_.empty());
    // Both rows, in insertion order, show that the signal led through the regular shutdown and not
    // to an abrupt end.
    EXPECT_EQ(Sql("select ContentText from SystemLogs order by rowid"), "Startup program.\nShutdown program.");
}

}  // namespace
}  // namespace orvanta
