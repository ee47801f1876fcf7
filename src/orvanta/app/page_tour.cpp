#include "orvanta/app/page_tour.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "orvanta/console/company_information.h"
#include "orvanta/console/dialogs.h"
#include "orvanta/console/live_pages.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/quick_slots.h"
#include "orvanta/console/seat_monitor.h"
#include "orvanta/console/settings_pages.h"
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
        "('2005', '', 'true', 'Sports ground, east stand', '2099/01/01 00:00:00'), ('2006', '', 'false', 'Store', '2099/01/01 00:00:00'), "
        "('2007', '', 'true', 'Gate', '2000/01/01 00:00:00')",
        "insert into DeviceGroup (GroupID, CustomerNO) values ('01', '2001'), ('01', '2002'), ('02', '2003'), "
        "('02', '2004'), ('02', '2005')",
        // Names longer than the lists' places (no schedule names them: the summary stays narrow).
        "update GroupInfo set Name = '教學大樓 Teaching building' where GroupID = '03'"}, "stations");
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

// Sound files in the program's "Music" folder, where the sound pickers open.
void AddSampleMusic(TMainForm& form) {
    const QString music = QString::fromStdString(form.Parts().Records.MiscInfo.GetMusicFolder());
    QDir().mkpath(music);
    for (const auto& [name, bytes] : {std::pair{"bell.wav", 48044}, std::pair{"morning chime.wav", 320044},
                                      std::pair{"全校集合 Assembly call.mp3", 1250000}}) {
        QFile file(QDir(music).filePath(QString::fromUtf8(name)));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
            std::fprintf(stderr, "cannot add the sample sound %s\n", name);
        }
    }
}

// A quick slot named longer than its buttons.
void AddSampleQuickSlot(TMainForm& form) {
    form.Parts().QuickSlots.RenameQuickSlot(1, "全校廣播 All-school paging");
    form.SetQuickSlotCaptions(form.Parts().QuickSlots.LoadShortCutNames());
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

// The language as the operator picks it: the box of the system-parameter page, which
// stores the choice and switches every caption.
void PickLanguage(TMainForm& form, int stored) {
    form.ShowSheet("SysParameterSheet");
    auto* box = form.findChild<QCheckBox*>(QString("spSkinCheckBox%1").arg(30 + stored));
    if (box != nullptr && !box->isChecked()) box->click();
}

void Click(TMainForm& form, const char* button) {
    if (auto* found = form.findChild<QPushButton*>(button)) found->click();
}

void DoubleClick(TMainForm& form, const char* edit) {
    auto* found = form.findChild<QLineEdit*>(edit);
    if (found == nullptr) return;
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(2, 2), found->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(found, &click);
}

// A picker lists its folder on a thread of its own: the picture waits for the list (a
// second at most; an empty folder ends the wait when its listing is done).
void WaitForListing(QWidget& dialog) {
    auto* list = dialog.findChild<QTreeView*>("treeView");
    auto* files = dialog.findChild<QFileSystemModel*>();
    if (list == nullptr || files == nullptr) return;
    bool listed = false;
    const QMetaObject::Connection done =
        QObject::connect(files, &QFileSystemModel::directoryLoaded, [&listed] { listed = true; });
    QElapsedTimer waited;
    waited.start();
    while (!listed && list->model()->rowCount(list->rootIndex()) == 0 && waited.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    QObject::disconnect(done);
    // The rest of the list comes, and it is sorted, a moment later.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 100) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

// While a dialog is visited; any other that opens would wait for an operator forever.
bool visitingDialog = false;

// Runs `action`, which opens a modal dialog as the operator's command does; the dialog is
// handed to `visit` as it is painted and then closed as the operator's Cancel (or, for a
// message, OK) closes it, so nothing is changed; a further dialog the command opens is
// closed unseen. True when a dialog was shown: message boxes that a test answers itself
// open none.
bool VisitDialog(const std::function<void()>& action, const std::function<void(QWidget& shown)>& visit) {
    const QScopedValueRollback visiting(visitingDialog, true);
    bool shown = false;
    bool busy = false;  // the picture is being taken (its wait runs the event loop)
    QTimer watch;
    // Fires only while the command's dialog runs its event loop.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || busy) return;
        if (!shown) {
            const QScopedValueRollback taking(busy, true);
            WaitForListing(*dialog);
            LayOut();
            visit(*dialog);
            shown = true;
        } else {
            std::fprintf(stderr, "a second dialog closed unseen: %s\n", dialog->windowTitle().toUtf8().constData());
        }
        dialog->reject();
    });
    watch.start(5);
    action();
    return shown;
}

// The dialogs of the pages, each opened by the command that opens it.
void VisitDialogs(TMainForm& form, const QString& language,
                  const std::function<void(QWidget& shown, const QString& language, const QString& name)>& visit) {
    const auto show = [&form](const char* page) {
        form.ShowSheet(page);
        LayOut();
    };
    const std::initializer_list<std::pair<const char*, std::function<void()>>> dialogs = {
        {"DirectBroadcastDeviceSheet-SoundFilePicker",
         [&] {
             show("DirectBroadcastDeviceSheet");
             DoubleClick(form, "spSkinEdit21");
         }},
        {"ToolsSheet-SourceFilePicker",
         [&] {
             show("ToolsSheet");
             DoubleClick(form, "spSkinEdit22");
         }},
        {"ToolsSheet-SaveAsPicker",
         [&] {
             show("ToolsSheet");
             auto* source = form.findChild<QLineEdit*>("spSkinEdit22");
             source->setText(QDir(QString::fromStdString(form.Parts().Records.MiscInfo.GetMusicFolder()))
                                 .filePath("全校集合 Assembly call.mp3"));
             DoubleClick(form, "spSkinEdit23");
             source->clear();
         }},
        {"BroadcastLogSheet-ExportPicker",
         [&] {
             show("BroadcastLogSheet");
             Click(form, "spSkinButton66");
         }},
        {"MainForm-ExportFolderPicker", [&] { form.N40Click(); }},
        {"MainForm-ImportFolderPicker", [&] { form.N41Click(); }},
        {"EqWarningSheet-FolderPicker",
         [&] {
             show("EqWarningSheet");
             form.findChild<TEqWarningSheet*>("EqWarningSheet")->spSkinEdit80DblClick();
         }},
        {"DirectBroadcastSheet-RenameInput",
         [&] {
             show("DirectBroadcastSheet");
             form.QuickSlots().PopupOn(form.QuickSlots().Button(0));
             form.QuickSlots().N49Click();
         }},
        {"MonitorSheet-FindSeatInput",
         [&] {
             show("MonitorSheet");
             form.SeatMonitor().FindBySeat1Click();
         }},
        {"DirectBroadcastSheet-OkCancelMessage",
         [&] {
             show("DirectBroadcastSheet");
             form.QuickSlots().PopupOn(form.QuickSlots().Button(0));
             form.QuickSlots().N52Click();
         }},
        {"SystemLogsSheet-YesNoMessage",
         [&] {
             show("SystemLogsSheet");
             Click(form, "spSkinButton76");
         }},
        // The sample stations have no password: saving one is refused with a plain message.
        {"DeviceListSheet-PlainMessage",
         [&] {
             show("DeviceListSheet");
             Click(form, "spSkinButton17");
             Click(form, "spSkinButton13");
             Click(form, "spSkinButton15");
         }},
        {"SysParameterSheet-ErrorMessage",
         [&] {
             show("SysParameterSheet");
             Click(form, "spSkinButton1");
             form.findChild<QLineEdit*>("spSkinNumericEdit1")->setText("0");
             Click(form, "spSkinButton2");
             Click(form, "spSkinButton3");
         }},
        {"PBXInfoSheet-InformationMessage",
         [&] {
             show("PBXInfoSheet");
             Click(form, "spSkinButton40");
             Click(form, "spSkinButton36");
         }},
    };
    for (const auto& [name, action] : dialogs) {
        const QString picture = QString::fromUtf8(name);
        if (!VisitDialog(action, [&](QWidget& shown) { visit(shown, language, picture); })) {
            std::fprintf(stderr, "no dialog for %s\n", name);
        }
    }
}

}  // namespace

StrayDialogGuard::StrayDialogGuard() {
    QObject::connect(&timer_, &QTimer::timeout, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || visitingDialog) return;
        std::fprintf(stderr, "a dialog opened outside the tour's visits: %s\n", dialog->windowTitle().toUtf8().constData());
        dialog->reject();
    });
    timer_.start(100);
}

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
    AddSampleMusic(form);
    AddSampleQuickSlot(form);
    Choose(form, form.GroupPage(), {0, 1});
    Choose(form, form.StationPage(), {0, 2});
}

void VisitEveryPage(TMainForm& form,
                    const std::function<void(QWidget& shown, const QString& language, const QString& name)>& visit) {
    auto* pages = form.findChild<QStackedWidget*>("spSkinPageControl1");
    for (const auto& [stored, language] : {std::pair{2, "en"}, std::pair{1, "zh_TW"}}) {
        PickLanguage(form, stored);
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
        TCompanyInformation countdown(nullptr);
        countdown.Count = 5;
        countdown.Version = form.Parts().Records.VersionText;
        countdown.FormShow();
        LayOut();
        visit(countdown, language, "CompanyInformation");
        VisitDialogs(form, language, visit);
    }
    PickLanguage(form, 2);
}

}  // namespace orvanta::tour
