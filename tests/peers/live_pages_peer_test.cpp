// The live pages, the quick slots, cut-all and the station monitor against sipp
// stations: the main window (offscreen) runs the program's run time, the operator's
// presses go through the windows' own controls, and the stations see the INVITE, the
// sound-card input (the sound server's null source: silence) between the prompt and the
// end music, and the BYE.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console_peers.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/quick_slots.h"
#include "orvanta/console/station_monitor.h"
#include "orvanta/control/control_fixture.h"
#include "orvanta/control/monitor_icons.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/store/station_views.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

// Drives a real TMainForm on a temporary folder against sipp processes on the loopback address. A
// test writes its station groups to the database, calls StartForm, then StartStations, because the
// stations need the SIP port that the running form opened. What follows is judged from several
// sides: widget texts and the image property, rows read with Sql, requests merged from the
// stations' traces, and packets counted by rtp_. Waiting goes through PumpUntil, which polls a
// condition up to a limit, so the form can go on working in the same thread meanwhile.
class LivePagesPeerTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp at once, so without sipp neither program_ nor form_ is ever
    // set. The two tones differ in pitch and last 0.3 s each; the packet counts of the first test
    // are built on that length.
    void SetUp() override {
        const std::string missing = MissingForSipp();
        if (!missing.empty()) GTEST_SKIP() << missing;
        App();
        program_ = std::make_unique<OrvantaProgram>(temp_.path());
        std::filesystem::create_directories(program_->Folder() + "Music");
        MakeTone(program_->Folder() + "Music/prompt.wav", 0.3, 700);
        MakeTone(program_->Folder() + "Music/end.wav", 0.3, 1300);
    }
    // Runs after a skipped SetUp and after a failed assertion too, hence the test for a null
    // form_. The station processes go first, then the run time stops while its form still exists,
    // since StopRunTime takes the form by reference.
    void TearDown() override {
        stations_.clear();
        if (form_) form_->Control().StopRunTime(*form_, false);
        form_.reset();
    }

    // Brings the form to the state the tests need: created, posted events delivered, run time
    // started, and signed in as admin, which gives user level 0. The reference returned belongs to
    // form_ and ends with TearDown.
    TMainForm& StartForm() {
        const RunTimeOptions options = TestProcessOptions(program_->Folder(), clockSetter_);
        form_ = std::make_unique<TMainForm>(options, boxes_);
        EXPECT_EQ(form_->FormCreate({}), CreationEnd::Completed);
        QCoreApplication::sendPostedEvents(form_.get());
        EXPECT_TRUE(form_->Control().RuntimeStarted());
        Child<QLineEdit>("spSkinEdit1")->setText("admin");
        Child<QLineEdit>("spSkinPasswordEdit1")->setText("admin-secret");
        form_->spSkinButton4Click();
        EXPECT_EQ(form_->Control().Parts().Operator.GetUserLevel(), 0);
        return *form_;
    }

    // Adds one more sipp process and keeps the earlier ones, so a test can call it twice with
    // different lifetimes. It reads the SIP port from form_, so StartForm has to come first. All
    // the stations send their sound to the one receiver rtp_.
    void StartStations(const std::vector<std::string>& numbers, int expires = 3600) {
        stations_.push_back(std::make_unique<SippStations>(temp_.path(), form_->Control().Parts().Routing.GetSipUdpPort(), numbers,
                                                           "station_answer.xml", rtp_.Port(), 50, "127.0.0.1", expires));
    }
    bool Registered(int count) {
        // Counts the rows of all stations whose host is the loopback address and wants exactly
        // `count`, so pass the total over every StartStations call. Sql gives text, which is why
        // the number is turned into a string.
        return PumpUntil(
            [&] {
                return program_->Sql("select count(*) from DeviceLists where HostInfo='127.0.0.1'") ==
                       std::to_string(count);
            },
            30000);
    }
    // The requests every station process received.
    StationRequests Received() {
        StationRequests all;
        for (const auto& stations : stations_) {
            const StationRequests some = ReceivedRequests(stations->Trace());
            // insert keeps the entry already there when a key repeats, so station numbers must
            // differ between processes or the later trace would be dropped. Methods alone is
            // merged; MessageBodies stays empty in the result.
            all.Methods.insert(some.Methods.begin(), some.Methods.end());
        }
        return all;
    }
    // The count is the sum over all stations, not one per station. Tests that care who got the BYE
    // look at Methods afterwards.
    bool ByesReached(std::size_t count) {
        return PumpUntil([&] { return Received().Count("BYE") >= count; }, 20000);
    }
    // The condition is never true, so this lasts the whole time given while events are still
    // handled.
    void Wait(int ms) { PumpUntil([] { return false; }, ms); }
    void UseMusic(const char* prompt, const char* end, const char* beep) {
        Child<QLineEdit>(prompt)->setText(QString::fromStdString(program_->Folder() + "Music/prompt.wav"));
        Child<QLineEdit>(end)->setText(QString::fromStdString(program_->Folder() + "Music/end.wav"));
        // With the beep off, the sound that is not silence comes from the two music files, which
        // the packet counts rely on.
        Child<QCheckBox>(beep)->setChecked(false);
    }

    template <typename T>
    T* Child(const char* name) {
        // findChild looks through all levels below the form, so a control on a sheet that is not
        // in front is found too. A wrong name or a wrong type records a failure with the name and
        // gives null.
        T* child = form_->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // The microphone's state as the tests use it: 0 idle, 1 waiting for the stations, 2 on line. A
    // button without the property would also read as 0.
    int Image(const char* button) { return Child<QToolButton>(button)->property("image").toInt(); }
    QString Text(const char* label) { return Child<QLabel>(label)->text(); }
    QColor Colour(const char* button) { return Child<QPushButton>(button)->property("Colour").value<QColor>(); }
    std::string Logged(const char* text) {
        // Compares the whole text, and the count comes back as a string such as "1". The text is
        // put into the statement as it is, so it must not hold a single quote.
        return program_->Sql(std::string("select count(*) from SystemLogs where ContentText = '") + text + "'");
    }
    // The group page's microphone pressed for the group in `row`, with the test's music.
    void PressGroupMicrophone(TMainForm& form, int row) {
        form.ShowSheet("DirectBroadcastSheet");
        UseMusic("spSkinEdit9", "spSkinEdit30", "spSkinCheckBox44");
        // ListMouseDown says which row, counted from 0, and ListClick, which takes no row, then
        // acts on it; the order matters. The music is set before the press because the page
        // disables its fields once a start is under way.
        form.GroupPage().ListMouseDown(row);
        form.GroupPage().ListClick();
        Child<QToolButton>("spSkinSpeedButton2")->click();
    }
    void StopDuringALivePage(const char* how, const std::function<void(TMainForm&)>& stop);
    bool SeatsIdle() {
        return PumpUntil(
            [&] {
                // All five seats have to be idle in the same pass; one busy seat makes the next
                // poll begin again at seat 0.
                for (int s = 0; s < 5; ++s) {
                    if (!form_->Control().Parts().Seats.Get(s)->IsIdle(10)) return false;
                }
                return true;
            },
            10000);
    }

    // Members are destroyed from last to first: the stations and the form go before the receiver,
    // the boxes and the clock setter that were handed to them, and the folder goes last.
    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> program_;
    test::RefusingClockSetter clockSetter_;
    TestBoxes boxes_;
    RtpReceiver rtp_;
    std::unique_ptr<TMainForm> form_;
    std::vector<std::unique_ptr<SippStations>> stations_;
};

TEST_F(LivePagesPeerTest, TheGroupPageStartsAndStopsALiveBroadcastToItsStations) {
    const std::vector<std::string> numbers = {"37101", "37102", "37103"};
    program_->AddStationGroup(numbers, "01");
    TMainForm& form = StartForm();
    StartStations(numbers);
    ASSERT_TRUE(Registered(3)) << stations_[0]->Output();

    form.ShowSheet("DirectBroadcastSheet");
    UseMusic("spSkinEdit9", "spSkinEdit30", "spSkinCheckBox44");
    TLiveBroadcastPage& page = form.GroupPage();
    page.ListMouseDown(0);
    page.ListClick();
    ASSERT_EQ(Child<QListWidget>("spSkinListView2")->count(), 3) << "the group's online stations";

    Child<QToolButton>("spSkinSpeedButton2")->click();
    EXPECT_EQ(Image("spSkinSpeedButton2"), 1);
    EXPECT_EQ(Text("spSkinLabel17"), "Waiting for connection.");
    EXPECT_FALSE(Child<QWidget>("spSkinGroupBox21")->isEnabled());
    EXPECT_FALSE(Child<QWidget>("spSkinEdit9")->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton2") == 2; }, 15000))
        << Text("spSkinLabel17").toStdString() << " " << (boxes_.shown.empty() ? "" : boxes_.shown.back());
    const auto onLine = std::chrono::steady_clock::now();
    EXPECT_EQ(Text("spSkinLabel17"), "Broadcasting on line");
    EXPECT_EQ(Text("spSkinLabel33"), "Re-push the icon to turn off.");
    // The input reaches the stations as soon as the page says so: the operator's first
    // words are not lost (a device opened only now takes a second or more).
    std::optional<std::chrono::steady_clock::time_point> firstInput;
    // The assignment inside the condition keeps the time of the first input for the measurement
    // below. It is empty until all 3 legs have had silence since onLine, so the silent start of
    // the prompt, sent earlier, does not count.
    ASSERT_TRUE(PumpUntil([&] { return (firstInput = rtp_.SilentEverywhereSince(onLine, 3)).has_value(); }, 5000))
        << "no sound-card input reached the stations";
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(*firstInput - onLine).count();
    std::printf("first input packet at every station %lld ms after \"Broadcasting on line\"\n",
                static_cast<long long>(late));
    EXPECT_LT(late, 750);
    // The sound-card input is on the air for a second and a half.
    Wait(1500);
    Child<QToolButton>("spSkinSpeedButton2")->click();
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton2") == 0; }, 3000));
    EXPECT_EQ(Text("spSkinLabel17"), "Push the icon to broadcast.");
    EXPECT_EQ(Text("spSkinLabel33"), "");
    EXPECT_TRUE(Child<QWidget>("spSkinGroupBox21")->isEnabled());
    EXPECT_EQ(page.ChosenIds(), "01") << "kept after the stop";
    EXPECT_EQ(Logged("Start Broadcasting."), "1");
    EXPECT_EQ(Logged("Stop Broadcasting."), "1");

    // The BYEs are awaited first and then the quiet on the receiver, so that packets still on
    // their way are in the counts below.
    ASSERT_TRUE(ByesReached(3));
    rtp_.WaitQuiet(500, 5000);
    const StationRequests requests = Received();
    for (const std::string& number : numbers) {
        ASSERT_TRUE(requests.Methods.count(number)) << number;
        // The whole list is compared, so a missing, repeated or misplaced request fails as well as
        // a wrong one.
        EXPECT_EQ(requests.Methods.at(number), (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"})) << number;
    }
    const std::map<int, LegRtp> legs = rtp_.Legs();
    ASSERT_EQ(legs.size(), 3u);
    for (const auto& [port, leg] : legs) {
        EXPECT_EQ(leg.NotPcma20, 0u) << port;
        // At 20 ms a packet the wait of 1.5 s gives about 75 silent packets; 50 leaves room for a
        // slow start or stop.
        EXPECT_GE(static_cast<int>(leg.Silent), 50) << "the null input between the tones, leg " << port;
        // Two tones of 0.3 s are 15 packets each, 30 in all, and 18 are demanded. The 12 allowed
        // to be missing cover the silent first tenth of each file, 5 packets apiece, and two more.
        EXPECT_GE(static_cast<int>(leg.Packets - leg.Silent), 2 * PacketsOf(0.3) - 12) << port;
    }
    // The text after << is evaluated on failure alone, so front() is not reached with an empty
    // list.
    EXPECT_TRUE(boxes_.shown.empty()) << boxes_.shown.front();
    EXPECT_TRUE(SeatsIdle());
}

TEST_F(LivePagesPeerTest, AStartIsCancelledByASecondPressWhileTheStationsAreCalled) {
    const std::vector<std::string> numbers = {"37151", "37152"};
    program_->AddStationGroup(numbers, "02");
    TMainForm& form = StartForm();
    StartStations(numbers);
    ASSERT_TRUE(Registered(2)) << stations_[0]->Output();
    // Group 02 stands in row 1; row 0 is group 01, as the other tests use it.
    PressGroupMicrophone(form, 1);
    ASSERT_EQ(Image("spSkinSpeedButton2"), 1);
    // Pressed with nothing pumped since the image read 1, so this press meets the waiting state
    // and cancels. On line, the same press would be an ordinary stop.
    Child<QToolButton>("spSkinSpeedButton2")->click();
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton2") == 0; }, 3000));
    EXPECT_FALSE(form.Control().Parts().Live.GetGroupBroadcasting());
    EXPECT_TRUE(SeatsIdle());
    // The cancelled broadcast never goes on the air afterwards.
    Wait(1500);
    EXPECT_EQ(Image("spSkinSpeedButton2"), 0);
    EXPECT_TRUE(boxes_.shown.empty()) << boxes_.shown.front();
}

TEST_F(LivePagesPeerTest, AQuickSlotMemorisedOnTheStationPageRunsAndStopsItsBroadcast) {
    const std::vector<std::string> numbers = {"37201", "37202"};
    program_->AddStationGroup(numbers, "");
    TMainForm& form = StartForm();
    StartStations(numbers);
    ASSERT_TRUE(Registered(2)) << stations_[0]->Output();

    form.ShowSheet("DirectBroadcastDeviceSheet");
    UseMusic("spSkinEdit21", "spSkinEdit12", "spSkinCheckBox43");
    TLiveBroadcastPage& page = form.StationPage();
    // Each pick adds to the choice instead of replacing it, so after both rows ChosenIds holds two
    // ids with a comma between them.
    for (int row : {0, 1}) {
        page.ListMouseDown(row);
        page.ListClick();
    }
    ASSERT_EQ(page.ChosenIds().split(',').size(), 2);
    TQuickSlots& quick = form.QuickSlots();
    boxes_.answer = true;
    // ShortCut25 and ShortCut5 are two buttons of one slot: both change colour together and
    // RunningShortCut gives 5 for them. PopupOn names the slot that N52Click then memorises, so it
    // has to come first. Deselecting afterwards shows that the stations come back from the slot
    // and not from the page.
    quick.PopupOn(Child<QPushButton>("ShortCut25"));
    quick.N52Click();
    page.DeselectAllClick();
    ASSERT_EQ(page.ChosenIds(), "");

    // Slot 5 from the group page's column: its stations on the station page.
    form.ShowSheet("DirectBroadcastSheet");
    Child<QPushButton>("ShortCut5")->click();
    EXPECT_EQ(Child<QStackedWidget>("spSkinPageControl1")->currentWidget()->objectName(), "DirectBroadcastDeviceSheet");
    EXPECT_EQ(page.ChosenIds().split(',').size(), 2);
    EXPECT_EQ(Text("spSkinStdLabel49"), "Station 37201,Station 37202");
    EXPECT_EQ(Image("spSkinSpeedButton4"), 1);
    EXPECT_EQ(Text("spSkinLabel16"), "Waiting for connection...");
    EXPECT_EQ(quick.RunningShortCut(), 5);
    EXPECT_EQ(Colour("ShortCut5"), TQuickSlots::kWaitingColour);
    EXPECT_EQ(Colour("ShortCut25"), TQuickSlots::kWaitingColour);
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton4") == 2; }, 15000));
    EXPECT_EQ(Colour("ShortCut25"), TQuickSlots::kOnLineColour);
    // Another slot is refused while this one runs.
    Child<QPushButton>("ShortCut6")->click();
    EXPECT_EQ(boxes_.shown.back(), "A broadcasting is progressing. You can't run another.");
    Wait(1000);
    // The running slot's own button stops it, here through the station page's button although
    // ShortCut5 started it.
    Child<QPushButton>("ShortCut25")->click();
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton4") == 0; }, 3000));
    EXPECT_EQ(quick.RunningShortCut(), -1);
    EXPECT_EQ(Colour("ShortCut5"), TQuickSlots::kIdleColour);
    EXPECT_EQ(Colour("ShortCut25"), TQuickSlots::kIdleColour);
    ASSERT_TRUE(ByesReached(2));
    const StationRequests requests = Received();
    for (const std::string& number : numbers) {
        EXPECT_EQ(requests.Methods.at(number), (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"})) << number;
    }
}

TEST_F(LivePagesPeerTest, CutAllEndsTheGroupAndTheStationBroadcastsAtOnce) {
    program_->AddStationGroup({"37301"}, "01");
    program_->AddStationGroup({"37302"}, "");
    TMainForm& form = StartForm();
    StartStations({"37301", "37302"});
    ASSERT_TRUE(Registered(2)) << stations_[0]->Output();

    PressGroupMicrophone(form, 0);
    form.ShowSheet("DirectBroadcastDeviceSheet");
    UseMusic("spSkinEdit21", "spSkinEdit12", "spSkinCheckBox43");
    QListWidget* stations = Child<QListWidget>("spSkinListView3");
    ASSERT_EQ(stations->count(), 2);
    // The order of the list is not assumed: with two rows, 37302 is in row 0 or else in row 1.
    // 37301 is already taken by the group broadcast.
    form.StationPage().ListMouseDown(stations->item(0)->data(Qt::UserRole).toString() == "37302" ? 0 : 1);
    form.StationPage().ListClick();
    ASSERT_EQ(form.StationPage().ChosenIds(), "37302");
    Child<QToolButton>("spSkinSpeedButton4")->click();
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton2") == 2 && Image("spSkinSpeedButton4") == 2; }, 15000));

    Child<QToolButton>("spSkinSpeedButton9")->click();
    // Read straight after the click with no pumping between, so cut-all has to set both pages idle
    // within the click itself.
    EXPECT_EQ(Image("spSkinSpeedButton2"), 0);
    EXPECT_EQ(Image("spSkinSpeedButton4"), 0);
    EXPECT_EQ(Text("spSkinLabel17"), "Push the icon to broadcast.");
    EXPECT_EQ(Text("spSkinLabel16"), "Push the icon to broadcast.");
    EXPECT_FALSE(form.Control().Parts().Live.GetGroupBroadcasting());
    EXPECT_FALSE(form.Control().Parts().Live.GetStationBroadcasting());
    ASSERT_TRUE(ByesReached(2));
    EXPECT_TRUE(SeatsIdle());
    // The seats' own word after the cut leaves the pages idle.
    Wait(500);
    EXPECT_EQ(Image("spSkinSpeedButton2"), 0);
    EXPECT_EQ(Image("spSkinSpeedButton4"), 0);
}

TEST_F(LivePagesPeerTest, APageWhoseBroadcastCanNeverComeReturnsToIdleAsFailed) {
    program_->AddStationGroup({"37501"}, "01");
    program_->AddStationGroup({"37502"}, "");
    TMainForm& form = StartForm();
    StartStations({"37501", "37502"});
    ASSERT_TRUE(Registered(2)) << stations_[0]->Output();

    // The chosen station went offline after it was chosen: the seat finds nobody to call.
    form.ShowSheet("DirectBroadcastDeviceSheet");
    UseMusic("spSkinEdit21", "spSkinEdit12", "spSkinCheckBox43");
    QListWidget* stations = Child<QListWidget>("spSkinListView3");
    ASSERT_EQ(stations->count(), 2);
    form.StationPage().ListMouseDown(stations->item(0)->data(Qt::UserRole).toString() == "37502" ? 0 : 1);
    form.StationPage().ListClick();
    // The expiry moves into the past in the database alone; the page still holds the station as
    // chosen, so the start is accepted and fails later at the seat.
    program_->Sql("update DeviceLists set ETime = '2000/01/01 00:00:00' where CustomerNO = '37502'");
    Child<QToolButton>("spSkinSpeedButton4")->click();
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton4") == 0; }, 10000));
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back(), "Failed to connect");
    EXPECT_FALSE(form.Control().Parts().Live.GetStationBroadcasting());

    // A seat reset from the seat monitor while on line says nothing to the page: the
    // station-view tick finds no seat carrying the broadcast and ends the wait.
    PressGroupMicrophone(form, 0);
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton2") == 2; }, 15000));
    boxes_.shown.clear();
    // FindDirectBroadcast counts seats from 0 and ResetSeat from 1, so seat 0 is reset as 1. The
    // boxes were emptied just before, so the size of 1 below proves a single message.
    ASSERT_TRUE(form.Control().Parts().Status.ResetSeat(form.Control().Parts().Seats.FindDirectBroadcast(1) + 1));
    ASSERT_TRUE(PumpUntil(
        [&] {
            form.ShowDeviceTimerTimer();
            return Image("spSkinSpeedButton2") == 0;
        },
        10000));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown.back(), "Failed to connect");
    EXPECT_FALSE(form.Control().Parts().Live.GetGroupBroadcasting());
}

// A stop while the group page is on the air, by `stop` (a stop signal, or the operator's
// "Sys. off"): every connected station gets its BYE, answered before the stop returns,
// and the broadcast its row; the stop waits for the answers, never its 2 s limit.
void LivePagesPeerTest::StopDuringALivePage(const char* how, const std::function<void(TMainForm&)>& stop) {
    const std::vector<std::string> numbers = {"37601", "37602", "37603"};
    program_->AddStationGroup(numbers, "01");
    TMainForm& form = StartForm();
    StartStations(numbers);
    ASSERT_TRUE(Registered(3)) << stations_[0]->Output();
    PressGroupMicrophone(form, 0);
    ASSERT_TRUE(PumpUntil([&] { return Image("spSkinSpeedButton2") == 2; }, 15000));
    const auto onLine = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return rtp_.SilentEverywhereSince(onLine, 3).has_value(); }, 5000))
        << "the sound-card input on the air";
    // An ACK marks a station whose call was set up, so this is the number of BYEs owed. It must be
    // read before the stop.
    const std::size_t connected = Received().Count("ACK");

    const auto start = std::chrono::steady_clock::now();
    // TearDown calls StopRunTime again on this form, so a stop has to bear being repeated.
    stop(form);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(form.Control().Parts().Routing.GetSipUdpPort(), 0) << "the socket is closed";
    // sipp writes its trace a little after it answered.
    ByesReached(connected);
    const std::size_t byes = Received().Count("BYE");
    std::printf("[ figures  ] %s during a live page: stop took %lld ms; BYE at %zu of %zu connected stations\n", how,
                static_cast<long long>(tookMs), byes, connected);
    EXPECT_EQ(connected, 3u);
    EXPECT_EQ(byes, connected) << "got " << byes << " BYE for " << connected << " connected stations";
    EXPECT_LT(tookMs, 1500) << "the stations answered at once; the stop took " << tookMs << " ms";
    EXPECT_EQ(program_->Sql("select BroadcastType || '|' || BroadcastTarget from BroadcastLog"),
              "Groups Broadcast Directly|Group 01");
    EXPECT_EQ(Logged("Shutdown program."), "1");
    for (int s = 0; s < 5; ++s) EXPECT_TRUE(form.Control().Parts().Seats.Get(s)->IsIdle(300)) << "seat " << s;
}

TEST_F(LivePagesPeerTest, AStopSignalEndsALivePageWithItsByesAndItsRecord) {
    StopDuringALivePage("a stop signal", [](TMainForm& form) { form.StopForSignal(); });
}

TEST_F(LivePagesPeerTest, SystemOffEndsALivePageWithItsByesAndItsRecord) {
    StopDuringALivePage("\"Sys. off\"", [this](TMainForm& form) {
        // Closing the form asks the operator first; this makes the box answer yes, and close()
        // then returns true.
        boxes_.answer = true;
        EXPECT_TRUE(form.close());
    });
}

// A station's sound report, as a station sends it in a MESSAGE.
void SendSoundReport(int programPort, const std::string& account, const std::string& value) {
    // Content-Length is taken from this body, line end included: the value 2500 gives 20 bytes.
    // Branch and CSeq are constant and the Call-ID depends on the account alone, so a second
    // report from one account would look like a repeat of the first.
    const std::string body = "[VL320]Sound=" + value + "x\r\n";
    const std::string text = "MESSAGE sip:orvanta@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-r\r\n"
                             "From: <sip:" + account + "@127.0.0.1>;tag=r1\r\nTo: <sip:orvanta@127.0.0.1>\r\n"
                             "Call-ID: report-" + account + "\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(programPort));
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

TEST_F(LivePagesPeerTest, TheMonitorBoardFollowsStationsThatRegisterBroadcastAndExpire) {
    program_->AddStationGroup({"37401"}, "01");
    program_->AddStationGroup({"37402"}, "02");
    TMainForm& form = StartForm();
    form.ShowSheet("StationMonitorSheet");
    QListWidget* board = Child<QListWidget>("spSkinListView4");
    // Runs the station-view tick by hand before reading, so each call sees the present state of
    // the database and the seats. The icon number is kept in the item's data under Qt::UserRole +
    // 1.
    const auto icons = [&] {
        form.ShowDeviceTimerTimer();
        std::vector<int> shown;
        for (int row = 0; row < board->count(); ++row) shown.push_back(board->item(row)->data(Qt::UserRole + 1).toInt());
        return shown;
    };
    EXPECT_EQ(icons(), (std::vector<int>{kIconOffline, kIconOffline})) << "never registered";
    StartStations({"37401"});
    // The second station's registration lasts a few seconds only.
    StartStations({"37402"}, 1);
    // Both icons must be online in one reading, which has to fall within the second station's
    // short registration.
    ASSERT_TRUE(PumpUntil([&] { return icons() == std::vector<int>{kIconOnline, kIconOnline}; }, 20000))
        << icons()[0] << icons()[1];

    LiveBroadcasts::LiveBroadcastRequest request;
    request.TargetIds = "01";
    request.PromptMusic = program_->Folder() + "Music/prompt.wav";
    request.BeepTone = false;
    ASSERT_EQ(form.Control().Parts().Live.StartLiveBroadcast(request), LiveBroadcasts::LiveStart::Started);
    // "-2" is the sound of a station that is connected but has not reported. Waiting for it makes
    // sure that the report below meets a running call.
    ASSERT_TRUE(PumpUntil([&] { return form.Control().Parts().Sounds.GetDeviceSound("37401") == "-2"; }, 15000));
    EXPECT_EQ(icons()[0], kIconOnline) << "connected, nothing reported yet";
    SendSoundReport(form.Control().Parts().Routing.GetSipUdpPort(), "37401", "2500");
    ASSERT_TRUE(PumpUntil([&] { return icons()[0] == kIconLevel2; }, 5000)) << form.Control().Parts().Sounds.GetDeviceSound("37401");

    // Listening: the station's connected leg switches its monitor output on and off.
    CallSession* seat = form.Control().Parts().Seats.Get(form.Control().Parts().Seats.FindDirectBroadcast(1));
    ASSERT_NE(seat, nullptr);
    // Leg 0 is station 37401, the sole member of group 01. The seat belongs to the run time, so
    // the pointer is good while that runs.
    const auto monitored = [seat] { return seat->CalledUaDialog(0).GetMonitored(); };
    board->item(0)->setSelected(true);
    EXPECT_TRUE(PumpUntil(monitored, 3000));
    board->clearSelection();
    EXPECT_TRUE(PumpUntil([&] { return !monitored(); }, 3000));

    // The short registration lapses: that station goes offline on the board.
    EXPECT_TRUE(PumpUntil([&] { return icons()[1] == kIconOffline; }, 12000));
    form.Control().Parts().Live.StopLiveBroadcast(1, "01");
    // The end of the call clears the station's sound, and the icon falls back from its level to
    // plain online.
    ASSERT_TRUE(PumpUntil([&] { return form.Control().Parts().Sounds.GetDeviceSound("37401").empty(); }, 15000));
    EXPECT_EQ(icons()[0], kIconOnline);
}

}  // namespace
}  // namespace orvanta::peers
