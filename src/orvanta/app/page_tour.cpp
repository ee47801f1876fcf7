#include "orvanta/app/page_tour.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QStackedWidget>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "orvanta/console/company_information.h"
#include "orvanta/console/dialogs.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/main_form.h"
#include "orvanta/store/database.h"

namespace orvanta::tour {
namespace {

// Runs the statements that add one part of the sample site; says which part failed.
void AddRows(TMainForm& form, std::initializer_list<const char*> statements, const char* what) {
    DatabaseAccess access(form.Parts().Records.Database);
    for (const char* sql : statements) {
        if (!access.IsOpen() || !access->Execute(sql)) std::fprintf(stderr, "cannot add the sample %s\n", what);
    }
}

// Stations for the live pages and the station monitor: online, in two groups, one
// disabled and one whose registration has lapsed.
void AddSampleStations(TMainForm& form) {
    AddRows(form, {
        "insert into DeviceLists (CustomerNO, CustomerPwd, UseState, UserName, ETime) values "
        "('2001', '', 'true', 'Hall', '2099/01/01 00:00:00'), ('2002', '', 'true', 'Library', '2099/01/01 00:00:00'), "
        "('2003', '', 'true', 'Gym', '2099/01/01 00:00:00'), ('2004', '', 'true', '', '2099/01/01 00:00:00'), "
        "('2005', '', 'true', 'Yard', '2099/01/01 00:00:00'), ('2006', '', 'false', 'Store', '2099/01/01 00:00:00'), "
        "('2007', '', 'true', 'Gate', '2000/01/01 00:00:00')",
        "insert into DeviceGroup (GroupID, CustomerNO) values ('01', '2001'), ('01', '2002'), ('02', '2003'), "
        "('02', '2004'), ('02', '2005')"}, "stations");
    form.Parts().Sounds.SetDeviceSound("2002", "1200");
    form.Parts().Sounds.SetDeviceSound("2003", "2500");
    form.Parts().Sounds.SetDeviceSound("2004", "3500");
    form.Parts().Sounds.SetDeviceSound("2005", "-1");
}

// One schedule of each kind for the schedule sheets.
void AddSampleSchedules(TMainForm& form) {
    AddRows(form, {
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
        "'01', '2026/01/01 09:00:00', '/music/news.wav', 35, 'true', 0, 0, 0, '', 30)"}, "schedules");
}

// Broadcast-log rows for the record sheet (the system log has the start-up and login rows).
void AddSampleBroadcastLog(TMainForm& form) {
    AddRows(form, {
        "insert into BroadcastLog (BroadcastDateTime, BroadcastType, BroadcastTarget, FailureTarget) values "
        "('2026/05/06 07:50:02', 'Weeky Schedule', '2001,2003', ''), "
        "('2026/05/06 09:12:45', 'Groups Broadcast Directly', '01,02', '2004'), "
        "('2026/05/06 14:30:01', 'Stations Broadcast Directly', '2002', '')"}, "broadcast log");
}

// Peer hosts and ATA accounts for their pages.
void AddSampleCallers(TMainForm& form) {
    AddRows(form, {
        "insert into DMZ (HostAddr, HostName, UseState, NoteText, PromptMusic, EndMusic, Volume, DefaultVolume) values "
        "('192.168.1.20', 'North campus', 'true', 'Main office', '/music/chime.wav', '/music/end.wav', 35, 'true'), "
        "('192.168.1.31', 'Gym hall', 'false', '', '', '', 48, 'false')",
        "insert into AtaList (CustomerNO, CustomerPwd, UserName, NoteText, PromptMusic, Volume, DefaultVolume) values "
        "('2101', '', 'Front desk', 'Lobby phone', '/music/chime.wav', 35, 'true'), "
        "('2102', '', 'Guard room', '', '', 40, 'false')"}, "callers");
}

void Choose(TMainForm& form, TLiveBroadcastPage& page, std::initializer_list<int> rows) {
    form.ShowSheet(&page);
    for (int row : rows) {
        page.ListMouseDown(row);
        page.ListClick();
    }
}

// A page's show handler sets captions of new widths: lay it out as the event loop would
// before it paints.
void LayOut() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }

}  // namespace

void AddSampleSite(TMainForm& form) {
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
}

void VisitEveryPage(TMainForm& form,
                    const std::function<void(QWidget& shown, const QString& language, const QString& name)>& visit) {
    auto* pages = form.findChild<QStackedWidget*>("spSkinPageControl1");
    for (const auto& [stored, language] : {std::pair{2, "en"}, std::pair{1, "zh_TW"}}) {
        form.Parts().Options.SelectLanguage(stored);
        form.ApplyLanguage();
        form.Timer1Timer();
        for (int i = 0; i < pages->count(); ++i) {
            form.ShowSheet(pages->widget(i));
            LayOut();
            visit(form, language, pages->widget(i)->objectName());
        }
        TChangePasswordDlg_Form& password = form.ChangePasswordDlg();
        password.FormShow();
        password.adjustSize();
        LayOut();
        visit(password, language, "ChangePasswordDlg_Form");
        TInput_Form& input = form.InputForm();
        input.Prepare("Find an Account.", "Find an Account.", "1001", stored == 1 ? "確定" : "OK",
                      stored == 1 ? "取消" : "Cancel");
        input.adjustSize();
        LayOut();
        visit(input, language, "Input_Form");
        TCompanyInformation countdown(nullptr);
        countdown.Count = 5;
        countdown.Version = form.Parts().Records.VersionText;
        countdown.FormShow();
        LayOut();
        visit(countdown, language, "CompanyInformation");
    }
    form.Parts().Options.SelectLanguage(2);
    form.ApplyLanguage();
}

}  // namespace orvanta::tour
