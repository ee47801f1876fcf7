// Renders every page and dialog of the console built so far, in English and in
// Traditional Chinese, into PNG files for review (scripts/screenshots.sh runs it under
// Xvfb). It works on a program folder of its own, logs in as the administrator and never
// starts the run time: no socket is opened.
//   orvanta-screenshots <output folder>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QStackedWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "orvanta/console/company_information.h"
#include "orvanta/console/dialogs.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "orvanta/store/schema.h"
#include "platform/files.h"

namespace {

class SilentBoxes final : public orvanta::MessageBoxes {
public:
    void Show(QWidget*, orvanta::MessageKind, const QString& text) override {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    }
    bool OkCancel(QWidget*, const QString&, const QString&) override { return false; }
    bool YesNo(QWidget*, const QString&) override { return false; }
    QString PickFolder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> InputText(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString PickFile(QWidget*, const QString&, const QString&) override { return {}; }
};

// Stations for the live pages and the station monitor: online, in two groups, one
// disabled and one whose registration has lapsed.
void AddSampleStations(orvanta::TMainForm& form) {
    orvanta::DatabaseAccess access(form.Control().GetDatabase());
    const char* statements[] = {
        "insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName, ETime) values "
        "('2001', '', 'true', 'Hall', '2099/01/01 00:00:00'), ('2002', '', 'true', 'Library', '2099/01/01 00:00:00'), "
        "('2003', '', 'true', 'Gym', '2099/01/01 00:00:00'), ('2004', '', 'true', '', '2099/01/01 00:00:00'), "
        "('2005', '', 'true', 'Yard', '2099/01/01 00:00:00'), ('2006', '', 'false', 'Store', '2099/01/01 00:00:00'), "
        "('2007', '', 'true', 'Gate', '2000/01/01 00:00:00')",
        "insert into DeviceGroup (GroupID, CustomerNO) values ('01', '2001'), ('01', '2002'), ('02', '2003'), "
        "('02', '2004'), ('02', '2005')"};
    for (const char* sql : statements) {
        if (!access.IsOpen() || !access->Execute(sql)) std::fprintf(stderr, "cannot add the sample stations\n");
    }
    form.Control().SetDeviceSound("2002", "1200");
    form.Control().SetDeviceSound("2003", "2500");
    form.Control().SetDeviceSound("2004", "3500");
    form.Control().SetDeviceSound("2005", "-1");
}

// One schedule of each kind for the schedule sheets.
void AddSampleSchedules(orvanta::TMainForm& form) {
    orvanta::DatabaseAccess access(form.Control().GetDatabase());
    const char* statements[] = {
        "insert into PlanOne (PlanName, PlanDateTime, TargetType, TargetID, UseState, PlanMusic, Volume, "
        "DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime) values "
        "('Opening', '2030/05/06 08:00:00', 0, '01,02', 'true', '/music/bell.wav', 35, 'true', 0, 1, 0, '', 30)",
        "insert into PlanDay (PlanName, StartDate, EndDate, PlanTime, TargetType, TargetID, UseState, PlanMusic, "
        "OnMonday, OnTuesday, OnWednesday, OnThursday, OnFriday, OnSaturday, OnSunday, Volume, DefaultVolume, "
        "DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime) values ('Morning bell', "
        "'2026/01/01', '2026/12/31', '07:50:00', 1, '2001,2003', 'true', '/music/morning.wav', 'true', 'true', "
        "'true', 'true', 'true', 'false', 'false', 40, 'false', 2, 0, 0, '', 30)",
        "insert into PlanMonthy (PlanName, PlanDateTime, TargetType, TargetID, UseState, PlanMusic, Volume, "
        "DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime, RunDay, "
        "StartDate, EndDate) values ('Fire drill', '10:00:00', 0, '02', 'true', '', 35, 'true', 0, 0, 1, "
        "'Microphone (USB Audio)', 600, '15', '2026/01/01', '2026/12/31')",
        "insert into PlanToday (PlanName, PlanDateTime, TargetType, TargetID, UseState, PlanMusic, Volume, "
        "DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime, PlanDate) "
        "values ('Visitors', '14:30:00', 1, '2002', 'true', '/music/visit.mp3', 35, 'true', 0, 0, 0, '', 30, "
        "'2026/01/01')",
        "insert into PlanNow (PlanName, TargetType, TargetID, RunDateTime, PlanMusic, Volume, DefaultVolume, "
        "DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime) values ('Announcement', 0, "
        "'01', '2026/01/01 09:00:00', '/music/news.wav', 35, 'true', 0, 0, 0, '', 30)"};
    for (const char* sql : statements) {
        if (!access.IsOpen() || !access->Execute(sql)) std::fprintf(stderr, "cannot add the sample schedules\n");
    }
}

// Broadcast-log rows for the record sheet (the system log has the start-up and login rows).
void AddSampleBroadcastLog(orvanta::TMainForm& form) {
    orvanta::DatabaseAccess access(form.Control().GetDatabase());
    const char* sql =
        "insert into BroadcastLog (BroadcastDateTime, BroadcastType, BroadcastTarget, FailureTarget) values "
        "('2026/05/06 07:50:02', 'Weeky Schedule', '2001,2003', ''), "
        "('2026/05/06 09:12:45', 'Groups Broadcast Directly', '01,02', '2004'), "
        "('2026/05/06 14:30:01', 'Stations Broadcast Directly', '2002', '')";
    if (!access.IsOpen() || !access->Execute(sql)) std::fprintf(stderr, "cannot add the sample broadcast log\n");
}

// Peer hosts and ATA accounts for their pages.
void AddSampleCallers(orvanta::TMainForm& form) {
    orvanta::DatabaseAccess access(form.Control().GetDatabase());
    const char* statements[] = {
        "insert into DMZ (HostAddr, HostName, UseState, NoteText, PromptMusic, EndMusic, Volume, DefaultVolume) values "
        "('192.168.1.20', 'North campus', 'true', 'Main office', '/music/chime.wav', '/music/end.wav', 35, 'true'), "
        "('192.168.1.31', 'Gym hall', 'false', '', '', '', 48, 'false')",
        "insert into AtaList (CustomerNO, CustomerPwd, UserName, NoteText, PromptMusic, Volume, DefaultVolume) values "
        "('2101', '', 'Front desk', 'Lobby phone', '/music/chime.wav', 35, 'true'), "
        "('2102', '', 'Guard room', '', '', 40, 'false')"};
    for (const char* sql : statements) {
        if (!access.IsOpen() || !access->Execute(sql)) std::fprintf(stderr, "cannot add the sample callers\n");
    }
}

void Choose(orvanta::TMainForm& form, orvanta::TLiveBroadcastPage& page, std::initializer_list<int> rows) {
    form.ShowSheet(&page);
    for (int row : rows) {
        page.ListMouseDown(row);
        page.ListClick();
    }
}

void Save(QWidget& widget, const QString& folder, const QString& name) {
    // A page's show handler sets captions of new widths: lay it out as the event loop would
    // before it paints.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString file = folder + "/" + name + ".png";
    if (!widget.grab().save(file)) std::fprintf(stderr, "cannot write %s\n", file.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvanta-screenshots <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const std::string home = QDir::tempPath().toStdString() + "/orvanta-screenshots-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(home);
    std::string error;
    if (!orvanta::CreateConfigDatabase(home + "Config.a", orvanta::HashPassword("admin"), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // No time synchronisation: nothing leaves the machine.
    platform::IniFile history(home + "history.ini");
    history.WriteBool("SNTP", "Active", false);

    int result = 0;
    {
        SilentBoxes boxes;
        orvanta::RunTimeOptions options;
        options.ProgramFolder = home;
        options.ProbeSoundCard = [] { return true; };
        options.LocalAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
        options.CaptureDevices = [] { return std::vector<std::string>{"Microphone (USB Audio)"}; };
        options.LocaleIsChinese = [] { return false; };
        orvanta::TMainForm form(options, boxes);
        if (form.FormCreate({}) != orvanta::CreationEnd::Completed) result = 1;
        // The pictures need no run time.
        QCoreApplication::removePostedEvents(&form, orvanta::WM_RUNTIME_START);
        form.resize(1024, 768);
        form.show();
        form.findChild<QLineEdit*>("spSkinEdit1")->setText("admin");
        form.findChild<QLineEdit*>("spSkinPasswordEdit1")->setText("admin");
        form.spSkinButton4Click();

        // The seat grid with its first page picked, and the status line, as after the start.
        form.AddSeatBlockItem("No.1 (1~5)");
        form.findChild<QComboBox*>("ComboBox2")->setCurrentIndex(0);
        form.Timer1Timer();
        form.PresentTimerTimer();
        AddSampleStations(form);
        AddSampleSchedules(form);
        AddSampleBroadcastLog(form);
        AddSampleCallers(form);
        Choose(form, form.GroupPage(), {0, 1});
        Choose(form, form.StationPage(), {0, 2});
        auto* pages = form.findChild<QStackedWidget*>("spSkinPageControl1");
        for (const auto& [stored, language] : {std::pair{2, "en"}, std::pair{1, "zh_TW"}}) {
            const QString folder = output + "/" + language;
            QDir().mkpath(folder);
            form.Control().SelectLanguage(stored);
            form.ApplyLanguage();
            form.Timer1Timer();
            for (int i = 0; i < pages->count(); ++i) {
                form.ShowSheet(pages->widget(i));
                Save(form, folder, pages->widget(i)->objectName());
            }
            orvanta::TChangePasswordDlg_Form& password = form.ChangePasswordDlg();
            password.FormShow();
            password.adjustSize();
            Save(password, folder, "ChangePasswordDlg_Form");
            orvanta::TInput_Form& input = form.InputForm();
            input.Prepare("Find an Account.", "Find an Account.", "1001", stored == 1 ? "確定" : "OK",
                          stored == 1 ? "取消" : "Cancel");
            input.adjustSize();
            Save(input, folder, "Input_Form");
            orvanta::TCompanyInformation countdown(nullptr);
            countdown.Count = 5;
            countdown.Version = form.Control().GetVersionText();
            countdown.FormShow();
            Save(countdown, folder, "CompanyInformation");
        }
        form.Control().SelectLanguage(0);
    }
    std::filesystem::remove_all(home);
    return result;
}
